#include "sim/scenario_loader.h"

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>

#include "sim/number_text.h"
#include "sim/opcodes.h"
#include "sim/scenario_generator.h"
#include "sim/table_payloads.h"

namespace velto {
namespace sim {

namespace {

using nlohmann::json;

// Thrown while reading; the caller adds the origin.
struct PlaceError {
    // Holds the place as well as the fault, as in "tracks[2].number: missing".
    std::string message;
};

// Does not return, so callers can end a branch with it and need no dummy value after it.
[[noreturn]] void Fail(const std::string& path, const std::string& message) {
    throw PlaceError{path + ": " + message};
}

// Counts from 0 as JSON lists do: the third track is "tracks[2]".
std::string Item(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// An empty path stands for the top object, so a key there reads "kind" and not ".kind".
std::string Key(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
}

// Hands back the same reference it was given, so the result lives as long as the JSON tree and no
// longer.
const json& ObjectAt(const json& value, const std::string& path) {
    if (!value.is_object()) Fail(path, "expected an object");
    return value;
}

const json& ArrayAt(const json& value, const std::string& path) {
    if (!value.is_array()) Fail(path, "expected a list");
    return value;
}

// Makes a misspelt key an error instead of letting the field quietly keep its default. It does not
// notice absent keys; Require does that. A new key therefore has to be added to the list at the
// call as well as to the code that reads it.
void CheckKeys(const json& object, const std::string& path,
               std::initializer_list<const char*> allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        // it.key() is a std::string, so this compares characters and not pointers.
        for (const char* key : allowed) known = known || it.key() == key;
        if (!known) Fail(Key(path, it.key().c_str()), "unknown key");
    }
}

// Takes a JSON number or a text that ParseUnsignedText accepts. A number written with a fraction,
// such as 5.0, is stored as floating point and is refused.
uint64_t UnsignedAt(const json& value, const std::string& path, uint64_t maximum) {
    uint64_t number = 0;
    // This test has to come first, because is_number_integer is also true for unsigned values. The
    // parser stores integers of 0 or more as unsigned, so what reaches the next branch is
    // negative.
    if (value.is_number_unsigned()) {
        number = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        Fail(path, "expected a number of 0 or more");
    } else if (value.is_string()) {
        if (!ParseUnsignedText(value.get<std::string>(), &number)) {
            Fail(path, "'" + value.get<std::string>() + "' is not a whole number");
        }
    } else {
        Fail(path, "expected a whole number");
    }
    // Covers numbers and texts alike. Callers rely on it when they cast: with a maximum of
    // UINT32_MAX the cast to uint32_t loses nothing.
    if (number > maximum) Fail(path, "larger than " + std::to_string(maximum));
    return number;
}

// Both limits are inclusive, and the maximum must not be negative because it is compared as an
// unsigned value below.
int64_t SignedAt(const json& value, const std::string& path, int64_t minimum, int64_t maximum) {
    int64_t number = 0;
    if (value.is_number_integer()) {
        // A large unsigned value would wrap in get<int64_t>. Without this test
        // 18446744073709551615 would become -1 and pass a range of -56700..56700.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(maximum)) {
            Fail(path, "larger than " + std::to_string(maximum));
        }
        number = value.get<int64_t>();
    } else if (value.is_string()) {
        if (!ParseSignedDecimal(value.get<std::string>(), &number)) {
            Fail(path, "'" + value.get<std::string>() + "' is not a whole number");
        }
    } else {
        Fail(path, "expected a whole number");
    }
    // Catches values that are too small and texts out of range; an unsigned JSON number above the
    // maximum has already failed above.
    if (number < minimum || number > maximum) {
        Fail(path, "outside " + std::to_string(minimum) + ".." + std::to_string(maximum));
    }
    return number;
}

std::string StringAt(const json& value, const std::string& path) {
    if (!value.is_string()) Fail(path, "expected a text");
    return value.get<std::string>();
}

bool BoolAt(const json& value, const std::string& path) {
    if (!value.is_boolean()) Fail(path, "expected true or false");
    return value.get<bool>();
}

double ProbabilityAt(const json& value, const std::string& path) {
    if (!value.is_number()) Fail(path, "expected a number from 0 to 1");
    const double p = value.get<double>();
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(p >= 0.0 && p <= 1.0)) Fail(path, "expected a number from 0 to 1");
    return p;
}

// Text goes to ParseIsoTime. A whole number counts seconds and is scaled to the milliseconds of
// SimTime, so 60 becomes 60 * kMillisPerSecond.
SimTime TimeAt(const json& value, const std::string& path) {
    if (value.is_string()) {
        SimTime time = 0;
        if (!ParseIsoTime(value.get<std::string>(), &time)) {
            Fail(path, "'" + value.get<std::string>() +
                           "' is not a time (YYYY-MM-DDTHH:MM:SS[.mmm] or seconds since 2000)");
        }
        return time;
    }
    if (value.is_number_integer()) {
        // The upper limit of UINT32_MAX seconds also keeps the product well inside 64 bits.
        return SignedAt(value, path, 0, UINT32_MAX) * kMillisPerSecond;
    }
    // Reached by fractions, booleans, lists, objects and null. No return is needed after it, since
    // Fail does not come back.
    Fail(path, "expected a time (YYYY-MM-DDTHH:MM:SS[.mmm] or seconds since 2000)");
}

// Takes text alone; a plain number already fails in StringAt.
uint32_t AddressAt(const json& value, const std::string& path) {
    const std::string text = StringAt(value, path);
    uint32_t address = 0;
    if (!ParseDottedAddress(text, &address)) Fail(path, "'" + text + "' is not a dotted address");
    return address;
}

// Takes one of three names or a numeric code from 0 to 255, which is stored without checking that
// it is one of the named encodings. A code written as text, such as "5", matches no name, is not a
// JSON number and so fails at the end.
uint8_t EncodingAt(const json& value, const std::string& path) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == "mpeg2") return kPartitionEncodingMpeg2;
        if (text == "mpeg4") return kPartitionEncodingMpeg4;
        if (text == "none") return kPartitionEncodingNone;
    }
    if (value.is_number()) return static_cast<uint8_t>(UnsignedAt(value, path, 255));
    Fail(path, "expected \"mpeg2\", \"mpeg4\", \"none\" or an encoding code");
}

