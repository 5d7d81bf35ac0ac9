// mdb-watch with several addresses or --devices FILE: the whole watch of a fleet, from the
// list of devices to the answer on standard output and the exit code.
#ifndef MDB_WATCH_FLEET_RUN_H
#define MDB_WATCH_FLEET_RUN_H

#include <functional>
#include <string>

#include "mdb-watch/watch_options.h"

namespace mdbwatch {

// Gives the password of the devices with a user name, asked once for all of them. False with
// `error` set when it cannot be had.
typedef std::function<bool(std::string* password, std::string* error)> FleetPasswordSource;

// Watches the fleet the options name and returns the exit code (FleetExitCode, or kExitUsage
// for a device list that does not parse).
int WatchFleet(const WatchOptions& options, const FleetPasswordSource& password);

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_RUN_H
