// ClientCallback: the interface through which the library reports to the host.
//
// The host implements it and owns it; it must outlive every MediaDatabase that names it. The
// library never destroys a callback. One callback object may serve several databases, of one
// address or of several.
//
// StatusUpdate and ContentModified are called on the worker thread of the database's device,
// one call at a time for each device, while the worker holds that database's cache lock.
// That thread has a small stack (256 KB reserved, of which the library's own use is a few tens
// of KB): a callback that needs more stack hands its work to a thread of the host.
// From inside them a callback may call:
// - on any database: GetStatus, GetTrackCount, GetTrackReadyCount, GetTracks and Attach, which
//   never wait for a callback to return;
// - on its own database and on other databases of the same address: GetTrack, FindTrack,
//   ResetModified and Detach (the cache lock is re-entrant, and the worker that serves those
//   caches is the calling thread itself).
//   A callback may detach its own database, and attach it again, whatever it then returns:
//   the library then leaves the old cache alone and starts no further callback for the old
//   attachment.
// - destroy its own database or another of its address, and a database of another address
//   that is not attached: the destructor waits for no thread, the rest of the callback must
//   not use that object, and the worker of an address whose last database it was stops on its
//   own once the callback has returned.
// It must not:
// - call GetTrack, FindTrack, ResetModified or Detach on a database of another address, nor
//   destroy one that is attached (its destructor detaches it): that device's worker may be
//   inside a callback that waits for this database's cache lock at the same moment, and the two
//   workers would wait for each other for ever;
// - construct a MediaDatabase.
//
// The host's own locks: GetTrack, FindTrack, ResetModified and Detach wait until a callback in
// progress for that database has returned, and so does destroying a MediaDatabase on a host
// thread. A host thread that holds a mutex which the callback also takes, and then makes one
// of these calls, deadlocks with the worker: the callback waits for the mutex, the host thread
// for the callback. Make these calls without holding such a mutex; the calls that never wait
// for a callback (first list above) are safe under it.
#ifndef VELTO_MDB_CLIENT_CALLBACK_H
#define VELTO_MDB_CLIENT_CALLBACK_H

#include <velto/mdb/export.h>
#include <velto/mdb/status.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

class Track;

class VELTOMDB_API ClientCallback {
public:
    ClientCallback() {}
    ClientCallback(const ClientCallback&) {}
    ClientCallback& operator=(const ClientCallback&) { return *this; }

    // The device's hardware version word, which selects the device kind. Asked once, when the
    // first MediaDatabase of an address is constructed. Default: 0 (a partition device).
    virtual ULONG GetHwVersion();

    // The device database's state: when an attachment completes, at every state change, and
    // after every reply the worker handled, so the same value often arrives many times in a row.
    virtual void StatusUpdate(Status status);

    // A cached track changed; `track` is a copy, with the changed records marked. Returning true
    // tells the library the change was taken in, and the marks are cleared (unless the callback
    // detached the database meanwhile); false keeps them, so they accumulate with the next
    // changes. Default: false.
    virtual bool ContentModified(Track& track);
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_CLIENT_CALLBACK_H
