// The libFuzzer entry of one target; the build names the target function in VELTO_FUZZ_ENTRY.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/targets/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return VELTO_FUZZ_ENTRY(data, size);
}
