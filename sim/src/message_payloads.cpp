/*
 * Turns change notices and error codes into message payload bytes by appending fields to a
 * ByteWriter in a fixed order.
 */
#include "sim/message_payloads.h"

namespace velto {
namespace sim {

Bytes EncodeRecordingChangedMessage(const FileInfoRecord& record) {
    ByteWriter out;
    AppendFileInfoRecord(out, record);
    return out.Take();
}

Bytes EncodeRecorderChangeNotice(const RecorderChangeNotice& notice) {
    ByteWriter out;
    out.String(notice.table);
    out.Octet(notice.kind);
    // Both counts precede both lists, so a reader knows where the names stop and the changes
    // start.
    out.ULong(static_cast<uint32_t>(notice.changes.size()));
    out.ULong(static_cast<uint32_t>(notice.names.size()));
    for (const std::string& name : notice.names) out.String(name);
    for (const RecorderChange& change : notice.changes) {
        // Ids and times travel as text here, unlike the binary counts above.
        out.String(std::to_string(change.recordingId));
        out.String(FormatIsoTime(change.begin));
        out.String(FormatIsoTime(change.end));
        out.String(change.state);
    }
    return out.Take();
}

Bytes EncodeDeviceError(uint8_t code) { return Bytes{code}; }

}  // namespace sim
}  // namespace velto
