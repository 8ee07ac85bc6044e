/*
 * Hands each libFuzzer input to NkFuzzConfigDb and returns its result.
 */
#include "fuzz/config/fuzzconfigdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return NkFuzzConfigDb(data, size);
}
