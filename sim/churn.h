// The script of a churn plan: random changes of a device's tracks drawn from the plan's seed,
// made against the content as it stands after the changes before them, so that every change
// fits (a clip grown is the last one, a clip removed exists, a track keeps at least one clip).
#ifndef VELTO_SIM_CHURN_H
#define VELTO_SIM_CHURN_H

#include <vector>

#include "sim/scenario.h"

namespace velto {
namespace sim {

// The changes `scenario.churn` makes of `scenario.tracks`, in time order. Partitions that hold
// nothing (size 0) are left alone. The scenario must be valid.
std::vector<ScriptedChange> ChurnScript(const Scenario& scenario);

// The script a device of `scenario` runs: the churn plan's when it has one, else the listed one.
std::vector<ScriptedChange> ScriptOf(const Scenario& scenario);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_CHURN_H
