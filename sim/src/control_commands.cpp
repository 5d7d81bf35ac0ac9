#include "sim/control_commands.h"

#include <algorithm>
#include <sstream>

#include "sim/churn.h"
#include "sim/file_info_payloads.h"
#include "sim/number_text.h"
#include "sim/opcodes.h"
#include "sim/sim_time.h"

namespace velto {
namespace sim {

namespace {

typedef std::vector<std::string> Words;

Words SplitWords(const std::string& line) {
    Words words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

std::string Usage(const std::string& command) {
    if (command == "add") return "add TRACK BEGIN END [id=N] [event=CODE@TIME]...";
    if (command == "change") return "change TRACK CLIP BEGIN END";
    if (command == "remove") return "remove TRACK CLIP";
    if (command == "event") return "event TRACK TIME CODE [TEXT]";
    if (command == "reload") return "reload TRACK";
    return command;
}

// A command of one device, its words after the command's name.
struct Request {
    std::string name;
    Words args;
};

class ChangeBuilder {
public:
    ChangeBuilder(const Request& request, const DeviceModel& model, ScriptedChange* change)
        : request_(request), model_(model), change_(change) {}

    // "" with the change and `done` (what it did) set, or why not.
    std::string Build(std::string* done) {
        const std::string& name = request_.name;
        const bool recorder = model_.kind() == DeviceKind::kRecorder;
        if (name == "restart" || name == "drop") {
            if (!request_.args.empty()) return "'" + name + "' takes nothing more";
            change_->kind = name == "restart" ? ChangeKind::kRestart : ChangeKind::kDropConnections;
            *done =
                name == "restart" ? "restart message (0x00100020) sent" : "every session dropped";
            return "";
        }
        if (name != "reload" && name != "add" && name != "change" && name != "remove" &&
            name != "event") {
            return "unknown command '" + name + "' (help lists the commands)";
        }
        std::string why = TakeTrack();
        if (!why.empty()) return why;
        if (name == "reload") {
            if (request_.args.size() != 1) return "usage: " + Usage(name);
            if (recorder) return "a recorder has no reload message (restart announces a rewrite)";
            change_->kind = ChangeKind::kTrackReloaded;
            *done = TrackLabel() + " reloaded (0x091E0C30)";
            return "";
        }
        if (name == "add") return recorder ? AddRecorderClip(done) : AddClip(done);
        if (name == "change" || name == "remove") {
            const bool remove = name == "remove";
            if (request_.args.size() != (remove ? 2u : 4u)) return "usage: " + Usage(name);
            SimClip replacement;
            if (!remove) {
                why = TakeSpan(2, &replacement);
                if (!why.empty()) return why;
            }
            return recorder ? RewriteRecorderClip(remove ? nullptr : &replacement, done)
                            : RewriteClip(remove ? nullptr : &replacement, done);
        }
        return AddEvent(done);
    }

private:
    std::string TakeTrack() {
        if (request_.args.empty()) return "usage: " + Usage(request_.name);
        uint64_t number = 0;
        if (!ParseUnsignedText(request_.args[0], &number) || number > 0xFFFFFFFFu) {
            return "'" + request_.args[0] + "' is not a track number";
        }
        track_ = model_.FindTrack(static_cast<uint32_t>(number));
        if (!track_) return "the device has no track " + request_.args[0];
        change_->track = track_->number;
        return "";
    }

    std::string TrackLabel() const { return "track " + std::to_string(track_->number); }

    std::string TakeTime(const std::string& text, SimTime* time) const {
        if (!ParseIsoTime(text, time)) {
            return "'" + text + "' is not a time (YYYY-MM-DDTHH:MM:SS[.mmm])";
        }
        if (model_.kind() != DeviceKind::kRecorder && *time % kMillisPerSecond != 0) {
            return "'" + text + "': this device keeps whole seconds";
        }
        return "";
    }

    // args[at], args[at + 1]: a clip's begin and end.
    std::string TakeSpan(size_t at, SimClip* clip) const {
        std::string why = TakeTime(request_.args[at], &clip->begin);
        if (why.empty()) why = TakeTime(request_.args[at + 1], &clip->end);
        if (why.empty() && clip->end < clip->begin) why = "the clip ends before it begins";
        return why;
    }

    std::string RoomForClip() const {
        const size_t most =
            model_.kind() == DeviceKind::kRecorder ? kMaxRecorderClipsPerTrack : kMaxClipsPerTrack;
        if (track_->clips.size() >= most) {
            return TrackLabel() + " holds the most clips a track may (" + std::to_string(most) +
                   ")";
        }
        return "";
    }

    SimClip NewClip() const {
        SimClip clip;
        if (!track_->clips.empty()) clip.utcOffset = track_->clips.back().utcOffset;
        return clip;
    }

    static std::string ClipText(const SimClip& clip) {
        return FormatIsoTime(clip.begin) + " - " + FormatIsoTime(clip.end);
    }

    // Partition and track-list devices: a clip with a new identifier, announced by its
    // recording changed message.
    std::string AddClip(std::string* done) {
        const Words& args = request_.args;
        for (size_t i = 3; i < args.size(); ++i) {
            if (args[i].compare(0, 6, "event=") == 0) return "only recorders log events";
        }
        if (args.size() < 3 || args.size() > 4) return "usage: " + Usage("add");
        SimClip clip = NewClip();
        std::string why = TakeSpan(1, &clip);
        if (why.empty()) why = RoomForClip();
        if (!why.empty()) return why;
        uint32_t nextId = 1;
        for (const SimClip& held : track_->clips) {
            if (held.id != kNoClipId) nextId = std::max(nextId, held.id + 1);
        }
        clip.id = nextId;
        if (args.size() == 4) {
            uint64_t id = 0;
            if (args[3].compare(0, 3, "id=") != 0 || !ParseUnsignedText(args[3].substr(3), &id) ||
                id >= kNoClipId) {
                return "'" + args[3] + "': expected id=N (0 to 4294967294)";
            }
            clip.id = static_cast<uint32_t>(id);
            for (const SimClip& held : track_->clips) {
                if (held.id == clip.id) {
                    return TrackLabel() + " has a clip " + std::to_string(clip.id) +
                           " (change changes it)";
                }
            }
        }
        change_->kind = ChangeKind::kRecordingChanged;
        change_->clips = {clip};
        *done = TrackLabel() + ": clip " + std::to_string(clip.id) + " " + ClipText(clip) +
                " added, recording changed (0x091D0C30)";
        return "";
    }

    std::string TakeEvent(const std::string& timeText, const std::string& codeText, uint32_t id,
                          SimEvent* event) const {
        uint64_t code = 0;
        if (!ParseUnsignedText(codeText, &code) || code > 0xFFFFFFFFu) {
            return "'" + codeText + "' is not an event code";
        }
        const std::string why = TakeTime(timeText, &event->time);
        if (!why.empty()) return why;
        event->code = static_cast<uint32_t>(code);
        event->id = id;
        return "";
    }

    uint32_t NextEventId() const {
        uint32_t id = 1;
        for (const SimEvent& event : track_->events) id = std::max(id, event.id + 1);
        return id;
    }

    std::string RoomForEvents(size_t count) const {
        if (track_->events.size() + count > kMaxEventsPerTrack) {
            return TrackLabel() + " holds the most events a track may";
        }
        return "";
    }

    // Recorders: a clip and its events, announced by the change notice of their span.
    std::string AddRecorderClip(std::string* done) {
        const Words& args = request_.args;
        if (args.size() < 3) return "usage: " + Usage("add");
        SimClip clip = NewClip();
        clip.id = kNoClipId;
        std::string why = TakeSpan(1, &clip);
        if (why.empty()) why = RoomForClip();
        if (why.empty()) why = RoomForEvents(args.size() - 3);
        if (!why.empty()) return why;
        uint32_t id = NextEventId();
        for (size_t i = 3; i < args.size(); ++i) {
            const size_t at = args[i].find('@');
            if (args[i].compare(0, 6, "event=") != 0 || at == std::string::npos) {
                return "'" + args[i] + "': expected event=CODE@TIME";
            }
            SimEvent event;
            why = TakeEvent(args[i].substr(at + 1), args[i].substr(6, at - 6), id++, &event);
            if (!why.empty()) return why;
            change_->events.push_back(event);
        }
        change_->kind = ChangeKind::kRecorderChanged;
        change_->clips = {clip};
        *done = TrackLabel() + ": clip " + ClipText(clip) + " added with " +
                std::to_string(change_->events.size()) + " event" +
                (change_->events.size() == 1 ? "" : "s") + ", change notice (0xE0070C30)";
        return "";
    }

    std::string AddEvent(std::string* done) {
        const Words& args = request_.args;
        if (args.size() < 3) return "usage: " + Usage("event");
        if (model_.kind() != DeviceKind::kRecorder) return "only recorders log events";
        SimEvent event;
        std::string why = TakeEvent(args[1], args[2], NextEventId(), &event);
        if (why.empty()) why = RoomForEvents(1);
        if (!why.empty()) return why;
        for (size_t i = 3; i < args.size(); ++i) event.text += (i > 3 ? " " : "") + args[i];
        if (event.text.size() > kMaxTextLength) {
            return "the text is longer than " + std::to_string(kMaxTextLength) + " bytes";
        }
        change_->kind = ChangeKind::kRecorderChanged;
        change_->events = {event};
        *done = TrackLabel() + ": event " + std::to_string(event.code) + " at " +
                FormatIsoTime(event.time) + " logged, change notice (0xE0070C30)";
        return "";
    }

    // Partition and track-list devices: the clip of that identifier changed or removed. A clip
    // that only grows is announced by its recording changed message; a clip shortened, moved
    // or removed by a reload of its track (a host cannot take those from the message).
    std::string RewriteClip(const SimClip* replacement, std::string* done) {
        uint64_t id = 0;
        const std::string& idText = request_.args[1];
        if (!ParseUnsignedText(idText, &id) || id >= kNoClipId) {
            return "'" + idText + "' is not a clip identifier";
        }
        std::vector<SimClip> clips = track_->clips;
        auto clip =
            std::find_if(clips.begin(), clips.end(), [&](const SimClip& c) { return c.id == id; });
        if (clip == clips.end()) return TrackLabel() + " has no clip " + idText;
        const std::string label = TrackLabel() + ": clip " + idText + " ";
        if (!replacement) {
            *done = label + ClipText(*clip) + " removed, track reload (0x091E0C30)";
            clips.erase(clip);
        } else {
            const bool grows = replacement->begin == clip->begin && replacement->end >= clip->end;
            SimClip changed = *clip;
            changed.begin = replacement->begin;
            changed.end = replacement->end;
            *done = label + "now " + ClipText(changed) +
                    (grows ? ", recording changed (0x091D0C30)" : ", track reload (0x091E0C30)");
            if (grows) {
                change_->kind = ChangeKind::kRecordingChanged;
                change_->clips = {changed};
                return "";
            }
            *clip = changed;
        }
        change_->kind = ChangeKind::kTrackReloaded;
        change_->replaceClips = true;
        change_->clips = clips;
        return "";
    }

    // Recorders: the clip that begins at that time changed, or removed with its events. A clip
    // that only grows is announced by the change notice; one shortened, moved or removed by
    // the restart message, as a recorder that rewrites its past announces it.
    std::string RewriteRecorderClip(const SimClip* replacement, std::string* done) {
        SimTime begin = 0;
        const std::string why = TakeTime(request_.args[1], &begin);
        if (!why.empty()) return why;
        auto clip = std::find_if(track_->clips.begin(), track_->clips.end(),
                                 [&](const SimClip& c) { return c.begin == begin; });
        if (clip == track_->clips.end()) {
            return TrackLabel() + " has no clip that begins at " + FormatIsoTime(begin);
        }
        const std::string label = TrackLabel() + ": clip " + ClipText(*clip) + " ";
        if (!replacement) {
            *change_ = RecorderRewrite(*track_, clip->begin, clip->end, &*clip, nullptr);
            change_->announceRestart = true;
            *done = label + "removed with its events, restart message (0x00100020)";
            return "";
        }
        SimClip changed = *clip;
        changed.begin = replacement->begin;
        changed.end = replacement->end;
        const bool grows = changed.begin == clip->begin && changed.end >= clip->end;
        *change_ = RecorderRewrite(*track_, std::min(clip->begin, changed.begin),
                                   std::max(clip->end, changed.end), &*clip, &changed);
        change_->announceRestart = !grows;
        *done = label + "now " + ClipText(changed) +
                (grows ? ", change notice (0xE0070C30)" : ", restart message (0x00100020)");
        return "";
    }

    const Request& request_;
    const DeviceModel& model_;
    ScriptedChange* change_;
    const SimTrack* track_ = nullptr;
};

const ControlledDevice* FindDevice(const std::string& name,
                                   const std::vector<ControlledDevice>& devices) {
    for (const ControlledDevice& one : devices) {
        const size_t colon = one.address.rfind(':');
        if (name == one.address ||
            (colon != std::string::npos && name == one.address.substr(colon + 1))) {
            return &one;
        }
    }
    return nullptr;
}

std::string Error(const std::string& why) { return "error: " + why; }

}  // namespace

std::string ControlHelpText() {
    return "commands: [@PORT] add TRACK BEGIN END [id=N] [event=CODE@TIME]... | change TRACK "
           "CLIP BEGIN END | remove TRACK CLIP | event TRACK TIME CODE [TEXT] | reload TRACK | "
           "restart | drop | down | up (CLIP: an identifier, on recorders the clip's begin; "
           "times YYYY-MM-DDTHH:MM:SS[.mmm])";
}

std::string RunControlCommand(const std::string& line,
                              const std::vector<ControlledDevice>& devices) {
    Words words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') return "";
    const ControlledDevice* target = devices.size() == 1 ? &devices[0] : nullptr;
    if (words[0][0] == '@') {
        target = FindDevice(words[0].substr(1), devices);
        if (!target) return Error("no device " + words[0]);
        words.erase(words.begin());
        if (words.empty()) return Error("a command after " + line);
    }
    Request request;
    request.name = words[0];
    request.args.assign(words.begin() + 1, words.end());
    if (request.name == "help") return "ok: " + ControlHelpText();
    if (!target) {
        return Error("name the device first: @PORT (" + std::to_string(devices.size()) +
                     " devices)");
    }
    const std::string& address = target->address;
    if (request.name == "down" || request.name == "up") {
        if (!request.args.empty()) return Error("'" + request.name + "' takes nothing more");
        if (!target->setServing) return Error(address + " cannot be taken down here");
        const bool serve = request.name == "up";
        const std::string why = target->setServing(serve);
        if (!why.empty()) return Error(address + ": " + why);
        return "ok: " + address + (serve ? ": serving again" : ": down (its port refuses)");
    }
    std::string done;
    const std::string why =
        target->device->ApplyBuilt([&](const DeviceModel& model, ScriptedChange* change) {
            return ChangeBuilder(request, model, change).Build(&done);
        });
    if (!why.empty()) return Error(address + ": " + why);
    return "ok: " + address + ": " + done;
}

bool ReadControlLine(std::istream& in, std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    bool any = false;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (!any) return false;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (*tooLong) continue;
        if (line->size() >= kMaxControlLine) {
            *tooLong = true;
            line->clear();
            continue;
        }
        line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

}  // namespace sim
}  // namespace velto
