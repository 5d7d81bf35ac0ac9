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

const char* FailureHint(velto::mdb::FailureCode code) {
    switch (code) {
        case velto::mdb::FailureAddressInvalid:
            return " (the address is HOST[:PORT], [IPv6]:PORT or user@HOST[:PORT])";
        case velto::mdb::FailureHostNotFound:
            return " (check the host name, or give the device's IP address)";
        case velto::mdb::FailureConnectionRefused:
            return " (is the device, or velto-sim, listening on that port?)";
        case velto::mdb::FailureUnreachable:
            return " (check the address and that the device is on the network)";
        case velto::mdb::FailureLoginRefused:
            return " (check the user and the password: --password-file or MDB_WATCH_PASSWORD)";
        case velto::mdb::FailureWrongDeviceKind:
            return " (give the device's kind with --kind, or --kind auto to find it)";
        default:
            return "";
    }
}

}  // namespace mdbwatch
