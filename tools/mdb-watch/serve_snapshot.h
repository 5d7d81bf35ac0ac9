// The /snapshot.json responses of the live view: one per version of the cache, built on the
// first request for that version and shared by every response written while it is the
// newest, as the event stream shares its texts. A client that never reads therefore holds no
// copy of its own, and asking again costs nothing while the cache stays as it is.
//
// At most `maxHeld` documents exist at once: the newest, and older ones still being written to
// clients. With that many held, a request for a newer version gets the newest document there
// is instead of a new one, so that clients that stop reading cannot make the server hold more
// (they are let go after the response stall time-out of ServeLimits, and the next request
// builds again). One thread uses it: the server's.
#ifndef MDB_WATCH_SERVE_SNAPSHOT_H
#define MDB_WATCH_SERVE_SNAPSHOT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/serve_state.h"

namespace mdbwatch {

class SnapshotResponses {
public:
    explicit SnapshotResponses(size_t maxHeld);

    // The response for the cache at `version` (versions only grow); `build` makes the whole
    // response text when none is held for that version and the bound allows a new one.
    SharedText Get(uint64_t version, const std::function<std::string()>& build);

    size_t Built() const { return built_; }  // documents built so far
    size_t Held();                           // documents in memory now

private:
    // The older documents still held, those no response holds any more forgotten.
    size_t HeldOlder();

    const size_t maxHeld_;
    uint64_t newestVersion_ = 0;
    SharedText newest_;
    std::vector<std::weak_ptr<const std::string>> older_;  // held by responses being written
    size_t built_ = 0;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_SNAPSHOT_H
