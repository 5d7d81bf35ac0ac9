// The exit codes of mdb-watch, in one place: each says what a script can act on. `--help` and
// the README list them; the values are stable.
#ifndef MDB_WATCH_EXIT_CODES_H
#define MDB_WATCH_EXIT_CODES_H

#include <velto/mdb/failure_reason.h>

#include "mdb-watch/watch_report.h"

namespace mdbwatch {

enum ExitCode {
    kExitComplete = 0,       // the wanted tracks completed
    kExitFailure = 1,        // another failure: the device's kind was not found, the picture
                             // could not be written, the library failed in another way
    kExitUsage = 2,          // the command line is wrong
    kExitUnreachable = 3,    // the address did not resolve, nothing listened, no route, or the
                             // connection dropped
    kExitLoginRefused = 4,   // the device refused the login or the access
    kExitDeviceError = 5,    // the device answered a request with an error
    kExitTimeout = 6,        // --timeout passed, or the device left a request unanswered,
                             // before the load completed
    kExitNoSuchTrack = 7,    // the load completed, but the device has none of the tracks
                             // that --tracks names
    kExitInterrupted = 130,  // Ctrl-C before the load completed (as a shell reports it)
};

// The exit code for a watch that the library's failure `code` ended; kExitFailure for a code
// none of the codes above names (and for FailureNone: a failure without a recorded reason).
ExitCode ExitCodeOfFailure(velto::mdb::FailureCode code);

// The exit code for how a watch ended: its outcome, the failure that ended it (kError,
// kNoAccess: `failure`; kNoAccess without a recorded reason is a refused access) and, once
// complete, whether the device has none of the tracks of --tracks.
ExitCode ExitCodeOf(const WatchReport& report);

}  // namespace mdbwatch

#endif  // MDB_WATCH_EXIT_CODES_H
