#include "mdb-watch/exit_codes.h"

#include <algorithm>

namespace mdbwatch {

ExitCode ExitCodeOfFailure(velto::mdb::FailureCode code) {
    switch (code) {
        case velto::mdb::FailureAddressInvalid:
        case velto::mdb::FailureHostNotFound:
        case velto::mdb::FailureConnectionRefused:
        case velto::mdb::FailureUnreachable:
        case velto::mdb::FailureConnectionLost:
            return kExitUnreachable;
        case velto::mdb::FailureLoginRefused:
            return kExitLoginRefused;
        case velto::mdb::FailureDeviceError:
        case velto::mdb::FailureWrongDeviceKind:
            return kExitDeviceError;
        case velto::mdb::FailureRetriesExceeded:
            return kExitTimeout;
        case velto::mdb::FailureNone:
        case velto::mdb::FailureOutOfMemory:
        case velto::mdb::FailureClientError:
            return kExitFailure;
    }
    return kExitFailure;
}

namespace {

// --tracks named tracks, and the device has none of them.
bool NoWantedTrackExists(const WatchReport& report) {
    if (report.allTracks || report.filter.empty()) return false;
    for (int32_t number : report.filter) {
        if (std::find(report.missingTracks.begin(), report.missingTracks.end(),
                      static_cast<uint32_t>(number)) == report.missingTracks.end()) {
            return false;
        }
    }
    return true;
}

}  // namespace

ExitCode ExitCodeOf(const WatchReport& report) {
    switch (report.outcome) {
        case Outcome::kComplete:
            return NoWantedTrackExists(report) ? kExitNoSuchTrack : kExitComplete;
        case Outcome::kError:
            return ExitCodeOfFailure(report.failure);
        case Outcome::kNoAccess:
            return report.failure == velto::mdb::FailureNone ? kExitLoginRefused
                                                             : ExitCodeOfFailure(report.failure);
        case Outcome::kTimeout:
            return kExitTimeout;
        case Outcome::kInterrupted:
            return kExitInterrupted;
    }
    return kExitFailure;
}

}  // namespace mdbwatch
