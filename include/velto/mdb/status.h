// The state of a device database and of a track, as the library reports it to hosts.
//
// A plain 32-bit enumeration whose numeric values are part of the exported interface. Values
// 0, 4 and 6 describe device databases only, 3 and 5 tracks only. Thread-safe to read and copy
// like any integer; the objects that hold a Status say which lock guards it.
#ifndef VELTO_MDB_STATUS_H
#define VELTO_MDB_STATUS_H

namespace velto {
namespace mdb {

enum Status {
    // The protocol client reported that the connection to the device dropped.
    StatusDisconnected = 0,
    // A device database is searching; a track is known but its details are still to come.
    StatusSearching = 1,
    // The device's track list is complete; a track is listed and ready.
    StatusReady = 2,
    // A track's recordings have been requested and have not arrived yet.
    StatusLoading = 3,
    // The device refused the address or the authorization level; the cache is disabled.
    StatusNoAccess = 4,
    // A track's recordings are loaded.
    StatusComplete = 5,
    // The device or the protocol client reported a failure, or a request ran out of retries.
    StatusError = 6
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_STATUS_H
