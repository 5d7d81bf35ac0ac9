#include "sim/churn.h"

#include <algorithm>

#include "sim/device_model.h"
#include "sim/sim_random.h"
#include "sim/sim_time.h"

namespace velto {
namespace sim {

namespace {

const uint32_t kEventCodes[] = {448, 450, 451, 2342};

// Whole seconds: partition and track-list devices send no milliseconds.
SimTime Seconds(uint64_t count) { return static_cast<SimTime>(count) * kMillisPerSecond; }

class ChurnMaker {
public:
    explicit ChurnMaker(const Scenario& scenario)
        : plan_(scenario.churn), random_(scenario.churn.seed), model_(WithoutScript(scenario)) {
        for (const SimTrack& track : model_.scenario().tracks) {
            if (scenario.kind == DeviceKind::kPartition && track.size == 0) continue;
            numbers_.push_back(track.number);
        }
    }

    std::vector<ScriptedChange> Make() {
        std::vector<ScriptedChange> script;
        SimTime at = 0;
        const uint64_t spread = plan_.everyMaxMs - plan_.everyMinMs + 1;
        for (;;) {
            at += static_cast<SimTime>(plan_.everyMinMs + random_.Below(spread));
            if (static_cast<uint64_t>(at) > plan_.untilMs) break;
            ScriptedChange change = Next();
            change.at = at;
            std::vector<DeviceMessage> ignored;
            if (!model_.Apply(change, &ignored)) continue;
            script.push_back(std::move(change));
        }
        return script;
    }

private:
    static Scenario WithoutScript(Scenario scenario) {
        scenario.script.clear();
        scenario.hasChurn = false;
        return scenario;
    }

    ScriptedChange Next() {
        ScriptedChange change;
        const double share = random_.NextUnit();
        if (numbers_.empty() || share < plan_.restartShare) {
            change.kind = ChangeKind::kRestart;
            return change;
        }
        if (share < plan_.restartShare + plan_.dropShare) {
            change.kind = ChangeKind::kDropConnections;
            return change;
        }
        const SimTrack& track = *model_.FindTrack(numbers_[random_.Below(numbers_.size())]);
        change.track = track.number;
        return model_.kind() == DeviceKind::kRecorder ? RecorderChange(track, change)
                                                      : ClipChange(track, change);
    }

    // A new clip a minute or more after the track's last one, of 1 to 10 minutes.
    SimClip NewClip(const SimTrack& track) {
        SimClip clip;
        const SimTime last = track.clips.empty() ? TimeFromCivil(CivilTime{2024, 3, 10, 0, 0, 0, 0})
                                                 : track.clips.back().end;
        clip.begin = last + Seconds(60 + random_.Below(600));
        clip.end = clip.begin + Seconds(60 + random_.Below(540));
        if (!track.clips.empty()) clip.utcOffset = track.clips.back().utcOffset;
        return clip;
    }

    // Partition and track-list devices: one clip added or grown by its recording changed
    // message; a clip added, shortened or removed by a reload.
    ScriptedChange ClipChange(const SimTrack& track, ScriptedChange change) {
        uint32_t nextId = 1;
        for (const SimClip& clip : track.clips) nextId = std::max(nextId, clip.id + 1);
        const uint64_t pick = track.clips.empty() ? 0 : random_.Below(10);
        if (pick < 4 || pick == 9) {
            change.kind = ChangeKind::kRecordingChanged;
            SimClip clip = NewClip(track);
            clip.id = nextId;
            change.clips = {clip};
        } else if (pick < 6) {
            change.kind = ChangeKind::kRecordingChanged;
            SimClip grown = track.clips.back();
            grown.end += Seconds(30 + random_.Below(270));
            change.clips = {grown};
        } else if (pick == 8) {
            change.kind = ChangeKind::kTrackReloaded;
            SimClip clip = NewClip(track);
            clip.id = nextId;
            change.clips = {clip};
        } else {
            change.kind = ChangeKind::kTrackReloaded;
            change.replaceClips = true;
            change.clips = track.clips;
            const size_t which = static_cast<size_t>(random_.Below(track.clips.size()));
            SimClip& clip = change.clips[which];
            const SimTime half = (clip.end - clip.begin) / 2 / kMillisPerSecond * kMillisPerSecond;
            if (pick == 6 || change.clips.size() == 1) {
                clip.end = clip.begin + half;  // shortened (to nothing when it lasted 1 s)
            } else {
                change.clips.erase(change.clips.begin() + static_cast<ptrdiff_t>(which));
            }
        }
        return change;
    }

