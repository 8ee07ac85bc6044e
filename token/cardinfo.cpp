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
