#include "mdb-watch/serve_state.h"

#include "mdb-watch/json_output.h"
#include "mdb-watch/serve_http.h"

namespace mdbwatch {

namespace {

const char kTrackEventPrefix[] = "event: track\ndata: ";

}  // namespace

LiveState::LiveState(const WatchReport& header) : header_(header) {
    header_.tracks.clear();
    // The served cache is the whole cache: the range and the gaps are the page's to draw.
    header_.range = TimeRange();
    header_.gaps = false;
    Json device = ReportJson(header_);
    // The device event is built once and replayed to each new stream, so members that change while
    // serving must not be in it.
    device.erase("tracks");
    device.erase("outcome");
    device.erase("reason");
    device.erase("elapsedSeconds");
    deviceEvent_ = std::make_shared<const std::string>(EventText("device", JsonLine(device)));
}

SharedText LiveState::SetTrack(const TrackSnapshot& track) {
    std::string json = JsonLine(TrackJson(track, true));
    Held held;
    held.jsonBegin = sizeof kTrackEventPrefix - 1;
    held.jsonLength = json.size();
    held.complete = track.status == velto::mdb::StatusComplete;
    std::string text;
    text.reserve(held.jsonBegin + json.size() + 2);
    text += kTrackEventPrefix;
    text += json;
    text += "\n\n";
    held.event = std::make_shared<const std::string>(std::move(text));
    SharedText event = held.event;
    tracks_[track.number] = std::move(held);
    ++version_;
    return event;
}

SharedText LiveState::SetStatus(double elapsed, velto::mdb::Status status) {
    hasStatus_ = true;
    status_ = status;
    ++version_;
    statusEvent_ = std::make_shared<const std::string>(
        EventText("status", JsonLine(StatusEventJson(elapsed, status))));
    return statusEvent_;
}

SharedText LiveState::TrackEvent(uint32_t number) const {
    auto found = tracks_.find(number);
    return found == tracks_.end() ? SharedText() : found->second.event;
}

std::vector<uint32_t> LiveState::TrackNumbers() const {
    std::vector<uint32_t> numbers;
    numbers.reserve(tracks_.size());
    for (const auto& track : tracks_) numbers.push_back(track.first);
    return numbers;
}

std::vector<SharedText> LiveState::Replay() const {
    std::vector<SharedText> events;
    events.reserve(tracks_.size() + 2);
    events.push_back(deviceEvent_);
    if (statusEvent_) events.push_back(statusEvent_);
    for (const auto& track : tracks_) events.push_back(track.second.event);
    return events;
}

std::string LiveState::Document(double elapsed, size_t frontRoom) const {
    WatchReport report = header_;
    report.hasStatus = hasStatus_;
    report.deviceStatus = status_;
    report.elapsed = elapsed;
    bool complete = hasStatus_ && status_ == velto::mdb::StatusReady;
    for (const auto& track : tracks_) complete = complete && track.second.complete;
    if (hasStatus_ && status_ == velto::mdb::StatusError) {
        report.outcome = Outcome::kError;
        report.reason = "the device reported an error or could not be reached";
    } else if (hasStatus_ && status_ == velto::mdb::StatusNoAccess) {
        report.outcome = Outcome::kNoAccess;
        report.reason = "the device refused the address or the authorization level";
    } else if (!complete) {
        report.outcome = Outcome::kTimeout;
        report.reason = "the wanted tracks have not completed yet";
    }
    // The document without tracks ends with "[]}"; the tracks' texts go between the brackets
    // as they are held, so that no track is converted again for the document.
    std::string head = JsonLine(ReportJson(report));
    size_t total = head.size();
    for (const auto& track : tracks_) total += track.second.jsonLength + 1;
    std::string document;
    document.reserve(total + frontRoom);
    document.append(head, 0, head.size() - 2);
    bool first = true;
    for (const auto& track : tracks_) {
        if (!first) document += ',';
        first = false;
        document.append(*track.second.event, track.second.jsonBegin, track.second.jsonLength);
    }
    document += "]}";
    return document;
}

}  // namespace mdbwatch
