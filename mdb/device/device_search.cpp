// The worker thread: its life cycle, its loop, the request queue and the device track list.
#include "mdb/device/device_search.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>

#include "framework/object_address.h"
#include "framework/quarl_log.h"
#include "mdb/device/device_database.h"
#include "mdb/device/device_track.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/device/worker_clock.h"
#include "mdb/device/worker_start.h"

namespace velto {
namespace mdb {

namespace {

// A new search starts when the last one is older than this.
const LONG kSearchInterval = 1800000;
const DWORD kWaitMilliseconds = 5000;
// Whether the calling thread is a worker thread of the library (of any device).
thread_local bool t_workerThread = false;
// The worker's log messages are built in a fixed buffer: at most 259 characters.
const int kLogBufferSize = 260;

// |now - last| taken as a signed 32-bit difference, so a wrap of the tick count is harmless.
LONGLONG TickDistance(DWORD now, DWORD last) {
    const LONG difference = static_cast<LONG>(now - last);
    return difference < 0 ? -static_cast<LONGLONG>(difference) : difference;
}

}  // namespace

DeviceSearch::DeviceSearch(VeltoClient* deviceClient, DeviceKind deviceKind, bool startThread)
    : lastSearchTick(0),
      client(deviceClient),
      kind(deviceKind),
      state(StatusSearching),
      threadHandle(NULL),
      stoppedEvent(NULL),
      tracksKnown(0),
      partitionsRequested(0),
      partitionsAnswered(0),
      tracksLoaded(0),
      connectionDropped(false),
      searchRequest(NULL),
      subscription(kNotSubscribed),
      destroyWhenStopped(nullptr) {
    bool created = true;
    for (int i = 0; i < EVENT_COUNT; ++i) {
        events[i] = CreateEvent(NULL, TRUE, FALSE, NULL);
        created = created && events[i] != NULL;
    }
    stoppedEvent = CreateEvent(NULL, TRUE, FALSE, NULL);
    created = created && stoppedEvent != NULL;
    messageEvent = events[EVENT_MESSAGE];
    requestQueue.SetSendEvent(events[EVENT_SENDREQUEST]);
    if (!created) {
        state = StatusError;
        Log("DeviceSearch", "Cannot create the worker's events: the device database is disabled");
        return;
    }
    if (!startThread) return;  // fuzz targets drive the worker's steps on their own thread
    // A host that has run out of threads or address space keeps its other devices: this one
    // stays in StatusError.
    try {
        threadHandle = StartWorkerThread(&DeviceSearch::ThreadMain, this);
    } catch (const std::exception& error) {
        threadHandle = NULL;
        Log("DeviceSearch", "Cannot start the worker thread (%s): the device database is disabled",
            error.what());
        state = StatusError;
        return;
    } catch (...) {
        threadHandle = NULL;
    }
    if (threadHandle == NULL) {
        state = StatusError;
        Log("DeviceSearch", "Cannot start the worker thread: the device database is disabled");
    }
}

DeviceSearch::~DeviceSearch() {
    if (threadHandle != NULL) {
        SetEvent(events[EVENT_STOPTHREAD]);
        WaitForSingleObject(stoppedEvent, INFINITE);
        CloseHandle(threadHandle);
        threadHandle = NULL;
    } else {
        // Made without a thread, or its thread never started: clear what its steps left.
        StopSequence();
    }

    // The worker has ended (or never ran); nothing else walks the lists any more.
    std::list<MediaDatabaseAttachment*> remaining;
    remaining.swap(attachments);
    {
        ScopedLock lock(&attachLock);
        remaining.splice(remaining.end(), pendingAttachments);
    }
    for (MediaDatabaseAttachment* attachment : remaining) attachment->Release();

    if (stoppedEvent != NULL) CloseHandle(stoppedEvent);
    for (int i = 0; i < EVENT_COUNT; ++i) {
        if (events[i] != NULL) CloseHandle(events[i]);
    }
    messageEvent = NULL;
    Log("~DeviceSearch", "Destroyed! 0x%s", ObjectAddress(this).c_str());
}

DWORD WINAPI DeviceSearch::ThreadMain(LPVOID parameter) {
    t_workerThread = true;
    return static_cast<DeviceSearch*>(parameter)->Run();
}

bool DeviceSearch::HandOverDestruction(DeviceDatabase* owner) {
    if (!t_workerThread || threadHandle == NULL) return false;
    destroyWhenStopped.store(owner);
    SetEvent(events[EVENT_STOPTHREAD]);
    return true;
}

DWORD DeviceSearch::Run() {
    Log("thread", "BEGIN");
    requestQueue.SetWorkerThread(GetCurrentThreadId());
    for (;;) {
        // No exception ends the thread, and with it the host: a decoder or a merge that throws
        // (an allocation that fails) leaves the cache in doubt, so the database reports
        // StatusError, which searches again after the back-off.
        try {
            if (!RunPass()) break;
        } catch (const std::exception& error) {
            Log("thread", "Exception caught: %s", error.what());
            ReportException();
        } catch (...) {
            Log("thread", "Unknown exception caught");
            ReportException();
        }
    }
    return 0;
}

void DeviceSearch::ReportException() {
    try {
        SetState(StatusError);
    } catch (...) {
        // The state is set and the search scheduled before the host is told; a host callback
        // that throws does not stop the worker either.
        Log("thread", "Exception caught while reporting StatusError");
    }
}

bool DeviceSearch::RunPass() {
    const DWORD now = WorkerTicks();
    if (lastSearchTick == 0 || TickDistance(now, lastSearchTick) > kSearchInterval) {
        Log("thread", "Initializing search");
        InitializeSearch(StatusSearching);
        return true;
    }
    if (StartDueWork(now)) return true;
    if (requestQueue.TakeSendDue()) {
        // The worker queued or ended a request itself: it is awake and serves the queue now,
        // without a round trip through its own event.
        ServeSendRequest();
        return true;
    }
    const DWORD signalled = WaitForMultipleObjects(EVENT_COUNT, events, FALSE,
                                                   schedule.WaitTime(now, kWaitMilliseconds));
    if (signalled >= WAIT_OBJECT_0 + EVENT_COUNT) return true;  // time-out or failure
    switch (signalled - WAIT_OBJECT_0) {
        case EVENT_ATTACH:
            ResetEvent(events[EVENT_ATTACH]);
            AttachMediaDatabaseInt();
            break;
        case EVENT_SENDREQUEST:
            requestQueue.TakeSignal();
            ServeSendRequest();
            break;
        case EVENT_REPLY:
            ResetEvent(events[EVENT_REPLY]);
            ServeReply();
            break;
        case EVENT_MESSAGE:
            ResetEvent(events[EVENT_MESSAGE]);
            ProcessMessage();
            break;
        case EVENT_STOPTHREAD:
            // Once the stop sequence has run, this object may be gone (destroyed by a host
            // thread, or by this one after HandOverDestruction): nothing of it is touched.
            StopSequence();
            return false;
    }
    return true;
}

bool DeviceSearch::StartDueWork(DWORD now) {
    if (schedule.TakeEndedPause(now)) QueueFirstRequest();
    const DWORD dropped = requestQueue.TakeDropped();
    if (dropped != 0) {
        // The cache lacks what the dropped requests would have brought: a new search mends it.
        Log("thread", "Request queue full: %u requests dropped", static_cast<unsigned>(dropped));
        SetState(StatusError);
    }
    DWORD wait = 0;
    switch (schedule.TakeDueRetry(now, &wait)) {
        case SearchSchedule::kRetryNotDue:
            return false;
        case SearchSchedule::kRetryNextStep:
            // The link's return began this step's search already: the next step begins, with
            // no search of its own now.
            LogRetry(wait);
            return false;
        case SearchSchedule::kRetrySearch:
            break;
    }
    Log("thread", "Searching again after a failure");
    {
        ScopedLock lock(&stateLock);
        InitializeSearch(StatusSearching);
    }
    SetState(StatusSearching);
    return true;
}

void DeviceSearch::ServeSendRequest() {
    RequestResponse* head = requestQueue.Front(false);
    if (head == NULL) {
        // Every request has ended, however: a search that saw no failure and had good replies
        // shows a device that answers again (one begun early in a back-off step, too).
        schedule.NoteRequestsEnded(searchRequest != NULL);
        RegisterForMessages();
        return;
    }
    if (head->sendCount != 0) return;  // its reply is awaited
    if (head == searchRequest) SubscribeToChanges();
    Log("thread", "Sending Request for [%d][0x%8.8X]", head->header.number,
        static_cast<unsigned>(head->header.opcode));
    SendRequest(head);
}

void DeviceSearch::SendRequest(RequestResponse* request) {
    // A device track marks itself loading as it goes out, and host threads copy device tracks
    // under trackLock.
    ScopedLock lock(&trackLock);
    request->Send(client);
}

void DeviceSearch::ServeReply() {
    RequestResponse* head = requestQueue.Front(false);
    if (head == NULL || head->sendCount == 0) return;
    // Only a head whose reply has come is judged. A new search withdraws the requests it
    // clears, but one of them may have been answered already: its signal is then still set
    // and must not pass for the reply of the request sent since. The replying thread frees
    // the request's client copy after storing the reply.
    if (head->client.load(std::memory_order_acquire) != NULL) return;
    RequestResponse* request = requestQueue.Front(true);
    bool queued = false;
    try {
        JudgeReply(request, &queued);
    } catch (...) {
        // A decoder or a host callback threw: the request still ends here.
        if (!queued) FinishRequest(request);
        throw;
    }
    if (!queued) FinishRequest(request);
}

void DeviceSearch::JudgeReply(RequestResponse* request, bool* queued) {
    bool retry = false;
    if (CheckReplyStatus(request, &retry)) {
        const bool answersSearch = request == searchRequest;
        const bool askAgain = ForgetRequest(request);
        schedule.NoteAnswered();
        ProcessReply(request, answersSearch);
        // A change came while this reply was on its way: the next reload, after this reply,
        // brings it.
        if (askAgain) ReloadTrack(request->header.number);
        NotifyAll();
    } else if (retry) {
        Log("thread", "Resending request [%d][0x%8.8X]", request->header.number,
            static_cast<unsigned>(request->header.opcode));
        requestQueue.PushFront(request);
        *queued = true;
        SendRequest(request);
    } else {
        // The requests behind it still go out, and once the queue is empty the worker
        // subscribes to the device's messages: they bring the link's return and the device's
        // changes.
        Log("thread", "Retries exceeded for request [%d][0x%8.8X]", request->header.number,
            static_cast<unsigned>(request->header.opcode));
    }
}

void DeviceSearch::FinishRequest(RequestResponse* request) {
    ForgetRequest(request);
    request->Release();
    requestQueue.Wake();
}

bool DeviceSearch::ForgetRequest(RequestResponse* request) {
    if (request == searchRequest) searchRequest = NULL;
    const auto reload = reloadRequests.find(request->header.number);
    if (reload == reloadRequests.end() || reload->second.request != request) return false;
    const bool again = reload->second.again;
    reloadRequests.erase(reload);
    return again;
}

void DeviceSearch::StopSequence() {
    Log("thread", "EVENT_STOPTHREAD Signalled");
    try {
        ClearRequests();
        ClearTracks(false);
    } catch (...) {
        Log("thread", "Exception caught while stopping");
    }
    Log("thread", "Unregistering callback 0x%s", ObjectAddress(this).c_str());
    client->unregisterCallback(NULL, this);
    // Read before the event: once it is set, a host thread may destroy this object.
    DeviceDatabase* const owner = destroyWhenStopped.load();
    SetEvent(stoppedEvent);
    // Handed over from inside a host callback: nobody waits for this thread, which destroys
    // the device database, and this worker with it, and touches nothing of it afterwards.
    if (owner != NULL) delete owner;
}

Status DeviceSearch::GetStatus() {
    // Without stateLock: a callback of another device's worker may call this while this
    // worker holds it (a new search, with its pause before a partition device's first request).
    return state.load();
}

int DeviceSearch::GetTracks(Track* out) {
    if (GetStatus() != StatusReady) return -1;
    ScopedLock lock(&trackLock);
    int count = 0;
    for (DeviceTrack* track : deviceTracks) {
        if (out != NULL) out[count] = static_cast<const Track&>(*track);
        ++count;
    }
    return count;
}

int DeviceSearch::GetTracks(Track* out, unsigned int capacity) {
    if (GetStatus() != StatusReady) return -1;
    ScopedLock lock(&trackLock);
    unsigned int copied = 0;
    for (DeviceTrack* track : deviceTracks) {
        if (out == NULL || copied >= capacity) break;
        out[copied++] = static_cast<const Track&>(*track);
    }
    return static_cast<int>(deviceTracks.size());
}

DeviceTrack* DeviceSearch::FindTrack(unsigned int number) {
    ScopedLock lock(&trackLock);
    std::unordered_map<unsigned int, DeviceTrack*>::const_iterator found = trackIndex.find(number);
    return found == trackIndex.end() ? NULL : found->second;
}

void DeviceSearch::ClearRequests() {
    searchRequest = NULL;
    schedule.CancelPause();
    reloadRequests.clear();
    requestQueue.Clear(client);
}

void DeviceSearch::ClearTracks(bool keepIdentifiers) {
    ScopedLock lock(&trackLock);
    tracksKnown = 0;
    partitionsRequested = 0;
    partitionsAnswered = 0;
    tracksLoaded = 0;
    // Dropping the list's reference rather than deleting: a track whose request the worker is
    // judging right now (a failure that restarts the search) stays alive until that reference
    // is released too.
    trackIndex.clear();
    if (keepIdentifiers) carriedIdentifiers.Keep(deviceTracks, kDeviceTrackLimit);
    while (!deviceTracks.empty()) {
        DeviceTrack* track = deviceTracks.front();
        deviceTracks.pop_front();
        track->Release();
    }
}

void DeviceSearch::Log(const char* functionName, const char* format, ...) {
    char message[kLogBufferSize];
    memset(message, 0, sizeof(message));
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    const ObjectAddress address(this);
    Quarl_Log::GetInstancePtr()->LogMessageEx("DeviceSearch", functionName, address.c_str(), 3,
                                              "%s", message);
}

}  // namespace mdb
}  // namespace velto
