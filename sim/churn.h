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

// A recorder change that gives again what of `track` lies in begin..end: the clips that overlap
// the span and the events in it, except that `target` (a clip of the track, matched by its
// times) becomes `replacement`, or goes with its events when `replacement` is null. Neighbours
// that only touch the span stay as they are.
ScriptedChange RecorderRewrite(const SimTrack& track, SimTime begin, SimTime end,
                               const SimClip* target, const SimClip* replacement);

// The script a device of `scenario` runs: the churn plan's when it has one, else the listed one.
std::vector<ScriptedChange> ScriptOf(const Scenario& scenario);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_CHURN_H
