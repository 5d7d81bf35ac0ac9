/*
 * Makes regular test tracks from a compact plan. AppendGeneratedTracks first has CheckSize test
 * the entire plan and then appends one GeneratedTrack per index, so a refused plan leaves the list
 * unchanged. The contents follow from the plan and the index alone, so the same plan gives the
 * same tracks.
 */
#include "sim/scenario_generator.h"

namespace velto {
namespace sim {

namespace {

std::string CheckSize(DeviceKind kind, const GeneratePlan& plan) {
    if (plan.count > kMaxTracks) {
        return std::to_string(plan.count) + " tracks, at most " + std::to_string(kMaxTracks);
    }
    const size_t maxClips =
        kind == DeviceKind::kRecorder ? kMaxRecorderClipsPerTrack : kMaxClipsPerTrack;
    if (plan.clips > maxClips) {
        return std::to_string(plan.clips) + " clips a track, at most " + std::to_string(maxClips);
    }
    if (plan.events > kMaxEventsPerTrack) {
        return std::to_string(plan.events) + " events a track, at most " +
               std::to_string(kMaxEventsPerTrack);
    }
    if (plan.events > 0 && kind != DeviceKind::kRecorder) {
        return "only recorders have events";
    }
    // GeneratedTrack takes a remainder by the size of eventCodes, so the list may be empty only
    // when no events are wanted.
    if (plan.events > 0 && plan.eventCodes.empty()) return "eventCodes is empty";
    // Widened to 64 bits before multiplying, so that a large product is compared in full.
    const uint64_t records = static_cast<uint64_t>(plan.count) * (plan.clips + plan.events);
    if (records > kMaxRecords) {
        return std::to_string(plan.count) + " tracks x " +
               std::to_string(plan.clips + plan.events) + " clips and events is more than " +
               std::to_string(kMaxRecords) + " in all";
    }
    // The last number is firstNumber + count - 1: from 4294967295 one track fits, two do not. The
    // count > 0 test is needed because 0 + 0 - 1 wraps to a huge value, which would refuse an
    // empty plan.
    if (static_cast<uint64_t>(plan.firstNumber) + plan.count - 1 > UINT32_MAX && plan.count > 0) {
        return "the track numbers run past 2^32 - 1";
    }
    return "";
}

SimTrack GeneratedTrack(DeviceKind kind, const GeneratePlan& plan, uint32_t index) {
    SimTrack track;
    track.number = plan.firstNumber + index;
    track.name = plan.namePrefix + std::to_string(track.number);
    track.size = 1 + plan.clips;
    track.encodingCode = plan.encodingCode;
    track.address = plan.addressBase + index;
    track.line = 1 + index % 16;
    track.codec = plan.codec;
    track.site = "Site";
    track.camera = track.name;
    track.sourceId = index + 1;
    track.created = plan.start;

    // Times are in milliseconds. With 60-second clips and 10-second gaps the period is 70000, so
    // clip 2 begins 140000 after the start and ends at 200000.
    const SimTime period = static_cast<SimTime>(plan.clipSeconds + plan.gapSeconds) * 1000;
    track.clips.resize(plan.clips);
    for (uint32_t k = 0; k < plan.clips; ++k) {
        SimClip& clip = track.clips[k];
        // Recorder clips get id 0; for the other kinds the ids count from 1 within the track.
        clip.id = kind == DeviceKind::kRecorder ? 0 : k + 1;
        clip.begin = plan.start + period * k;
        clip.end = clip.begin + static_cast<SimTime>(plan.clipSeconds) * 1000;
        clip.utcOffset = plan.utcOffset;
    }
    track.events.resize(plan.events);
    for (uint32_t k = 0; k < plan.events; ++k) {
        SimEvent& event = track.events[k];
        // The extra 250 ms puts events off the full second: at a spacing of 5 seconds, event 2
        // falls 10250 ms after the start.
        event.time = plan.start + static_cast<SimTime>(plan.eventSeconds) * 1000 * k + 250;
        // Goes round the code list: with three codes, event 3 uses the first one again.
        event.code = plan.eventCodes[k % plan.eventCodes.size()];
        event.id = k + 1;
    }
    return track;
}

}  // namespace

std::string AppendGeneratedTracks(DeviceKind kind, const GeneratePlan& plan,
                                  std::vector<SimTrack>* tracks) {
    // Limits are tested for this plan alone. Tracks already in the list are not considered;
    // ValidateScenario finds clashing numbers and excessive totals.
    std::string error = CheckSize(kind, plan);
    if (!error.empty()) return error;
    tracks->reserve(tracks->size() + plan.count);
    for (uint32_t i = 0; i < plan.count; ++i) tracks->push_back(GeneratedTrack(kind, plan, i));
    return "";
}

}  // namespace sim
}  // namespace velto
