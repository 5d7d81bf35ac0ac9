#include "sim/scenario.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "sim/file_info_payloads.h"
#include "sim/utf16_text.h"

namespace velto {
namespace sim {

namespace {

// The latest time a client's 32-bit seconds count holds: 2136-02-07T06:28:15.
constexpr SimTime kLatestTime = static_cast<SimTime>(UINT32_MAX) * kMillisPerSecond + 999;

std::string TrackLabel(const SimTrack& track) { return "track " + std::to_string(track.number); }

bool HasZeroByte(const std::string& text) { return memchr(text.data(), 0, text.size()) != nullptr; }

// The limit counts bytes, not characters, so a name with multi-byte UTF-8 characters reaches it
// sooner. Like the other checkers, it returns "" for a good value.
std::string CheckText(const std::string& what, const std::string& text, size_t limit) {
    if (text.size() > limit) {
        return what + " is longer than " + std::to_string(limit) + " bytes";
    }
    if (HasZeroByte(text)) return what + " holds a zero byte";
    return "";
}

// Both ends are inclusive. The 999 in kLatestTime lets in the milliseconds of the last second, so
// 06:28:15.999 still passes and 06:28:16 does not.
bool InClientRange(SimTime time) { return time >= 0 && time <= kLatestTime; }

std::string CheckTime(const std::string& what, SimTime time) {
    if (InClientRange(time)) return "";
    return what + " " + FormatIsoTime(time) + " lies outside 2000-01-01 .. 2136-02-07";
}

// "" or what is wrong with the clip, without its place (checked for every clip, so the texts
// are made only for a fault).
std::string ClipFault(DeviceKind kind, const SimClip& clip) {
    // CheckTime repeats the range test, but calling it here alone avoids building its strings for
    // clips that are in range.
    if (!InClientRange(clip.begin)) return CheckTime("begin", clip.begin);
    if (!InClientRange(clip.end)) return CheckTime("end", clip.end);
    // A clip may begin and end at the same moment.
    if (clip.end < clip.begin) return "ends before it begins";
    // The offset and flag rules below do not apply to recorder clips.
    if (kind == DeviceKind::kRecorder) return "";
    if (!IsValidUtcOffset(clip.utcOffset)) {
        return "utcOffset " + std::to_string(clip.utcOffset) +
               " is not a multiple of 900 within -56700..56700";
    }
    // The offset has its own field, so these bits must arrive empty; a value in both places could
    // disagree.
    if (clip.flags & kUtcOffsetBits) {
        return "flags use bits 23..29, which carry the UTC offset (give utcOffset)";
    }
    return "";
}

std::string EventFault(const SimEvent& event) {
    if (!InClientRange(event.time)) return CheckTime("time", event.time);
    // Most of the work of CheckText is skipped for events without text, including the making of
    // its arguments.
    if (event.text.empty()) return "";
    return CheckText("text", event.text, kMaxTextLength);
}

std::string CheckClips(DeviceKind kind, const std::string& where,
                       const std::vector<SimClip>& clips) {
    for (size_t i = 0; i < clips.size(); ++i) {
        // Stops at the first bad clip. The index counts from 0 in the vector's present order,
        // which after NormalizeScenario is the order by begin time.
        const std::string fault = ClipFault(kind, clips[i]);
        if (!fault.empty()) return where + " clip " + std::to_string(i) + ": " + fault;
    }
    return "";
}

std::string CheckEvents(const std::string& where, const std::vector<SimEvent>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string fault = EventFault(events[i]);
        if (!fault.empty()) return where + " event " + std::to_string(i) + ": " + fault;
    }
    return "";
}

// Checks the fields that depend on the kind of device. Fields that a kind does not use, such as
// the line of a partition, are not looked at, so odd values there do not make the scenario
// invalid.
std::string CheckTrackFields(DeviceKind kind, const SimTrack& track) {
    const std::string label = TrackLabel(track);
    switch (kind) {
        case DeviceKind::kPartition:
            // The limit is the width of the fixed name field that AppendPartitionRecord writes.
            return CheckText(label + ": name", track.name, kPartitionNameSize);
        case DeviceKind::kTrackList: {
            // Track numbers are 32 bits wide in the scenario, but a track list device is held to
            // 16 bits and a line to 8.
            if (track.number > 0xFFFF) return label + ": number is not a 16-bit number";
            if (track.line > 0xFF) return label + ": line is not an 8-bit number";
            std::string error = CheckText(label + ": name", track.name, kMaxTextLength);
            std::u16string wide;
            // The conversion is a test here and its result is dropped. It runs after the length
            // and zero-byte checks, so those faults are reported first.
            if (error.empty() && !Utf8ToUtf16(track.name, &wide)) {
                error = label + ": name is not UTF-8";
            }
            return error;
        }
        case DeviceKind::kRecorder: {
            if (track.line > 0xFFFF) return label + ": line is not a 16-bit number";
            // The pairs hold pointers to the track's strings, which avoids copying the five texts;
            // the track outlives the loop.
            for (const auto& text :
                 {std::make_pair("name", &track.name), std::make_pair("codec", &track.codec),
                  std::make_pair("audio", &track.audio), std::make_pair("site", &track.site),
                  std::make_pair("camera", &track.camera)}) {
                std::string error =
                    CheckText(label + ": " + text.first, *text.second, kMaxTextLength);
                if (!error.empty()) return error;
            }
            return CheckTime(label + ": created", track.created);
        }
    }
    return "";
}

std::string CheckTrack(DeviceKind kind, const SimTrack& track) {
    const std::string label = TrackLabel(track);
    std::string error = CheckTrackFields(kind, track);
    if (!error.empty()) return error;
    // Recorders have a clip limit of their own. The sizes are tested before CheckClips and
    // CheckEvents walk through the lists.
    const size_t maxClips =
        kind == DeviceKind::kRecorder ? kMaxRecorderClipsPerTrack : kMaxClipsPerTrack;
    if (track.clips.size() > maxClips) {
        return label + ": more than " + std::to_string(maxClips) + " clips";
    }
    if (track.events.size() > kMaxEventsPerTrack) {
        return label + ": more than " + std::to_string(kMaxEventsPerTrack) + " events";
    }
    // Placed after the size limits, so a track of another kind with far too many events is
    // reported for their number first.
    if (kind != DeviceKind::kRecorder && !track.events.empty()) {
        return label + ": only recorders have events";
    }
    error = CheckClips(kind, label, track.clips);
    return error.empty() ? CheckEvents(label, track.events) : error;
}

// Says which scripted changes a device of this kind can make. Restarting and dropping connections
// suit all three kinds, while the track and recorder changes exclude each other.
bool ChangeFitsKind(ChangeKind change, DeviceKind kind) {
    switch (change) {
        case ChangeKind::kRecordingChanged:
        case ChangeKind::kTrackReloaded:
            return kind != DeviceKind::kRecorder;
        case ChangeKind::kRecorderChanged:
            return kind == DeviceKind::kRecorder;
        case ChangeKind::kRestart:
        case ChangeKind::kDropConnections:
            return true;
    }
    return false;
}

// Tells for which changes the track field has a meaning. For a restart or dropped connections it
// is ignored and need not match a track.
bool ChangeNamesTrack(ChangeKind change) {
    return change == ChangeKind::kRecordingChanged || change == ChangeKind::kTrackReloaded ||
           change == ChangeKind::kRecorderChanged;
}

std::string CheckChange(const Scenario& scenario, const std::set<uint32_t>& numbers, size_t index,
                        const ScriptedChange& change) {
    const std::string where =
        "script entry " + std::to_string(index) + " (" + ChangeKindName(change.kind) + ")";
    if (change.at < 0) return where + ": a negative time";
    if (!ChangeFitsKind(change.kind, scenario.kind)) {
        return where + ": not a change a " + DeviceKindName(scenario.kind) + " device makes";
    }
    if (ChangeNamesTrack(change.kind) && numbers.count(change.track) == 0) {
        return where + ": no track " + std::to_string(change.track);
    }
    if (change.kind == ChangeKind::kRecordingChanged && change.clips.size() != 1) {
        return where + ": needs exactly one clip";
    }
    if (change.kind == ChangeKind::kRecorderChanged && !change.hasSpan && change.clips.empty() &&
        change.events.empty()) {
        return where + ": needs clips, events or a span";
    }
    if (change.hasSpan && change.spanEnd < change.spanBegin) return where + ": span ends early";
    if (change.kind == ChangeKind::kRecorderChanged && change.replaceClips && !change.hasSpan) {
        return where + ": replacing needs the span (begin and end)";
    }
    const std::string error = CheckClips(scenario.kind, where, change.clips);
    return error.empty() ? CheckEvents(where, change.events) : error;
}

// "1 track", "2 tracks".
std::string Counted(size_t count, const std::string& what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

const char* DeviceKindName(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return "partition";
        case DeviceKind::kTrackList:
            return "trackList";
        case DeviceKind::kRecorder:
            return "recorder";
    }
    return "?";
}

// Compares against DeviceKindName, so the spelling is defined in one place. A new kind has to be
// added to this candidate list too, or its name will not be recognised.
bool ParseDeviceKind(const std::string& text, DeviceKind* kind) {
    for (DeviceKind candidate :
         {DeviceKind::kPartition, DeviceKind::kTrackList, DeviceKind::kRecorder}) {
        if (text == DeviceKindName(candidate)) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

// Gives the version used when a scenario leaves it at 0. For a partition device the default is 0
// itself, so the field stays unchanged there.
uint32_t DefaultHwVersion(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::kPartition:
            return 0;
        case DeviceKind::kTrackList:
            return 0xF000FC00;
        case DeviceKind::kRecorder:
            return 0x10000000;
    }
    return 0;
}

const char* ChangeKindName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::kRecordingChanged:
            return "recordingChanged";
        case ChangeKind::kTrackReloaded:
            return "trackReloaded";
        case ChangeKind::kRecorderChanged:
            return "recorderChanged";
        case ChangeKind::kRestart:
            return "restart";
        case ChangeKind::kDropConnections:
            return "dropConnections";
    }
    return "?";
}

// Works like ParseDeviceKind: the match is exact, and kind is left alone when no name fits.
bool ParseChangeKind(const std::string& text, ChangeKind* kind) {
    for (ChangeKind candidate :
         {ChangeKind::kRecordingChanged, ChangeKind::kTrackReloaded, ChangeKind::kRecorderChanged,
          ChangeKind::kRestart, ChangeKind::kDropConnections}) {
        if (text == ChangeKindName(candidate)) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

void NormalizeScenario(Scenario* scenario) {
    // 0 stands for "not given", so a track list or recorder device cannot ask for version 0
    // explicitly.
    if (scenario->hwVersion == 0) scenario->hwVersion = DefaultHwVersion(scenario->kind);
    for (SimTrack& track : scenario->tracks) {
        // The stable sort keeps clips with the same begin time in the order in which they were
        // given, which makes the result repeatable; the sorts below do the same for events and
        // script entries.
        std::stable_sort(track.clips.begin(), track.clips.end(),
                         [](const SimClip& a, const SimClip& b) { return a.begin < b.begin; });
        std::stable_sort(track.events.begin(), track.events.end(),
                         [](const SimEvent& a, const SimEvent& b) { return a.time < b.time; });
    }
    std::stable_sort(scenario->script.begin(), scenario->script.end(),
                     [](const ScriptedChange& a, const ScriptedChange& b) { return a.at < b.at; });
}

std::string ValidateScenario(const Scenario& scenario) {
    if (scenario.tracks.size() > kMaxTracks) {
        return "more than " + std::to_string(kMaxTracks) + " tracks";
    }
    std::set<uint32_t> numbers;
    size_t records = 0;
    for (const SimTrack& track : scenario.tracks) {
        if (!numbers.insert(track.number).second) {
            return TrackLabel(track) + ": the number is used twice";
        }
        std::string error = CheckTrack(scenario.kind, track);
        if (!error.empty()) return error;
        records += track.clips.size() + track.events.size();
        if (records > kMaxRecords) {
            return "more than " + std::to_string(kMaxRecords) + " clips and events in all";
        }
    }
    std::set<std::string> users;
    for (const Credential& credential : scenario.credentials) {
        if (credential.user.empty()) return "a credential without a user";
        if (!users.insert(credential.user).second) {
            return "credentials: user '" + credential.user + "' is given twice";
        }
    }
    if (scenario.hasChurn) {
        const ChurnPlan& churn = scenario.churn;
        if (!scenario.script.empty()) return "give a script or a churn plan, not both";
        if (churn.everyMinMs == 0 || churn.everyMaxMs < churn.everyMinMs) {
            return "churn: everyMs needs 1 <= min <= max";
        }
        if (churn.untilMs / churn.everyMinMs > 10000000) return "churn: more than 10^7 changes";
        if (!(churn.restartShare >= 0 && churn.dropShare >= 0 &&
              churn.restartShare + churn.dropShare <= 1)) {
            return "churn: restart and drop shares must be >= 0 and at most 1 together";
        }
    }
    for (size_t i = 0; i < scenario.script.size(); ++i) {
        std::string error = CheckChange(scenario, numbers, i, scenario.script[i]);
        if (!error.empty()) return error;
    }
    return CheckText("queryError", scenario.queryError, kMaxTextLength);
}

std::string DescribeScenario(const Scenario& scenario) {
    size_t clips = 0;
    size_t events = 0;
    for (const SimTrack& track : scenario.tracks) {
        clips += track.clips.size();
        events += track.events.size();
    }
    char hw[16];
    snprintf(hw, sizeof hw, "0x%08X", static_cast<unsigned>(scenario.hwVersion));
    std::string text = std::string(DeviceKindName(scenario.kind)) + " device '" + scenario.name +
                       "' (hardware version " + hw +
                       "): " + Counted(scenario.tracks.size(), "track") + ", " +
                       Counted(clips, "clip");
    if (scenario.kind == DeviceKind::kRecorder) text += ", " + Counted(events, "event");
    text += scenario.hasChurn ? ", churn every " + std::to_string(scenario.churn.everyMinMs) +
                                    ".." + std::to_string(scenario.churn.everyMaxMs) + " ms for " +
                                    std::to_string(scenario.churn.untilMs) + " ms, "
                              : ", " + Counted(scenario.script.size(), "scripted change") + ", ";
    text += Counted(scenario.faults.rules.size() + scenario.faults.logins.size(), "fault rule") +
            ", " +
            (scenario.credentials.empty() ? std::string("no login needed")
                                          : Counted(scenario.credentials.size(), "user"));
    return text;
}

}  // namespace sim
}  // namespace velto
