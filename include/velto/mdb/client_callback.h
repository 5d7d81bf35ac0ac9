// ClientCallback: the interface through which the library reports to the host.
//
// The host implements it and owns it; it must outlive every MediaDatabase that names it. The
// library never destroys a callback. StatusUpdate and ContentModified are called on the device's
// worker thread while the worker holds the database's cache lock: a callback may call the same
// database's readers (the lock is re-entrant), but must not construct or destroy a MediaDatabase.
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
    // tells the library the change was taken in, and the marks are cleared; false keeps them, so
    // they accumulate with the next changes. Default: false.
    virtual bool ContentModified(Track& track);
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_CLIENT_CALLBACK_H
