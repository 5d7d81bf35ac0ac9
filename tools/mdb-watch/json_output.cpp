#include "mdb-watch/json_output.h"

#include <velto/mdb/version.h>

#include <math.h>

#include "mdb-watch/coverage.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

Json AddressJson(uint32_t address) {
    if (address == 0) return nullptr;
    return FormatIpv4(address);
}

// Seconds to the millisecond, so that the output does not carry float noise.
double Rounded(double seconds) { return floor(seconds * 1000.0 + 0.5) / 1000.0; }

// The counts come in separately because the two callers take them from different places: TrackJson
// passes the sizes of the track's own lists, ContentEventJson the counts held in the change.
Json TrackHeaderJson(const TrackSnapshot& track, size_t recordingCount, size_t eventCount) {
    Json json;
    json["number"] = track.number;
    json["name"] = track.name;
    json["encoding"] = track.encoding;
    json["encodingName"] = EncodingName(track.encoding);
    json["address"] = AddressJson(track.address);
    json["line"] = track.line;
    json["status"] = StatusName(track.status);
    json["recordingCount"] = recordingCount;
    json["eventCount"] = eventCount;
    return json;
}

Json DeviceJson(const WatchReport& report) {
    Json json;
    json["address"] = report.address;
    if (!report.demo.empty()) json["demo"] = report.demo;
    json["kind"] = report.kindKnown ? Json(KindName(report.kind)) : Json("unknown");
    json["hwVersion"] = report.kindKnown ? Json(Hex32(report.hwVersion)) : Json();
    if (report.allTracks) {
        json["tracksWanted"] = "all";
    } else {
        json["tracksWanted"] = report.filter;
    }
    json["updates"] = report.updates;
    Json range;
    range["from"] =
        report.range.hasFrom ? Json(FormatUtcTime(DateTimeOf(report.range.from))) : Json();
    range["to"] = report.range.hasTo ? Json(FormatUtcTime(DateTimeOf(report.range.to))) : Json();
    json["range"] = std::move(range);
    return json;
}

void AddOutcome(const WatchReport& report, Json* json) {
    (*json)["outcome"] = OutcomeName(report.outcome);
    (*json)["reason"] = report.reason;
    (*json)["deviceStatus"] = report.hasStatus ? Json(StatusName(report.deviceStatus)) : Json();
    (*json)["deviceTracks"] = report.deviceTracks;
    (*json)["missingTracks"] = report.missingTracks;
    (*json)["elapsedSeconds"] = Rounded(report.elapsed);
}

Json TracksJson(const WatchReport& report) {
    Json array = Json::array();
    long long from = 0;
    long long to = 0;
    bool span = report.gaps && CoverageSpan(report.tracks, report.range, &from, &to);
    for (const TrackSnapshot& track : report.tracks) {
        Json json = TrackJson(track, true);
        if (report.gaps) {
            TrackCoverage coverage;
            if (span) coverage = track.coverage;
            Json gaps = Json::array();
            for (const Gap& gap : coverage.gaps) {
                Json item;
                item["begin"] = FormatUtcTime(DateTimeOf(gap.begin));
                item["end"] = FormatUtcTime(DateTimeOf(gap.end));
                item["seconds"] = Rounded((gap.end - gap.begin) / 1000.0);
                gaps.push_back(std::move(item));
            }
            json["coverage"] = span ? Json(floor(coverage.share * 1e6 + 0.5) / 1e6) : Json();
            json["gaps"] = std::move(gaps);
        }
        array.push_back(std::move(json));
    }
    return array;
}

Json GapSpanJson(const WatchReport& report) {
    Json json;
    long long from = 0;
    long long to = 0;
    // Computed from the same tracks and range as in TracksJson, so the bounds written here are the
    // ones that the shares and gaps of the tracks refer to.
    bool span = CoverageSpan(report.tracks, report.range, &from, &to);
    json["from"] = span ? Json(FormatUtcTime(DateTimeOf(from))) : Json();
    json["to"] = span ? Json(FormatUtcTime(DateTimeOf(to))) : Json();
    json["minimumSeconds"] = Rounded(report.minGapMillis / 1000.0);
    return json;
}

}  // namespace