// Returns the value of `key`, or null when it is absent.
const json* Find(const json& object, const char* key) {
    // A key whose value is JSON null still counts as present. Its reader then refuses the type
    // instead of leaving the default in place. The pointer leads into the tree, so nothing is
    // copied.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Names the absent key itself in the error, for example "tracks[0].number: missing".
const json& Require(const json& object, const std::string& path, const char* key) {
    const json* value = Find(object, key);
    if (!value) Fail(Key(path, key), "missing");
    return *value;
}

// Reads one clip, whose length is given either by its end or by its duration. The index is the
// clip's position in its list and supplies the id when none is given.
SimClip ReadClip(const json& value, const std::string& path, size_t index, DeviceKind kind) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path, {"begin", "end", "duration", "id", "flags", "utcOffset", "backup"});
    SimClip clip;
    clip.begin = TimeAt(Require(object, path, "begin"), Key(path, "begin"));
    const json* end = Find(object, "end");
    const json* duration = Find(object, "duration");
    // Two sources for the end could disagree, so giving both is an error even when they match.
    if (end && duration) Fail(path, "give end or duration, not both");
    if (end) {
        clip.end = TimeAt(*end, Key(path, "end"));
    } else if (duration) {
        // The duration is in seconds while clip times are in milliseconds: a begin of 0 and a
        // duration of 10 give an end of 10 * kMillisPerSecond.
        clip.end = clip.begin +
                   static_cast<SimTime>(UnsignedAt(*duration, Key(path, "duration"), UINT32_MAX)) *
                       kMillisPerSecond;
    } else {
        Fail(path, "needs end or duration");
    }
    // Default ids start at 1, so the clip at index 0 gets 1 and the one at index 4 gets 5.
    clip.id = static_cast<uint32_t>(index + 1);
    if (const json* id = Find(object, "id")) {
        // The word has to be tested before UnsignedAt, which would refuse it as not being a
        // number. Writing 4294967295 gives the same id.
        if (id->is_string() && id->get<std::string>() == "none") {
            clip.id = 0xFFFFFFFF;
        } else {
            clip.id = static_cast<uint32_t>(UnsignedAt(*id, Key(path, "id"), UINT32_MAX));
        }
    }
    if (const json* flags = Find(object, "flags")) {
        clip.flags = static_cast<uint32_t>(UnsignedAt(*flags, Key(path, "flags"), UINT32_MAX));
    }
    if (const json* offset = Find(object, "utcOffset")) {
        clip.utcOffset =
            static_cast<int32_t>(SignedAt(*offset, Key(path, "utcOffset"), -56700, 56700));
    }
    if (const json* backup = Find(object, "backup"))
        clip.backup = BoolAt(*backup, Key(path, "backup"));
    // Presence counts here, not the value: a recorder clip with flags of 0 fails too. The test
    // comes after the values were read, so a flags value of the wrong type is reported first.
    if (kind == DeviceKind::kRecorder && (Find(object, "flags") || Find(object, "utcOffset"))) {
        Fail(path, "recorder clips have no flags or utcOffset");
    }
    return clip;
}

