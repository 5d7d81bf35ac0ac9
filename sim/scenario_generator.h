// Generated device content: many tracks with evenly spaced clips and events, for large
// scenarios (64 tracks of 10,000 clips, a recorder with a year of events) without listing them.
#ifndef VELTO_SIM_SCENARIO_GENERATOR_H
#define VELTO_SIM_SCENARIO_GENERATOR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/scenario.h"

namespace velto {
namespace sim {

// Track i (from 0) is numbered firstNumber + i and named namePrefix followed by its number.
// Its clip k begins at start + k * (clipSeconds + gapSeconds) and lasts clipSeconds; its event
// k lies at start + k * eventSeconds + 250 ms, with the codes taken from eventCodes in turn.
// Sources are numbered from addressBase on, lines run 1..16.
struct GeneratePlan {
    uint32_t count = 0;
    uint32_t firstNumber = 1;
    std::string namePrefix = "Track ";
    SimTime start = 0;
    uint32_t clips = 0;
    uint32_t clipSeconds = 60;
    uint32_t gapSeconds = 0;
    int32_t utcOffset = 0;
    uint32_t events = 0;
    uint32_t eventSeconds = 300;
    std::vector<uint32_t> eventCodes = {448, 451, 2342, 450};
    uint32_t addressBase = 0x0A000001;  // 10.0.0.1
    uint8_t encodingCode = kPartitionEncodingMpeg4;
    std::string codec = "MPEG4";
};

// Appends the generated tracks. Returns "" or, when the plan asks for more than the simulator
// holds, what is too large (and appends nothing).
std::string AppendGeneratedTracks(DeviceKind kind, const GeneratePlan& plan,
                                  std::vector<SimTrack>* tracks);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SCENARIO_GENERATOR_H
