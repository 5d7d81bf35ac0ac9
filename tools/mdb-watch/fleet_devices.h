// The devices of a fleet watch: the addresses given on the command line, or a file of them
// (--devices FILE, "-" for standard input).
//
// The file holds one device a line: its address ("[user@]host[:port]"), optionally followed
// by its kind (auto, partition, tracklist, recorder) or its hardware version word (0x...).
// A "#" at the start of a line or after a blank starts a comment that runs to the line's end;
// blank lines are skipped; a line may end in CR LF; leading and trailing blanks are ignored.
#ifndef MDB_WATCH_FLEET_DEVICES_H
#define MDB_WATCH_FLEET_DEVICES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mdb-watch/target_address.h"

namespace mdbwatch {

struct FleetDevice {
    TargetAddress target;
    // The word reported to the library; without one (`hwGiven` false) the kind is found by
    // asking the device.
    bool hwGiven = false;
    uint32_t hwVersion = 0;
};

// More devices than a process serves: a longer list is refused rather than half watched.
constexpr size_t kMaxFleetDevices = 4096;
// A line longer than this is not an address.
constexpr size_t kMaxDeviceLineBytes = 1024;

// Parses the text of a device file. False with `error` set, naming the line ("line 3: ..."),
// for an address or kind that does not parse, a line with more than two fields, a line that
// is too long, an address given twice, more than kMaxFleetDevices devices or none at all.
// `origin` names the file in errors.
bool ParseDeviceList(const std::string& text, const std::string& origin,
                     std::vector<FleetDevice>* devices, std::string* error);

// Appends `device` to `devices` unless its address is there already (false with `error`).
bool AddFleetDevice(const FleetDevice& device, std::vector<FleetDevice>* devices,
                    std::string* error);

// Reads the whole device file at `path` ("-": standard input), at most `maxBytes`. False with
// `error` set when it cannot be read or is larger.
bool ReadDeviceFile(const std::string& path, size_t maxBytes, std::string* text,
                    std::string* error);

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_DEVICES_H
