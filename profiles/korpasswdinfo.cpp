/*
 * Builds a new profile's record by zeroing every field and then setting just those that start
 * non-zero.
 */
#include "profiles/korpasswdinfo.h"

KORPASSWDINFO newProfileRecord()
{
    KORPASSWDINFO r{};
    r.maxChars = 16;
    r.minChars = 4;
    r.maxCharsU = 16;
    r.minCharsU = 4;
    r.maxUserAtt = 10;
    r.maxSoAtt = 3;
    r.repUser = r.repAdmin = r.seqUser = r.seqAdmin = 16;
    r.repUserSig = r.seqUserSig = r.repAdminSig = r.seqAdminSig = 16;
    return r;
}
