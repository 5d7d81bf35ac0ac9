// FailureRecord: the reason of the last failed reply of one device database's worker.
//
// The worker judges every reply through Judge before it acts on it: a failing reply replaces
// the recorded reason, a good one clears it. Hosts read it through Get.
//
// Threading: Judge on the worker thread; Get on any thread, also from inside a host callback.
// The record's lock is a leaf: nothing else is taken while it is held.
#ifndef VELTO_MDB_DEVICE_FAILURE_RECORD_H
#define VELTO_MDB_DEVICE_FAILURE_RECORD_H

#include <velto/mdb/failure_reason.h>

#include "framework/lock.h"
#include "framework/request_response.h"
#include "mdb/device/device_kind.h"

namespace velto {
namespace mdb {

class FailureRecord {
public:
    FailureRecord();

    // Records why `request`'s stored reply failed, or clears the record for a good reply.
    // Reads the payload only to learn a device error's code, and leaves it to be read again
    // from its start.
    void Judge(DeviceKind kind, RequestResponse* request);
    // Copies the record into `out`; false when there is no failure.
    bool Get(FailureReason& out);

private:
    FailureRecord(const FailureRecord&) = delete;
    FailureRecord& operator=(const FailureRecord&) = delete;

    void Set(FailureCode code, DWORD opcode, DWORD detail, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;

    Lock lock;
    FailureReason reason;  // guarded by lock
};

// The short name of a request for the texts of failure reasons ("track list").
const char* RequestName(DWORD opcode);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_FAILURE_RECORD_H
