// The card settings record exchanged between "Modify Admin settings..." and its dialog.
#pragma once
#include <cstdint>

struct KOR_CARD_INF {
    unsigned char modified;          // the dialog accepted new values
    unsigned char mustChangeFirst;   // the user must change the PIN at first use
    unsigned char mustChangeUnlock;  // the user must change the PIN after an unlock
    int32_t expireDays;              // 0 or less: no expiry
    int32_t validSeconds;            // -1: the card's validity flag; 0: no limit
    char label[33];                  // NUL-terminated when shorter than 32
};
