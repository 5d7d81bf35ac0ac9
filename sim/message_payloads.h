// Payloads of the messages a device sends on its own, and of a device error reply.
//
//   0x091D0C30 one recording changed: header number = track number, one file information record
//   0x091E0C30 reload a track:        header number = track number, no payload
//   0xE0070C30 recorder recordings changed: the change notice below
//   0x00100020 restart:                no payload
#ifndef VELTO_SIM_MESSAGE_PAYLOADS_H
#define VELTO_SIM_MESSAGE_PAYLOADS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/byte_writer.h"
#include "sim/file_info_payloads.h"
#include "sim/sim_time.h"

namespace velto {
namespace sim {

Bytes EncodeRecordingChangedMessage(const FileInfoRecord& record);

// One changed span of one recording of a recorder.
struct RecorderChange {
    uint32_t recordingId = 0;
    SimTime begin = 0;
    SimTime end = 0;
    std::string state = "changed";
};

// The change notice: a text naming the table, an octet, N, M, M texts (the entry column names),
// then N entries of four texts each: the recording number in decimal, begin and end in the text
// form "YYYY-MM-DDTHH:MM:SS.mmm", and the state.
struct RecorderChangeNotice {
    std::string table = "recording";
    uint8_t kind = 1;
    std::vector<std::string> names = {"recording_id", "start", "end", "state"};
    std::vector<RecorderChange> changes;
};

Bytes EncodeRecorderChangeNotice(const RecorderChangeNotice& notice);

// The payload of a device error reply (reply kind 6): its code as the first octet.
Bytes EncodeDeviceError(uint8_t code);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_MESSAGE_PAYLOADS_H
