// The device family a worker serves, derived once from the hardware version word.
#ifndef VELTO_MDB_DEVICE_DEVICE_KIND_H
#define VELTO_MDB_DEVICE_DEVICE_KIND_H

#include "platform/platform.h"

namespace velto {
namespace mdb {

enum DeviceKind {
    PartitionDevice = 0,
    Recorder = 1,
    TrackListDevice = 2,
};

// 0 and every unknown word: a partition device. Top nibble 1: a recorder. Top nibble 15 with
// 0xFC in bits 15..8: a track-list device.
DeviceKind DeviceKindFromHwVersion(DWORD hardwareVersion);

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_DEVICE_KIND_H
