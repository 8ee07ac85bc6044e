// A ppf file of any bytes: the reader answers true or false and stays inside the record.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "profiles/ppfformat.h"

namespace {

bool read(const std::string& text, KORPASSWDINFO& r)
{
    std::memset(&r, 0, sizeof r);
    std::istringstream in(text);
    return parseProfile(in, r);
}

bool signatureGroupZero(const KORPASSWDINFO& r)
{
    static const KORPASSWDINFO zero{};
    return std::memcmp(&r.maxUserAttSig, &zero.maxUserAttSig,
                       offsetof(KORPASSWDINFO, useSig) - offsetof(KORPASSWDINFO, maxUserAttSig)) ==
               0 &&
           r.userPinLenSig == 0 && r.unPinLenSig == 0 && r.dsMaxSig == 0 && r.dsSizeSig == 0 &&
           r.userPinSig[0] == 0 && r.unPinSig[0] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KORPASSWDINFO r;
    if (!read(std::string(reinterpret_cast<const char*>(data), size), r))
        return 0;
    // A read label always ends in its zero byte, so does the unblock value.
    if (r.cardLabel[32] != 0 || r.unPin[48] != 0)
        __builtin_trap();
    if (r.useSig == 0 && !signatureGroupZero(r))
        __builtin_trap();
    // What the store writes it can read again, and a second round changes nothing.
    const std::string once = formatProfile(r);
    KORPASSWDINFO back;
    if (!read(once, back))
        __builtin_trap();
    const std::string twice = formatProfile(back);
    KORPASSWDINFO again;
    if (!read(twice, again) || formatProfile(again) != twice)
        __builtin_trap();
    return 0;
}
