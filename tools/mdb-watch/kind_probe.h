// Finds the kind of the device at an address by asking it (--kind auto, the default for an
// address without --kind or --hw).
//
// The library takes a device's kind from the hardware version word its host reports, once,
// when the first MediaDatabase of an address is made; every MediaDatabase of that address
// shares the one device database and so its kind. The kinds are therefore asked in turn, one
// MediaDatabase at a time, each destroyed (which stops its worker) before the next is made:
// partition, track list, recorder. A kind is taken when the device answers its first request
// (the partition list, the track list, the recorder query): the database becomes ready, or a
// later request fails. A device that refuses the first request with an error
// (FailureWrongDeviceKind) or leaves it unanswered on every send is asked as the next kind.
//
// How long it takes: a refusal comes back within one round trip, so finding the kind usually
// takes well under a second; a device that leaves a request unanswered costs up to 15 s per
// kind (three sends of 5 s each). A failure that is not an answer about the kind (the device
// is not up, the login was refused) ends the probe with the kind unknown; with `follow` it is
// waited through instead, as the library searches again after its back-off (1, 2, 4 ... 60 s),
// for as long as it takes.
#ifndef MDB_WATCH_KIND_PROBE_H
#define MDB_WATCH_KIND_PROBE_H

#include <velto/mdb/failure_reason.h>
#include <velto/mdb/status.h>

#include <chrono>
#include <functional>
#include <string>

#include "mdb-watch/device_kind.h"

namespace mdbwatch {

struct KindProbeSettings {
    // Wait for a device that cannot be reached (yet) instead of giving up.
    bool follow = false;
    bool limited = false;  // give up at `deadline`
    std::chrono::steady_clock::time_point deadline;
    std::function<bool()> interrupted;
    // Lines for the user: what is asked, what the device said, that mdb-watch waits.
    std::function<void(const std::string&)> note;
};

struct KindProbeResult {
    enum class Verdict {
        kFound,         // the device answered the first request of `kind`
        kNoneAnswered,  // it refused or left unanswered the first request of every kind
        // The device could not be asked (not up, login refused ...): `status` and `code` say
        // why; its kind is unknown.
        kFailed,
        kTimeout,
        kInterrupted,
    };
    Verdict verdict = Verdict::kFailed;
    DeviceKind kind = DeviceKind::kPartition;             // kFound: the kind found
    velto::mdb::Status status = velto::mdb::StatusError;  // kFailed: StatusError or StatusNoAccess
    velto::mdb::FailureCode code = velto::mdb::FailureNone;
    // What the device said to each kind ("; " between them), or why it could not be asked.
    std::string reason;
};

// The opcode of the request that starts a search of a device of `kind`.
unsigned long FirstRequestOpcode(DeviceKind kind);

// `address` is the library's address text (it may hold a password; nothing shows it).
KindProbeResult FindDeviceKind(const std::string& address, const KindProbeSettings& settings);

}  // namespace mdbwatch

#endif  // MDB_WATCH_KIND_PROBE_H
