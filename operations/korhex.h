// Hexadecimal text to bytes, shared by the response dialog and the 3DES admin key.
#pragma once
#include <cstddef>
#include <string>

// Two characters a byte, the first the high half. '0'-'9', 'A'-'F' and 'a'-'f' count
// their values; any other character counts 0. An odd length makes the last character
// the high half of a last byte whose low half is 0. Writes at most capacity bytes and
// returns how many it wrote, i.e. min((length - 1) / 2 + 1, capacity), and 0 for an
// empty text or a null out.
int korHexToBytes(const std::string& text, unsigned char* out, size_t capacity);
