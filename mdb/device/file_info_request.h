// FileInfoRequest: the request for the file information (the recorded clips) of one track.
#ifndef VELTO_MDB_DEVICE_FILE_INFO_REQUEST_H
#define VELTO_MDB_DEVICE_FILE_INFO_REQUEST_H

#include "framework/request_response.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

// Opcode 0x09010C30, the 16-bit track number as its number, no payload. Worker thread only.
class FileInfoRequest : public RequestResponse {
public:
    FileInfoRequest(WORD number, HANDLE replyEvent);
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_FILE_INFO_REQUEST_H
