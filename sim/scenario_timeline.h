// What a scenario's device holds at a given time of its script, and a scenario that starts
// there: for a host that must know the content of a device it cannot ask (a soak computing
// what every cache must end with) and for a restarted velto-sim that resumes where it stopped.
#ifndef VELTO_SIM_SCENARIO_TIMELINE_H
#define VELTO_SIM_SCENARIO_TIMELINE_H

#include "sim/scenario.h"

namespace velto {
namespace sim {

// The scenario with the changes of its script (ScriptOf) up to and including `at` ms applied
// to its tracks, and no script. The scenario must be valid.
Scenario ContentAt(const Scenario& scenario, SimTime at);

// A scenario whose device starts as `scenario`'s stood `at` ms into its script: the content
// then (ContentAt), and the rest of the script, each change `at` ms earlier.
Scenario ResumedAt(const Scenario& scenario, SimTime at);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SCENARIO_TIMELINE_H
