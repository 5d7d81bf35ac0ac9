/*
 * Builds the request: opcode and reply event go to the base, the track number into the header.
 */
#include "mdb/device/file_info_request.h"

#include "mdb/device/opcodes.h"

namespace velto {
namespace mdb {

FileInfoRequest::FileInfoRequest(WORD number, HANDLE replyEvent)
    : RequestResponse(kOpcodeFileInfo, replyEvent) {
    header.number = number;
}

}  // namespace mdb
}  // namespace velto