// Default ids restart at 1 with each list, the clips and addClips lists of a scripted change
// included.
std::vector<SimClip> ReadClips(const json& value, const std::string& path, DeviceKind kind) {
    std::vector<SimClip> clips;
    const json& list = ArrayAt(value, path);
    clips.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        clips.push_back(ReadClip(list[i], Item(path, i), i, kind));
    return clips;
}

// Needs time and code. As with clips, an event without an id gets its position plus one.
SimEvent ReadEvent(const json& value, const std::string& path, size_t index) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path, {"time", "code", "id", "text"});
    SimEvent event;
    event.time = TimeAt(Require(object, path, "time"), Key(path, "time"));
    event.code = static_cast<uint32_t>(
        UnsignedAt(Require(object, path, "code"), Key(path, "code"), UINT32_MAX));
    event.id = static_cast<uint32_t>(index + 1);
    if (const json* id = Find(object, "id")) {
        event.id = static_cast<uint32_t>(UnsignedAt(*id, Key(path, "id"), UINT32_MAX));
    }
    if (const json* text = Find(object, "text")) event.text = StringAt(*text, Key(path, "text"));
    return event;
}

std::vector<SimEvent> ReadEvents(const json& value, const std::string& path) {
    std::vector<SimEvent> events;
    const json& list = ArrayAt(value, path);
    events.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) events.push_back(ReadEvent(list[i], Item(path, i), i));
    return events;
}

// The allowed keys include number, name and clips, which ReadTrack reads later. A new key common
// to the device kinds has to be added to the lists of all three ...Fields functions, or it is
// refused as unknown.
void ReadPartitionFields(const json& object, const std::string& path, SimTrack* track) {
    CheckKeys(object, path, {"number", "name", "clips", "size", "encoding"});
    if (const json* size = Find(object, "size")) {
        track->size = static_cast<uint32_t>(UnsignedAt(*size, Key(path, "size"), UINT32_MAX));
    }
    if (const json* encoding = Find(object, "encoding")) {
        track->encodingCode = EncodingAt(*encoding, Key(path, "encoding"));
    }
}

// The line is limited to 255 here, whereas ReadRecorderFields allows up to 65535.
void ReadTrackListFields(const json& object, const std::string& path, SimTrack* track) {
    CheckKeys(object, path, {"number", "name", "clips", "address", "line"});
    if (const json* address = Find(object, "address")) {
        track->address = AddressAt(*address, Key(path, "address"));
    }
    if (const json* line = Find(object, "line")) {
        track->line = static_cast<uint32_t>(UnsignedAt(*line, Key(path, "line"), 255));
    }
}

// Accepts the widest set of keys of the three. Events are read here alone; the other two lists
// lack the key, so a track of those kinds that has events fails.
void ReadRecorderFields(const json& object, const std::string& path, SimTrack* track) {
    CheckKeys(object, path,
              {"number", "name", "clips", "address", "line", "codec", "audio", "site", "camera",
               "sourceId", "retentionDays", "created", "events"});
    if (const json* address = Find(object, "address")) {
        track->address = AddressAt(*address, Key(path, "address"));
    }
    if (const json* line = Find(object, "line")) {
        track->line = static_cast<uint32_t>(UnsignedAt(*line, Key(path, "line"), 0xFFFF));
    }
    // Pairs each key with the member it fills, so one loop reads the four optional texts. A
    // further text needs a pair here and its key in the list above, and its member must have the
    // same type, since a braced list holds one type.
    for (const auto& text :
         {std::make_pair("codec", &track->codec), std::make_pair("audio", &track->audio),
          std::make_pair("site", &track->site), std::make_pair("camera", &track->camera)}) {
        if (const json* value = Find(object, text.first)) {
            *text.second = StringAt(*value, Key(path, text.first));
        }
    }
    if (const json* source = Find(object, "sourceId")) {
        track->sourceId =
            static_cast<uint32_t>(UnsignedAt(*source, Key(path, "sourceId"), UINT32_MAX));
    }
    if (const json* days = Find(object, "retentionDays")) {
        track->retentionDays =
            static_cast<uint32_t>(UnsignedAt(*days, Key(path, "retentionDays"), UINT32_MAX));
    }
    if (const json* created = Find(object, "created")) {
        track->created = TimeAt(*created, Key(path, "created"));
    }
    if (const json* events = Find(object, "events")) {
        track->events = ReadEvents(*events, Key(path, "events"));
    }
}

