#pragma once
#include <cstddef>
#include <cstdint>

// Loads data as the machine-wide configuration file and reads, enumerates and writes
// values in it; aborts when the database misbehaves.
int NkFuzzConfigDb(const uint8_t* data, size_t size);
