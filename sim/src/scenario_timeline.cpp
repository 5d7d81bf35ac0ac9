#include "sim/scenario_timeline.h"

#include "sim/churn.h"
#include "sim/device_model.h"

namespace velto {
namespace sim {

namespace {

Scenario Split(const Scenario& scenario, SimTime at, std::vector<ScriptedChange>* rest) {
    Scenario start = scenario;
    const std::vector<ScriptedChange> script = ScriptOf(scenario);
    start.script.clear();
    start.hasChurn = false;
    DeviceModel model(start);
    std::vector<DeviceMessage> ignored;
    for (const ScriptedChange& change : script) {
        if (change.at <= at) {
            model.Apply(change, &ignored);
        } else if (rest) {
            rest->push_back(change);
            rest->back().at -= at;
        }
    }
    return model.scenario();
}

}  // namespace

Scenario ContentAt(const Scenario& scenario, SimTime at) { return Split(scenario, at, nullptr); }

Scenario ResumedAt(const Scenario& scenario, SimTime at) {
    std::vector<ScriptedChange> rest;
    Scenario resumed = Split(scenario, at, &rest);
    resumed.script = std::move(rest);
    return resumed;
}

}  // namespace sim
}  // namespace velto
