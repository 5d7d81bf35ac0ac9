#include "reliability/fault_scenarios.h"

#include "sim/builtin_scenarios.h"
#include "sim/scenario_generator.h"

namespace velto {
namespace reliability {

namespace {

sim::Scenario Generated(const char* name, sim::DeviceKind kind, const sim::GeneratePlan& plan) {
    sim::Scenario scenario;
    scenario.name = name;
    scenario.kind = kind;
    scenario.hwVersion = sim::DefaultHwVersion(kind);
    sim::AppendGeneratedTracks(kind, plan, &scenario.tracks);
    return scenario;
}

}  // namespace

sim::Scenario TrackListDevice(uint32_t tracks, uint32_t clips) {
    sim::GeneratePlan plan;
    plan.count = tracks;
    plan.namePrefix = "Camera ";
    plan.start = sim::TimeFromCivil(sim::CivilTime{2024, 3, 4, 0, 0, 0, 0});
    plan.clips = clips;
    plan.clipSeconds = 300;
    plan.gapSeconds = 60;
    plan.utcOffset = 3600;
    return Generated("reliability-tracks", sim::DeviceKind::kTrackList, plan);
}

sim::Scenario QuietBuiltin(const std::string& name) {
    sim::Scenario scenario = sim::BuiltinScenario(name);
    scenario.script.clear();
    return scenario;
}

sim::Scenario RecorderDevice(uint32_t tracks, uint32_t clips, uint32_t events) {
    sim::GeneratePlan plan;
    plan.count = tracks;
    plan.firstNumber = 101;
    plan.namePrefix = "Yard ";
    plan.start = sim::TimeFromCivil(sim::CivilTime{2024, 3, 4, 0, 0, 0, 0});
    plan.clips = clips;
    plan.clipSeconds = 3600;
    plan.events = events;
    plan.eventSeconds = 600;
    return Generated("reliability-recorder", sim::DeviceKind::kRecorder, plan);
}

sim::FaultRule Rule(uint32_t opcode, int number, sim::FaultAction action, int64_t times) {
    sim::FaultRule rule;
    rule.anyOpcode = false;
    rule.opcode = opcode;
    if (number >= 0) {
        rule.anyNumber = false;
        rule.number = static_cast<uint16_t>(number);
    }
    rule.action = action;
    rule.times = times;
    return rule;
}

}  // namespace reliability
}  // namespace velto
