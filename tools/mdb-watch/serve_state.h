// What the live view serves of the cache: the latest JSON of every track, each built once
// when that track changes, the device's state, and the document of the whole cache put
// together from those texts. One thread uses it: the server's.
#ifndef MDB_WATCH_SERVE_STATE_H
#define MDB_WATCH_SERVE_STATE_H

#include <velto/mdb/status.h>

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/track_snapshot.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

typedef std::shared_ptr<const std::string> SharedText;

class LiveState {
public:
    // `header`: the device, the filter and the options; its tracks are not used.
    explicit LiveState(const WatchReport& header);

    // The event of the stream for this track's new content ("track", the track's JSON with
    // its records); it replaces what was held for the number.
    SharedText SetTrack(const TrackSnapshot& track);
    // The event for the device's new state ("status").
    SharedText SetStatus(double elapsed, velto::mdb::Status status);

    // The latest event of a track, or of the state; null when there is none.
    SharedText TrackEvent(uint32_t number) const;
    SharedText StatusEvent() const { return statusEvent_; }
    // The event that names the device ("device"), which a new stream receives first.
    SharedText DeviceEvent() const { return deviceEvent_; }
    // The numbers of the tracks held, in order.
    std::vector<uint32_t> TrackNumbers() const;
    // Grows with every SetTrack and SetStatus: the document of one version is the same.
    uint64_t Version() const { return version_; }

    // What a new event stream receives first: the device ("device"), its state, then every
    // track in number order. The texts are shared, not copied.
    std::vector<SharedText> Replay() const;
    // The document mdb-watch --json writes, of the cache as it is now. Its string has room for
    // `frontRoom` bytes more, so that a head can be put in front of it without a copy.
    std::string Document(double elapsed, size_t frontRoom = 0) const;

private:
    struct Held {
        SharedText event;      // the whole event text
        size_t jsonBegin = 0;  // where the track's JSON starts in it
        size_t jsonLength = 0;
        bool complete = false;
    };

    WatchReport header_;
    SharedText deviceEvent_;
    SharedText statusEvent_;
    bool hasStatus_ = false;
    velto::mdb::Status status_ = velto::mdb::StatusSearching;
    std::map<uint32_t, Held> tracks_;
    uint64_t version_ = 0;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_STATE_H
