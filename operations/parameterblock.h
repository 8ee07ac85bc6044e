// The 156-byte parameter block in which personalization hands a profile's policy
// to the card (control code 0).
#pragma once
#include "profiles/korpasswdinfo.h"

constexpr int KOR_PARAMETER_BLOCK_SIZE = 156;

// Fills block from record; the date (local, of the personalization) goes in as the
// ASCII digits YYYYMMDD at offset 64.
void buildParameterBlock(const KORPASSWDINFO& record, int year, int month, int day,
                         unsigned char block[KOR_PARAMETER_BLOCK_SIZE]);
