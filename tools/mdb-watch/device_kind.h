// The three kinds of device and the hardware version words that select them.
//
// The library derives the kind from the word a host's ClientCallback::GetHwVersion reports: 0
// (and any word not matched below) is a partition device, a word with 1 in its top four bits a
// recorder, and a word with 15 in its top four bits and 0xFC in bits 15..8 a track-list device.
#ifndef MDB_WATCH_DEVICE_KIND_H
#define MDB_WATCH_DEVICE_KIND_H

#include <stdint.h>

#include <string>

namespace mdbwatch {

enum class DeviceKind { kPartition, kTrackList, kRecorder };

// "partition", "tracklist", "recorder".
const char* KindName(DeviceKind kind);
// Accepts the names above in any letter case, and "trackList" / "track-list".
bool ParseKind(const std::string& text, DeviceKind* kind);

// The word mdb-watch reports for a kind: 0, 0xF000FC00, 0x10000000.
uint32_t HwVersionOf(DeviceKind kind);
// The kind the library derives from a word.
DeviceKind KindOfHwVersion(uint32_t word);

// A number in decimal or, after "0x", in hexadecimal, that fits 32 bits.
bool ParseWord(const std::string& text, uint32_t* value);

}  // namespace mdbwatch

#endif  // MDB_WATCH_DEVICE_KIND_H
