// The seed inputs of every fuzz target, built from the simulator's encoders and built-in devices
// and from the library's own request texts, so that no corpus has to be kept in the tree. The
// seed program writes them out for libFuzzer; the regression tests run every target on them.
#ifndef VELTO_FUZZ_HARNESS_SEED_INPUTS_H
#define VELTO_FUZZ_HARNESS_SEED_INPUTS_H

#include <string>
#include <vector>

#include "fuzz/harness/byte_source.h"

namespace velto {
namespace fuzz {

struct SeedInput {
    std::string target;  // a name of FuzzTargets()
    std::string name;
    Bytes bytes;
};

// Not thread-safe (builds the simulator's models on first use).
std::vector<SeedInput> SeedInputs();

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_SEED_INPUTS_H
