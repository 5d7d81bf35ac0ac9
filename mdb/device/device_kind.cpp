/*
 * Maps a hardware version word to its device kind: 0x10000000 gives Recorder, 0xF000FC00
 * TrackListDevice, 0xF0000000 PartitionDevice.
 */
#include "mdb/device/device_kind.h"

namespace velto {
namespace mdb {

DeviceKind DeviceKindFromHwVersion(DWORD hardwareVersion) {
    const DWORD family = hardwareVersion >> 28;
    if (family == 1) return Recorder;
    if (family == 15 && ((hardwareVersion >> 8) & 0xFF) == 0xFC) return TrackListDevice;
    return PartitionDevice;
}

}  // namespace mdb
}  // namespace velto