Json RecordingJson(const RecordingSnapshot& recording) {
    Json json;
    json["id"] = recording.id;
    json["begin"] = FormatUtcTime(recording.begin);
    json["end"] = FormatUtcTime(recording.end);
    json["encoding"] = recording.encoding;
    json["flags"] = recording.flags;
    json["utcOffset"] = recording.utcOffset;
    return json;
}

Json EventJson(const EventSnapshot& event) {
    Json json;
    json["id"] = event.id;
    json["type"] = event.type;
    json["typeName"] = EventTypeName(event.type);
    json["begin"] = FormatUtcTime(event.begin);
    json["end"] = FormatUtcTime(event.end);
    return json;
}

Json TrackJson(const TrackSnapshot& track, bool records) {
    Json json = TrackHeaderJson(track, track.recordings.size(), track.events.size());
    velto::mdb::DateTime firstBegin;
    velto::mdb::DateTime lastEnd;
    // The two times are not read when RecordingSpan returns false; the keys are still written, as
    // null, so every track has the same fields.
    if (RecordingSpan(track, &firstBegin, &lastEnd)) {
        json["firstBegin"] = FormatUtcTime(firstBegin);
        json["lastEnd"] = FormatUtcTime(lastEnd);
    } else {
        json["firstBegin"] = nullptr;
        json["lastEnd"] = nullptr;
    }
    if (records) {
        Json recordings = Json::array();
        for (const RecordingSnapshot& recording : track.recordings) {
            recordings.push_back(RecordingJson(recording));
        }
        Json events = Json::array();
        for (const EventSnapshot& event : track.events) events.push_back(EventJson(event));
        json["recordings"] = std::move(recordings);
        json["events"] = std::move(events);
    }
    return json;
}

Json ReportJson(const WatchReport& report) {
    Json json;
    json["schemaVersion"] = kJsonSchemaVersion;
    json["tool"] = "mdb-watch";
    json["library"] = velto::mdb::GetLibraryVersion();
    // The device's keys are merged into this level instead of being nested, so a key used in both
    // would be overwritten.
    json.update(DeviceJson(report));
    AddOutcome(report, &json);
    if (report.gaps) json["gapSpan"] = GapSpanJson(report);
    json["tracks"] = TracksJson(report);
    return json;
}

Json StatusEventJson(double elapsed, velto::mdb::Status status) {
    Json json;
    json["event"] = "status";
    json["schemaVersion"] = kJsonSchemaVersion;
    json["elapsedSeconds"] = Rounded(elapsed);
    json["status"] = StatusName(status);
    return json;
}

Json ContentEventJson(double elapsed, const TrackChange& change) {
    Json json;
    json["event"] = "content";
    json["schemaVersion"] = kJsonSchemaVersion;
    json["elapsedSeconds"] = Rounded(elapsed);
    json["track"] = TrackHeaderJson(change.track, change.recordingCount, change.eventCount);
    Json added = Json::array();
    for (const RecordingSnapshot& recording : change.recordingsAdded) {
        added.push_back(RecordingJson(recording));
    }
    Json changed = Json::array();
    for (const RecordingSnapshot& recording : change.recordingsChanged) {
        changed.push_back(RecordingJson(recording));
    }
    Json events = Json::array();
    for (const EventSnapshot& event : change.eventsAdded) events.push_back(EventJson(event));
    json["recordingsAdded"] = std::move(added);
    json["recordingsChanged"] = std::move(changed);
    json["recordingsRemoved"] = change.recordingsRemoved;
    json["eventsAdded"] = std::move(events);
    return json;
}

Json DroppedEventJson(size_t count) {
    Json json;
    json["event"] = "dropped";
    json["schemaVersion"] = kJsonSchemaVersion;
    json["count"] = count;
    return json;
}

Json SnapshotEventJson(const WatchReport& report) {
    Json json;
    json["event"] = "snapshot";
    // The event key is set first so that it leads the line. schemaVersion is not set here because
    // ReportJson brings it.
    json.update(ReportJson(report));
    return json;
}

Json EndEventJson(const WatchReport& report) {
    Json json;
    json["event"] = "end";
    json["schemaVersion"] = kJsonSchemaVersion;
    AddOutcome(report, &json);
    return json;
}

std::string JsonLine(const Json& json) {
    // Indent -1 gives the compact form, and line breaks inside texts are escaped, so the result is
    // always one line. The replace handler puts U+FFFD for invalid UTF-8, where the default
    // handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mdbwatch
