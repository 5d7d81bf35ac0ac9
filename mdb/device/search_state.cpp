// The worker's state: judging replies, state changes and the start of a search.
#include <velto/mdb/status.h>

#include "framework/request_response.h"
#include "mdb/device/device_search.h"
#include "mdb/device/opcodes.h"
#include "mdb/device/work_meter.h"
#include "mdb/device/worker_clock.h"
#include "mdb/nvr/query_request.h"

namespace velto {
namespace mdb {

namespace {

const BYTE kRetryLater = 0xC0;
const LONG kMaxSends = 3;
// The pause before the first request to a partition device after its connection dropped.
const DWORD kReconnectPause = 2000;

bool IsFailure(Status state) {
    return state == StatusDisconnected || state == StatusError || state == StatusNoAccess;
}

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
    {
        ScopedLock lock(&stateLock);
        const bool failure = IsFailure(newState);
        if (failure) {
            // Every failure is followed by a new search, at most one per back-off step, so that
            // a device that answers again is in use within the step.
            DWORD wait = 0;
            if (schedule.NoteFailure(&wait)) LogRetry(wait);
        } else if (state == StatusDisconnected || state == StatusError) {
            // A good state after a failure: the cache is in doubt, a new search begins at once.
            InitializeSearch(state);
        }
        state = newState;
    }
    // Not under stateLock: the host's callbacks may read this and other devices' states.
    NotifyAll();
}

void DeviceSearch::LogRetry(DWORD wait) {
    Log("ScheduleRetry", "Searching again in %u ms", static_cast<unsigned>(wait));
}

bool DeviceSearch::SearchPending() const {
    return schedule.FirstRequestPaused() || searchRequest != NULL;
}

void DeviceSearch::InitializeSearch(Status initialState) {
    ScopedLock lock(&stateLock);
    state = initialState;
    ClearRequests();
    ClearTracks(true);
    lastSearchTick = WorkerTicks();
    schedule.SearchBegun();
    SendFirstRequest();
}

void DeviceSearch::SendFirstRequest() {
    if (kind == PartitionDevice && connectionDropped) {
        // The pause before the first request is a due time the loop waits for: no lock is held
        // meanwhile, and the stop event ends it at once.
        schedule.PauseFirstRequest(kReconnectPause);
        // Counted once the due time is read off the clock: a clock that passes the counted
        // pauses at once (the fuzz targets') makes the first request due at the next pass.
        MeterPause(kReconnectPause);
        return;
    }
    QueueFirstRequest();
}

void DeviceSearch::QueueFirstRequest() {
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
            first = new RequestResponse(kOpcodePartitionList, events[EVENT_REPLY]);
            break;
    }
    searchRequest = QueueRequest(first) ? first : NULL;
}

}  // namespace mdb
}  // namespace velto