// Reads the fields that belong to the device kind first, then those that the kinds share.
SimTrack ReadTrack(const json& value, const std::string& path, DeviceKind kind) {
    const json& object = ObjectAt(value, path);
    SimTrack track;
    // The key check sits in these functions, so they run before the common fields are read. An
    // unknown key is thus reported before a missing number.
    switch (kind) {
        case DeviceKind::kPartition:
            ReadPartitionFields(object, path, &track);
            break;
        case DeviceKind::kTrackList:
            ReadTrackListFields(object, path, &track);
            break;
        case DeviceKind::kRecorder:
            ReadRecorderFields(object, path, &track);
            break;
    }
    track.number = static_cast<uint32_t>(
        UnsignedAt(Require(object, path, "number"), Key(path, "number"), UINT32_MAX));
    // A sourceId of 0 counts as not given and takes the track's number, so track 7 gets 7. The
    // number must be read before this line.
    track.sourceId = track.sourceId ? track.sourceId : track.number;
    if (const json* name = Find(object, "name")) track.name = StringAt(*name, Key(path, "name"));
    if (const json* clips = Find(object, "clips")) {
        track.clips = ReadClips(*clips, Key(path, "clips"), kind);
    }
    return track;
}

// Reads one plan for making tracks in bulk. Only count is required; other fields keep the defaults
// of GeneratePlan, apart from start, which is set here. The device kind is not known to this
// function, so it cannot refuse a key that does not suit the kind.
GeneratePlan ReadGeneratePlan(const json& value, const std::string& path) {
    const json& object = ObjectAt(value, path);
    CheckKeys(
        object, path,
        {"count", "firstNumber", "namePrefix", "start", "clips", "clipSeconds", "gapSeconds",
         "utcOffset", "events", "eventSeconds", "eventCodes", "addressBase", "encoding", "codec"});
    GeneratePlan plan;
    // The default start is a fixed date and not the current time, so it does not depend on when
    // the scenario is loaded.
    plan.start = TimeFromCivil(CivilTime{2024, 1, 1, 0, 0, 0, 0});
    // Leaves the target alone when the key is absent, which keeps the plan's default. It holds
    // references to the locals, so it must not outlive this call.
    auto u32 = [&](const char* key, uint32_t* out, uint64_t maximum) {
        if (const json* v = Find(object, key)) {
            *out = static_cast<uint32_t>(UnsignedAt(*v, Key(path, key), maximum));
        }
    };
    plan.count = static_cast<uint32_t>(
        UnsignedAt(Require(object, path, "count"), Key(path, "count"), UINT32_MAX));
    u32("firstNumber", &plan.firstNumber, UINT32_MAX);
    u32("clips", &plan.clips, UINT32_MAX);
    // 86400 * 366 is 31622400 seconds, or 366 days, which still fits an int before it is widened
    // to the parameter type.
    u32("clipSeconds", &plan.clipSeconds, 86400 * 366);
    u32("gapSeconds", &plan.gapSeconds, 86400 * 366);
    u32("events", &plan.events, UINT32_MAX);
    u32("eventSeconds", &plan.eventSeconds, 86400 * 366);
    if (const json* v = Find(object, "namePrefix"))
        plan.namePrefix = StringAt(*v, Key(path, "namePrefix"));
    if (const json* v = Find(object, "start")) plan.start = TimeAt(*v, Key(path, "start"));
    if (const json* v = Find(object, "utcOffset")) {
        plan.utcOffset = static_cast<int32_t>(SignedAt(*v, Key(path, "utcOffset"), -56700, 56700));
    }
    if (const json* v = Find(object, "eventCodes")) {
        const std::string codesPath = Key(path, "eventCodes");
        const json& list = ArrayAt(*v, codesPath);
        // A given list replaces the default codes instead of adding to them, and an empty list
        // leaves no codes.
        plan.eventCodes.clear();
        for (size_t i = 0; i < list.size(); ++i) {
            plan.eventCodes.push_back(
                static_cast<uint32_t>(UnsignedAt(list[i], Item(codesPath, i), UINT32_MAX)));
        }
    }
    if (const json* v = Find(object, "addressBase"))
        plan.addressBase = AddressAt(*v, Key(path, "addressBase"));
    if (const json* v = Find(object, "encoding"))
        plan.encodingCode = EncodingAt(*v, Key(path, "encoding"));
    if (const json* v = Find(object, "codec")) plan.codec = StringAt(*v, Key(path, "codec"));
    return plan;
}

