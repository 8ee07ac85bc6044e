#include "token/cardinfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kCardNameOffset = 24;

unsigned char byteAt(const unsigned char* record, size_t size, size_t offset)
{
    return offset < size ? record[offset] : 0;
}

uint16_t le16(const unsigned char* r, size_t size, size_t offset)
{
    return static_cast<uint16_t>(byteAt(r, size, offset) | (byteAt(r, size, offset + 1) << 8));
}

uint32_t le32(const unsigned char* r, size_t size, size_t offset)
{
    return static_cast<uint32_t>(le16(r, size, offset)) |
           (static_cast<uint32_t>(le16(r, size, offset + 2)) << 16);
}

// A blank-padded field of fixed size, which need not be terminated.
std::string paddedText(const unsigned char* field, size_t size)
{
    const char* text = reinterpret_cast<const char*>(field);
    size_t n = strnlen(text, size);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return std::string(text, n);
}

std::string memoryText(CK_ULONG value)
{
    return value == CK_UNAVAILABLE_INFORMATION ? std::string() : std::to_string(value);
}

}  // namespace

CCardRecordFields ReadCardInfoRecord(const unsigned char* record, size_t size)
{
    CCardRecordFields fields;
    if (size > kCardInfoRecordSize)
        size = kCardInfoRecordSize;
    if (size > kCardNameOffset) {
        const char* name = reinterpret_cast<const char*>(record + kCardNameOffset);
        // The module need not terminate a name that fills its field.
        fields.name.assign(name, strnlen(name, size - kCardNameOffset));
    }
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", le16(record, size, 20), le16(record, size, 22));
    fields.osVersion = version;
    fields.totalMemory = std::to_string(le32(record, size, 4));
    return fields;
}

CTokenInfoFields ReadTokenInfoFields(const CK_TOKEN_INFO& info)
{
    CTokenInfoFields fields;
    fields.biometrics = info.firmwareVersion.major == 2;
    fields.serialNumber.assign(reinterpret_cast<const char*>(info.serialNumber),
                               sizeof info.serialNumber);
    fields.freeMemory = std::to_string(info.ulFreePublicMemory);
    fields.personalized = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
    fields.userPinInitialized = (info.flags & CKF_USER_PIN_INITIALIZED) != 0;
    if (fields.personalized)
        fields.label.assign(reinterpret_cast<const char*>(info.label), sizeof info.label);
    return fields;
}

CStandardTokenFields ReadStandardTokenFields(const CK_TOKEN_INFO& info)
{
    CStandardTokenFields fields;
    const std::string maker = paddedText(info.manufacturerID, sizeof info.manufacturerID);
    const std::string model = paddedText(info.model, sizeof info.model);
    fields.name = maker.empty() ? model : model.empty() ? maker : maker + " " + model;
    fields.osVersion = std::to_string(info.firmwareVersion.major) + "." +
                       std::to_string(info.firmwareVersion.minor);
    fields.totalMemory = memoryText(info.ulTotalPublicMemory);
    fields.freeMemory = memoryText(info.ulFreePublicMemory);
    return fields;
}
