// How often the host hears of a track whose events arrive page by page.
//
// Every page of an event request is merged into the caches at once, so that readers see the
// events as they come; but handing the host a copy of the whole track after every page would
// copy the track's events once per page, the square of its events in all. While the pages of
// one request are still coming, the host is therefore called for the track only when its
// events have at least doubled since the host was last called for it (or shrank, after a new
// search replaced them): the copies of a request of n events then add up to less than 3n (less
// than 2n while pages follow, n for the last page), and the host still sees the track grow.
// The request's last page always calls, and so does every other kind of change (recordings,
// messages, a new attachment), as the marks a skipped call would have carried stay on the
// cache track until the host takes a copy.
#ifndef VELTO_MDB_PAGED_UPDATE_H
#define VELTO_MDB_PAGED_UPDATE_H

namespace velto {
namespace mdb {

// Whether a page that more pages follow (MorePages::kFollow, mdb/merge_mode.h) calls the
// host, when it leaves the cache track with `events` events and the host's last copy of the
// track had `eventsAtHostCall`.
inline bool PageCallsHost(int events, int eventsAtHostCall) {
    return events < eventsAtHostCall ||
           static_cast<long long>(events) >= 2 * static_cast<long long>(eventsAtHostCall);
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_PAGED_UPDATE_H
