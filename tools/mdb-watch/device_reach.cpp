/*
 * Sorts library failure codes into two groups: four connection failures give true, and every other
 * code, FailureNone included, gives false.
 */
#include "mdb-watch/device_reach.h"

namespace mdbwatch {

bool DeviceNotUp(velto::mdb::FailureCode code) {
    switch (code) {
        case velto::mdb::FailureHostNotFound:
        case velto::mdb::FailureConnectionRefused:
        case velto::mdb::FailureUnreachable:
        case velto::mdb::FailureConnectionLost:
            return true;
        default:
            return false;
    }
}

}  // namespace mdbwatch