// Accepts a single plan or a list of plans. Errors in a single plan are placed at "generate",
// those in a list at "generate[0]" and so on. An empty list adds nothing.
void ReadGenerate(const json& value, const std::string& path, Scenario* scenario) {
    // These point into the JSON tree, which outlives this call, so no plan is copied.
    std::vector<const json*> plans;
    std::vector<std::string> paths;
    if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            plans.push_back(&value[i]);
            paths.push_back(Item(path, i));
        }
    } else {
        plans.push_back(&value);
        paths.push_back(path);
    }
    for (size_t i = 0; i < plans.size(); ++i) {
        // Plans run in file order, and each gets the list that already holds the written tracks
        // and those of earlier plans. An empty text means success; otherwise the error is placed
        // at the plan that caused it.
        const std::string error = AppendGeneratedTracks(
            scenario->kind, ReadGeneratePlan(*plans[i], paths[i]), &scenario->tracks);
        if (!error.empty()) Fail(paths[i], error);
    }
}

ScriptedChange ReadChange(const json& value, const std::string& path, DeviceKind kind) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path,
              {"at", "change", "track", "clip", "clips", "addClips", "events", "begin", "end",
               "replace", "announce"});
    ScriptedChange change;
    const std::string kindText = StringAt(Require(object, path, "change"), Key(path, "change"));
    if (!ParseChangeKind(kindText, &change.kind)) {
        Fail(Key(path, "change"), "'" + kindText +
                                      "' is not recordingChanged, trackReloaded, recorderChanged, "
                                      "restart or dropConnections");
    }
    if (const json* at = Find(object, "at"))
        change.at = SignedAt(*at, Key(path, "at"), 0, INT64_MAX / 2);
    if (const json* track = Find(object, "track")) {
        change.track = static_cast<uint32_t>(UnsignedAt(*track, Key(path, "track"), UINT32_MAX));
    }
    const json* clip = Find(object, "clip");
    const json* clips = Find(object, "clips");
    const json* addClips = Find(object, "addClips");
    if ((clip ? 1 : 0) + (clips ? 1 : 0) + (addClips ? 1 : 0) > 1) {
        Fail(path, "give one of clip, clips and addClips");
    }
    if (clip) {
        change.clips.push_back(ReadClip(*clip, Key(path, "clip"), 0, kind));
        if (!Find(*clip, "id")) Fail(Key(path, "clip"), "a changed clip needs its id");
    }
    if (clips) {
        change.clips = ReadClips(*clips, Key(path, "clips"), kind);
        change.replaceClips = change.kind == ChangeKind::kTrackReloaded;
    }
    if (addClips) change.clips = ReadClips(*addClips, Key(path, "addClips"), kind);
    if (const json* events = Find(object, "events"))
        change.events = ReadEvents(*events, Key(path, "events"));
    const json* begin = Find(object, "begin");
    const json* end = Find(object, "end");
    if ((begin == nullptr) != (end == nullptr)) Fail(path, "give both begin and end, or neither");
    if (begin) {
        change.hasSpan = true;
        change.spanBegin = TimeAt(*begin, Key(path, "begin"));
        change.spanEnd = TimeAt(*end, Key(path, "end"));
    }
    const json* replace = Find(object, "replace");
    const json* announce = Find(object, "announce");
    if ((replace || announce) && change.kind != ChangeKind::kRecorderChanged) {
        Fail(path, "replace and announce belong to recorderChanged");
    }
    if (replace) {
        if (!replace->is_boolean()) Fail(Key(path, "replace"), "expected true or false");
        change.replaceClips = replace->get<bool>();
    }
    if (announce) {
        const std::string text = StringAt(*announce, Key(path, "announce"));
        if (text != "notice" && text != "restart") {
            Fail(Key(path, "announce"), "'" + text + "' is not notice or restart");
        }
        change.announceRestart = text == "restart";
    }
    return change;
}