    SimEvent NewEvent(const SimTrack& track, SimTime time) {
        uint32_t id = 1;
        for (const SimEvent& event : track.events) id = std::max(id, event.id + 1);
        SimEvent event;
        event.time = time;
        event.id = id;
        event.code = kEventCodes[random_.Below(4)];
        return event;
    }

    // Recorders: a clip and its event added, the last clip grown, an event inside a clip, a clip
    // that begins where the last one ends (announced by notices); a clip shortened or removed
    // with its events (announced by a restart).
    ScriptedChange RecorderChange(const SimTrack& track, ScriptedChange change) {
        const uint64_t pick = track.clips.empty() ? 0 : random_.Below(10);
        change.kind = ChangeKind::kRecorderChanged;
        if (pick < 4 || pick == 9) {
            SimClip clip = NewClip(track);
            clip.id = kNoClipId;
            if (pick == 9) {
                const SimTime length = clip.end - clip.begin;
                clip.begin = track.clips.back().end;
                clip.end = clip.begin + length;
            }
            change.clips = {clip};
            change.events = {NewEvent(track, clip.begin + Seconds(1 + random_.Below(30)))};
            return change;
        }
        if (pick < 6) {
            const SimClip& last = track.clips.back();
            SimClip grown = last;
            grown.end += Seconds(30 + random_.Below(270));
            change = RecorderRewrite(track, last.begin, grown.end, &last, &grown);
            change.events.push_back(NewEvent(track, last.end + 500));
            return change;
        }
        const SimClip& clip = track.clips[static_cast<size_t>(random_.Below(track.clips.size()))];
        if (pick == 6) {
            change.events = {NewEvent(
                track,
                clip.begin + 1 + static_cast<SimTime>(random_.Below(clip.end - clip.begin + 1)))};
            return change;
        }
        SimClip shorter = clip;
        shorter.end = clip.begin + (clip.end - clip.begin) / 2;
        const bool remove = pick == 8 && track.clips.size() > 1;
        change = RecorderRewrite(track, clip.begin, clip.end, &clip, remove ? nullptr : &shorter);
        change.announceRestart = true;
        return change;
    }

    const ChurnPlan plan_;
    SimRandom random_;
    DeviceModel model_;
    std::vector<uint32_t> numbers_;
};

}  // namespace

ScriptedChange RecorderRewrite(const SimTrack& track, SimTime begin, SimTime end,
                               const SimClip* target, const SimClip* replacement) {
    ScriptedChange change;
    change.track = track.number;
    change.kind = ChangeKind::kRecorderChanged;
    change.replaceClips = true;
    change.hasSpan = true;
    change.spanBegin = begin;
    change.spanEnd = end;
    SimTime keepTo = end;
    for (const SimClip& clip : track.clips) {
        if (clip.begin > end || clip.end < begin) continue;
        if (target && clip.begin == target->begin && clip.end == target->end) {
            if (replacement) {
                change.clips.push_back(*replacement);
                keepTo = replacement->end;
            } else {
                keepTo = begin - 1;
            }
            continue;
        }
        change.clips.push_back(clip);
    }
    for (const SimEvent& event : track.events) {
        if (event.time < begin || event.time > end) continue;
        if (!target || event.time <= keepTo) change.events.push_back(event);
    }
    return change;
}

std::vector<ScriptedChange> ChurnScript(const Scenario& scenario) {
    return ChurnMaker(scenario).Make();
}

std::vector<ScriptedChange> ScriptOf(const Scenario& scenario) {
    return scenario.hasChurn ? ChurnScript(scenario) : scenario.script;
}

}  // namespace sim
}  // namespace velto
