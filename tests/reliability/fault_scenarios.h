// The devices the reliability tests fault: small, without scripted changes, so that what the
// cache must end with is what the device holds when the test looks.
#ifndef VELTO_TESTS_RELIABILITY_FAULT_SCENARIOS_H
#define VELTO_TESTS_RELIABILITY_FAULT_SCENARIOS_H

#include <stdint.h>

#include <string>

#include "sim/scenario.h"

namespace velto {
namespace reliability {

// A track-list device of `tracks` tracks (numbered from 1) with `clips` clips each.
sim::Scenario TrackListDevice(uint32_t tracks, uint32_t clips);
// The built-in partition device, track-list device and recorder without their scripts.
sim::Scenario QuietBuiltin(const std::string& name);
// A recorder of `tracks` recordings (numbered from 101) with `clips` clips and `events` events.
sim::Scenario RecorderDevice(uint32_t tracks, uint32_t clips, uint32_t events);

// A fault rule for requests of `opcode` (and `number`, unless negative).
sim::FaultRule Rule(uint32_t opcode, int number, sim::FaultAction action, int64_t times);

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_FAULT_SCENARIOS_H