ChurnPlan ReadChurn(const json& value, const std::string& path) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path, {"seed", "everyMs", "untilMs", "restartShare", "dropShare"});
    ChurnPlan plan;
    if (const json* v = Find(object, "seed"))
        plan.seed = UnsignedAt(*v, Key(path, "seed"), UINT64_MAX);
    if (const json* v = Find(object, "everyMs")) {
        const json& pair = ArrayAt(*v, Key(path, "everyMs"));
        if (pair.size() != 2) Fail(Key(path, "everyMs"), "expected [min, max]");
        plan.everyMinMs =
            static_cast<uint32_t>(UnsignedAt(pair[0], Item(Key(path, "everyMs"), 0), 86400000));
        plan.everyMaxMs =
            static_cast<uint32_t>(UnsignedAt(pair[1], Item(Key(path, "everyMs"), 1), 86400000));
    }
    plan.untilMs = UnsignedAt(Require(object, path, "untilMs"), Key(path, "untilMs"), UINT32_MAX);
    for (const char* share : {"restartShare", "dropShare"}) {
        if (const json* v = Find(object, share)) {
            if (!v->is_number()) Fail(Key(path, share), "expected a number of 0 to 1");
            const double number = v->get<double>();
            if (!(number >= 0 && number <= 1))
                Fail(Key(path, share), "expected a number of 0 to 1");
            (std::string(share) == "restartShare" ? plan.restartShare : plan.dropShare) = number;
        }
    }
    return plan;
}

FaultRule ReadFaultRule(const json& value, const std::string& path) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path,
              {"opcode", "number", "action", "delayMs", "code", "keepBytes", "flips", "bytes",
               "skip", "times", "probability"});
    FaultRule rule;
    const std::string actionText = StringAt(Require(object, path, "action"), Key(path, "action"));
    if (!ParseFaultAction(actionText, &rule.action)) {
        Fail(Key(path, "action"), "'" + actionText +
                                      "' is not delay, noReply, retryLater, deviceError, "
                                      "dropConnection, truncate, corrupt, clientError, garbage or "
                                      "reorder");
    }
    if (const json* opcode = Find(object, "opcode")) {
        const std::string text =
            opcode->is_string()
                ? opcode->get<std::string>()
                : std::to_string(UnsignedAt(*opcode, Key(path, "opcode"), UINT32_MAX));
        if (!ParseOpcode(text, &rule.opcode))
            Fail(Key(path, "opcode"), "'" + text + "' is not an opcode");
        rule.anyOpcode = false;
    }
    if (const json* number = Find(object, "number")) {
        rule.number = static_cast<uint16_t>(UnsignedAt(*number, Key(path, "number"), 0xFFFF));
        rule.anyNumber = false;
    }
    if (const json* v = Find(object, "delayMs")) {
        rule.delayMs = static_cast<uint32_t>(UnsignedAt(*v, Key(path, "delayMs"), 3600000));
    }
    if (const json* v = Find(object, "code")) {
        const uint64_t code = UnsignedAt(*v, Key(path, "code"), UINT32_MAX);
        if (rule.action == FaultAction::kClientError) {
            rule.clientError = static_cast<uint32_t>(code);
        } else {
            if (code > 255) Fail(Key(path, "code"), "a device error code is one octet");
            rule.errorCode = static_cast<uint8_t>(code);
        }
    }
    if (const json* v = Find(object, "keepBytes")) {
        rule.keepBytes = static_cast<int64_t>(UnsignedAt(*v, Key(path, "keepBytes"), UINT32_MAX));
    }
    if (const json* v = Find(object, "flips")) {
        rule.flips = static_cast<uint32_t>(UnsignedAt(*v, Key(path, "flips"), 1 << 20));
    }
    if (const json* v = Find(object, "bytes")) {
        rule.garbageBytes = static_cast<uint32_t>(UnsignedAt(*v, Key(path, "bytes"), 1 << 20));
    }
    if (const json* v = Find(object, "skip")) {
        rule.skip = static_cast<uint32_t>(UnsignedAt(*v, Key(path, "skip"), UINT32_MAX));
    }
    if (const json* v = Find(object, "times")) {
        rule.times = static_cast<int64_t>(UnsignedAt(*v, Key(path, "times"), UINT32_MAX));
    }
    if (const json* v = Find(object, "probability"))
        rule.probability = ProbabilityAt(*v, Key(path, "probability"));
    return rule;
}

