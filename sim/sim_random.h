// A small seeded generator (SplitMix64) whose sequence is the same on every compiler and
// platform, for fault decisions and generated content.
#ifndef VELTO_SIM_SIM_RANDOM_H
#define VELTO_SIM_SIM_RANDOM_H

#include <stdint.h>

namespace velto {
namespace sim {

class SimRandom {
public:
    explicit SimRandom(uint64_t seed = 1) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), from the top 53 bits.
    double NextUnit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [0, bound); 0 when bound is 0.
    uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }

private:
    uint64_t state_;
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SIM_RANDOM_H
