// Whatever bytes a module hands back for the card-information record and the token
// information, the fields taken from them stay within their places and widths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "token/cardinfo.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool isHexVersion(const std::string& text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() || dot > 4 ||
        text.size() - dot - 1 > 4)
        return false;
    return text.find_first_not_of("0123456789abcdef.") == std::string::npos &&
           text.find('.', dot + 1) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The record as the module left it, of any length; a copy of exactly that length so
    // that AddressSanitizer sees every read beyond it.
    const size_t recordSize = size < kCardInfoRecordSize ? size : kCardInfoRecordSize;
    unsigned char* record = static_cast<unsigned char*>(std::malloc(recordSize ? recordSize : 1));
    if (recordSize)
        std::memcpy(record, data, recordSize);
    const CCardRecordFields card = ReadCardInfoRecord(record, recordSize);
    require(card.name.size() <= kCardInfoRecordSize - 24);
    require(card.name.find('\0') == std::string::npos);
    require(isHexVersion(card.osVersion));
    require(!card.totalMemory.empty() && card.totalMemory.size() <= 10 &&
            card.totalMemory.find_first_not_of("0123456789") == std::string::npos);
    // The same record in the caller's full, zero-padded buffer reads the same.
    unsigned char full[kCardInfoRecordSize] = {};
    if (recordSize)
        std::memcpy(full, record, recordSize);
    const CCardRecordFields padded = ReadCardInfoRecord(full, sizeof full);
    require(padded.name == card.name && padded.osVersion == card.osVersion &&
            padded.totalMemory == card.totalMemory);
    std::free(record);

    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    const size_t rest = size - recordSize;
    std::memcpy(&info, data + recordSize, rest < sizeof info ? rest : sizeof info);
    const CTokenInfoFields token = ReadTokenInfoFields(info);
    require(token.serialNumber.size() == sizeof info.serialNumber);
    require(token.personalized == ((info.flags & CKF_TOKEN_INITIALIZED) != 0));
    require(token.userPinInitialized == ((info.flags & CKF_USER_PIN_INITIALIZED) != 0));
    require(token.label.size() == (token.personalized ? sizeof info.label : 0));
    require(token.biometrics == (info.firmwareVersion.major == 2));
    require(std::strtoull(token.freeMemory.c_str(), nullptr, 10) == info.ulFreePublicMemory);
    return 0;
}