// Reads one rule for refusing logins. An absent user, skip or times keeps the default of
// LoginRule.
LoginRule ReadLoginRule(const json& value, const std::string& path) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path, {"refuse", "user", "skip", "times"});
    LoginRule rule;
    const std::string text = StringAt(Require(object, path, "refuse"), Key(path, "refuse"));
    // A text that parses to kNone is refused as well, since such a rule would refuse nothing.
    if (!ParseLoginRefusal(text, &rule.refusal) || rule.refusal == LoginRefusal::kNone) {
        Fail(Key(path, "refuse"), "'" + text + "' is not unknownUser or wrongSecret");
    }
    if (const json* v = Find(object, "user")) rule.user = StringAt(*v, Key(path, "user"));
    if (const json* v = Find(object, "skip")) {
        rule.skip = static_cast<uint32_t>(UnsignedAt(*v, Key(path, "skip"), UINT32_MAX));
    }
    if (const json* v = Find(object, "times")) {
        rule.times = static_cast<int64_t>(UnsignedAt(*v, Key(path, "times"), UINT32_MAX));
    }
    return rule;
}

FaultPlan ReadFaults(const json& value, const std::string& path) {
    const json& object = ObjectAt(value, path);
    CheckKeys(object, path, {"seed", "rules", "logins"});
    FaultPlan plan;
    // The full 64-bit range is allowed, so here UnsignedAt can fail on the form of the seed but
    // not on its size.
    if (const json* seed = Find(object, "seed"))
        plan.seed = UnsignedAt(*seed, Key(path, "seed"), UINT64_MAX);
    if (const json* rules = Find(object, "rules")) {
        const std::string rulesPath = Key(path, "rules");
        const json& list = ArrayAt(*rules, rulesPath);
        // Rules are stored in file order, as the logins are below.
        for (size_t i = 0; i < list.size(); ++i)
            plan.rules.push_back(ReadFaultRule(list[i], Item(rulesPath, i)));
    }
    if (const json* logins = Find(object, "logins")) {
        const std::string loginsPath = Key(path, "logins");
        const json& list = ArrayAt(*logins, loginsPath);
        for (size_t i = 0; i < list.size(); ++i)
            plan.logins.push_back(ReadLoginRule(list[i], Item(loginsPath, i)));
    }
    return plan;
}

// Each entry needs a user, while the secret may be left out.
std::vector<Credential> ReadCredentials(const json& value, const std::string& path) {
    std::vector<Credential> credentials;
    const json& list = ArrayAt(value, path);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string itemPath = Item(path, i);
        const json& object = ObjectAt(list[i], itemPath);
        CheckKeys(object, itemPath, {"user", "secret"});
        Credential credential;
        credential.user = StringAt(Require(object, itemPath, "user"), Key(itemPath, "user"));
        if (const json* secret = Find(object, "secret")) {
            credential.secret = StringAt(*secret, Key(itemPath, "secret"));
        }
        credentials.push_back(credential);
    }
    return credentials;
}

