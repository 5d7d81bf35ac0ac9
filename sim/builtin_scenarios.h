// Scenarios built into the simulator, one per device kind and two large generated ones, so that
// tools and tests can serve a device without a scenario file:
//   "partition"    four partitions, one of them empty, with scripted clip changes
//   "trackList"    four tracks of camera sources, one with a non-ASCII name, with changes
//   "recorder"     three recordings, one with 600 events (three pages), with a change notice
//   "large"        a track-list device of 64 tracks with 10,000 clips each
//   "recorderYear" a recorder of four recordings, each with a year of hourly clips and events
//                  every five minutes
// Their times are fixed (March 2024), so that what they serve is the same on every run.
#ifndef VELTO_SIM_BUILTIN_SCENARIOS_H
#define VELTO_SIM_BUILTIN_SCENARIOS_H

#include <string>
#include <vector>

#include "sim/scenario.h"

namespace velto {
namespace sim {

std::vector<std::string> BuiltinScenarioNames();
// Throws ScenarioError for a name that BuiltinScenarioNames does not list.
Scenario BuiltinScenario(const std::string& name);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_BUILTIN_SCENARIOS_H
