// The worker's state: judging replies, state changes and the start of a search.
#include <velto/mdb/status.h>

#include "framework/request_response.h"
#include "mdb/device/device_search.h"
#include "mdb/device/opcodes.h"
#include "mdb/device/worker_clock.h"
#include "mdb/nvr/query_request.h"

namespace velto {
namespace mdb {

namespace {

const BYTE kRetryLater = 0xC0;
const LONG kMaxSends = 3;
// The pause before the first request to a partition device after its connection dropped.
const DWORD kReconnectPause = 2000;

}  // namespace

bool DeviceSearch::CheckReplyStatus(RequestResponse* request, bool* retry) {
    *retry = false;
    failures.Judge(kind, request);
    const VeltoHeader& header = request->header;
    const char* const function = "CheckReplyStatus";
    bool retryable = false;
    Status failure = StatusError;

    if (header.replyKind == kReplyKindDeviceError) {
        if (request->payload.available() <= 0) {
            Log(function, "Received unknown error from device.");
        } else {
            const BYTE code = request->payload.readOctet();
            if (code == kRetryLater) {
                Log(function, "Received RetryLater error from device");
                retryable = true;
            } else {
                Log(function, "Received error from device 0x%2.2X", code);
            }
        }
    } else if (header.replyKind == kReplyKindClientError) {
        if (header.clientError == kClientErrorTimeout) {
            Log(function, "Timed out waiting for response from device.");
            retryable = true;
        } else if (header.clientError == kClientErrorInvalidAddress) {
            Log(function, "Invalid address or authorization level, cache disabled.");
            failure = StatusNoAccess;
        } else {
            Log(function, "ClientError 0x%2.2X reported from VELTO",
                static_cast<unsigned>(header.clientError));
        }
    } else {
        return true;
    }

    if (retryable) {
        *retry = request->sendCount < kMaxSends;
        if (!*retry) SetState(StatusError);
    } else {
        SetState(failure);
    }
    return false;
}

void DeviceSearch::SetState(Status newState) {
    Log("SetState ", "newState = %d", static_cast<int>(newState));
    ScopedLock lock(&stateLock);
    if (state == StatusDisconnected || state == StatusError) {
        // A search that a failure started and that failed in turn waits for the next good
        // state (the link's return, the device's restart message) to be started again.
        const bool failure = newState == StatusDisconnected || newState == StatusError;
        if (!failure || !searchStartedInFailure) {
            InitializeSearch(state);
            searchStartedInFailure = failure;
        }
    }
    state = newState;
    NotifyAll();
}

void DeviceSearch::InitializeSearch(Status initialState) {
    ScopedLock lock(&stateLock);
    state = initialState;
    searchStartedInFailure = false;
    ClearRequests();
    ClearTracks();
    lastSearchTick = WorkerTicks();
    SendFirstRequest();
}

void DeviceSearch::SendFirstRequest() {
    RequestResponse* first = NULL;
    switch (kind) {
        case Recorder:
            first = new nvr::QueryRequest(events[EVENT_REPLY]);
            break;
        case TrackListDevice:
            first = new RequestResponse(kOpcodeTrackList, events[EVENT_REPLY]);
            break;
        case PartitionDevice:
        default:
            if (connectionDropped) Sleep(kReconnectPause);
            first = new RequestResponse(kOpcodePartitionList, events[EVENT_REPLY]);
            break;
    }
    QueueRequest(first);
}

}  // namespace mdb
}  // namespace velto