Scenario ReadScenario(const json& root) {
    const json& object = ObjectAt(root, "(top)");
    CheckKeys(object, "",
              {"name", "kind", "hwVersion", "credentials", "tracks", "generate", "script", "churn",
               "scriptStart", "faults", "queryError", "timeStyle", "description"});
    Scenario scenario;
    const std::string kindText = StringAt(Require(object, "", "kind"), "kind");
    if (!ParseDeviceKind(kindText, &scenario.kind)) {
        Fail("kind", "'" + kindText + "' is not partition, trackList or recorder");
    }
    scenario.hwVersion = DefaultHwVersion(scenario.kind);
    if (const json* v = Find(object, "name")) scenario.name = StringAt(*v, "name");
    if (const json* v = Find(object, "hwVersion")) {
        scenario.hwVersion = static_cast<uint32_t>(UnsignedAt(*v, "hwVersion", UINT32_MAX));
    }
    if (const json* v = Find(object, "credentials"))
        scenario.credentials = ReadCredentials(*v, "credentials");
    if (const json* v = Find(object, "tracks")) {
        const json& list = ArrayAt(*v, "tracks");
        if (list.size() > kMaxTracks)
            Fail("tracks", "more than " + std::to_string(kMaxTracks) + " tracks");
        for (size_t i = 0; i < list.size(); ++i) {
            scenario.tracks.push_back(ReadTrack(list[i], Item("tracks", i), scenario.kind));
        }
    }
    if (const json* v = Find(object, "generate")) ReadGenerate(*v, "generate", &scenario);
    if (const json* v = Find(object, "script")) {
        const json& list = ArrayAt(*v, "script");
        for (size_t i = 0; i < list.size(); ++i) {
            scenario.script.push_back(ReadChange(list[i], Item("script", i), scenario.kind));
        }
    }
    if (const json* v = Find(object, "churn")) {
        scenario.churn = ReadChurn(*v, "churn");
        scenario.hasChurn = true;
    }
    if (const json* v = Find(object, "scriptStart")) {
        const std::string text = StringAt(*v, "scriptStart");
        if (text == "firstSession") {
            scenario.scriptStart = ScriptStart::kFirstSession;
        } else if (text == "manual") {
            scenario.scriptStart = ScriptStart::kManual;
        } else {
            Fail("scriptStart", "'" + text + "' is not firstSession or manual");
        }
    }
    if (const json* v = Find(object, "faults")) scenario.faults = ReadFaults(*v, "faults");
    if (const json* v = Find(object, "queryError"))
        scenario.queryError = StringAt(*v, "queryError");
    if (const json* v = Find(object, "timeStyle")) {
        const std::string text = StringAt(*v, "timeStyle");
        if (text == "tagged") {
            scenario.timeStyle = TimeStyle::kTagged;
        } else if (text == "untagged") {
            scenario.timeStyle = TimeStyle::kUntagged;
        } else {
            Fail("timeStyle", "'" + text + "' is not tagged or untagged");
        }
    }
    if (const json* v = Find(object, "description")) StringAt(*v, "description");
    return scenario;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest says where.
// Their "; last read: '...'" quotes the text at the fault, which may be a credential's secret:
// it is left out, the line and column say where to look.
std::string ParseErrorText(const std::exception& e) {
    std::string text = e.what();
    const size_t close = text.find("] ");
    if (!text.empty() && text[0] == '[' && close != std::string::npos)
        text = text.substr(close + 2);
    // Everything from this marker to the end goes, including whatever follows the quoted text.
    const size_t quoted = text.find("; last read:");
    if (quoted != std::string::npos) text.erase(quoted);
    return text;
}

}  // namespace

// Parses, reads, normalizes and validates in that order. A failure at any of these checks leaves
// as a ScenarioError that starts with the origin, so the caller has one type to catch.
Scenario ParseScenarioJson(const std::string& text, const std::string& origin) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        throw ScenarioError(origin + ": not valid JSON: " + ParseErrorText(e));
    }
    Scenario scenario;
    try {
        scenario = ReadScenario(root);
    } catch (const PlaceError& e) {
        throw ScenarioError(origin + ": " + e.message);
    } catch (const json::exception& e) {
        // An error that the JSON library raises while the tree is being read carries no path of
        // ours, so the origin is all that can be added.
        throw ScenarioError(origin + ": " + ParseErrorText(e));
    }
    // Normalizing comes first, so that validation judges the scenario in the form in which it is
    // returned.
    NormalizeScenario(&scenario);
    const std::string error = ValidateScenario(scenario);
    if (!error.empty()) throw ScenarioError(origin + ": " + error);
    return scenario;
}

// The path also serves as the origin in errors that arise while parsing.
Scenario LoadScenarioFile(const std::string& path) {
    // Binary mode keeps the bytes unchanged, so the size limit counts what is really in the file.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError(path + ": cannot be opened");
    std::string text;
    char buffer[65536];
    // read reports failure on a short last block, but gcount still tells how much arrived. A file
    // of 70000 bytes gives blocks of 65536 and 4464, then a count of 0 ends the loop. Testing read
    // alone would lose the 4464.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(file.gcount()));
        // Checked after each block, so the text grows at most one buffer past the limit before
        // loading stops.
        if (text.size() > kMaxScenarioFileSize) {
            throw ScenarioError(path + ": larger than " + std::to_string(kMaxScenarioFileSize) +
                                " bytes");
        }
    }
    // Reaching the end of the file sets the eof and fail bits but not bad, so this reacts to a
    // real read error.
    if (file.bad()) throw ScenarioError(path + ": cannot be read");
    return ParseScenarioJson(text, path);
}

}  // namespace sim
}  // namespace velto
