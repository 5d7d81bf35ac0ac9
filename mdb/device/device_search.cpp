// The worker thread: its life cycle, its loop, the request queue and the device track list.
#include "mdb/device/device_search.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "framework/object_address.h"
#include "framework/quarl_log.h"
#include "mdb/device/device_track.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/device/work_meter.h"
#include "mdb/device/worker_clock.h"

namespace velto {
namespace mdb {

namespace {

// A new search starts when the last one is older than this.
const LONG kSearchInterval = 1800000;
const DWORD kWaitMilliseconds = 5000;
// The worker's log messages are built in a fixed buffer: at most 259 characters.
const int kLogBufferSize = 260;

// |now - last| taken as a signed 32-bit difference, so a wrap of the tick count is harmless.
LONGLONG TickDistance(DWORD now, DWORD last) {
    const LONG difference = static_cast<LONG>(now - last);
    return difference < 0 ? -static_cast<LONGLONG>(difference) : difference;
}

// The worker whose thread is the calling thread; null on every other thread.
thread_local const DeviceSearch* currentWorker = NULL;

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
      searchStartedInFailure(false) {
    for (int i = 0; i < EVENT_COUNT; ++i) events[i] = CreateEvent(NULL, TRUE, FALSE, NULL);
    stoppedEvent = CreateEvent(NULL, TRUE, FALSE, NULL);
    messageEvent = events[EVENT_MESSAGE];
    if (startThread) threadHandle = CreateThread(NULL, 0, &DeviceSearch::ThreadMain, this, 0, NULL);
}

DeviceSearch::~DeviceSearch() {
    if (threadHandle == NULL) StopSequence();  // made without a thread
    SetEvent(events[EVENT_STOPTHREAD]);
    WaitForSingleObject(stoppedEvent, INFINITE);
    if (threadHandle != NULL) CloseHandle(threadHandle);
    threadHandle = NULL;

    // The worker has ended; nothing else walks the list any more.
    std::list<MediaDatabaseAttachment*> remaining;
    remaining.swap(attachments);
    for (MediaDatabaseAttachment* attachment : remaining) attachment->Release();

    CloseHandle(stoppedEvent);
    for (int i = 0; i < EVENT_COUNT; ++i) CloseHandle(events[i]);
    messageEvent = NULL;
    Log("~DeviceSearch", "Destroyed! 0x%s", ObjectAddress(this).c_str());
}

DWORD WINAPI DeviceSearch::ThreadMain(LPVOID parameter) {
    return static_cast<DeviceSearch*>(parameter)->Run();
}

DWORD DeviceSearch::Run() {
    currentWorker = this;
    Log("thread", "BEGIN");
    for (;;) {
        const DWORD now = WorkerTicks();
        if (lastSearchTick == 0 || TickDistance(now, lastSearchTick) > kSearchInterval) {
            Log("thread", "Initializing search");
            InitializeSearch(StatusSearching);
            continue;
        }
        const DWORD signalled =
            WaitForMultipleObjects(EVENT_COUNT, events, FALSE, kWaitMilliseconds);
        if (signalled >= WAIT_OBJECT_0 + EVENT_COUNT) continue;  // time-out or failure
        switch (signalled - WAIT_OBJECT_0) {
            case EVENT_ATTACH:
                ResetEvent(events[EVENT_ATTACH]);
                AttachMediaDatabaseInt();
                break;
            case EVENT_SENDREQUEST:
                ResetEvent(events[EVENT_SENDREQUEST]);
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
                StopSequence();
                currentWorker = NULL;
                return 0;
        }
    }
}

void DeviceSearch::ServeSendRequest() {
    RequestResponse* head = FrontRequest(false);
    if (head == NULL) {
        RegisterForMessages();
        return;
    }
    if (head->sendCount != 0) return;  // its reply is awaited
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
    RequestResponse* head = FrontRequest(false);
    if (head == NULL || head->sendCount == 0) return;
    // Only a head whose reply has come is judged. A new search withdraws the requests it
    // clears, but one of them may have been answered already: its signal is then still set
    // and must not pass for the reply of the request sent since. The replying thread frees
    // the request's client copy after storing the reply.
    if (head->client.load(std::memory_order_acquire) != NULL) return;
    RequestResponse* request = FrontRequest(true);
    bool retry = false;
    if (CheckReplyStatus(request, &retry)) {
        ProcessReply(request);
        NotifyAll();
        request->Release();
        SetEvent(events[EVENT_SENDREQUEST]);
    } else if (retry) {
        Log("thread", "Resending request [%d][0x%8.8X]", request->header.number,
            static_cast<unsigned>(request->header.opcode));
        SendRequest(request);
        PushFrontRequest(request);
    } else {
        Log("thread", "Retries exceeded for request [%d][0x%8.8X]", request->header.number,
            static_cast<unsigned>(request->header.opcode));
        request->Release();
    }
}

void DeviceSearch::StopSequence() {
    Log("thread", "EVENT_STOPTHREAD Signalled");
    ClearRequests();
    ClearTracks();
    Log("thread", "Unregistering callback 0x%s", ObjectAddress(this).c_str());
    client->unregisterCallback(NULL, this);
    SetEvent(stoppedEvent);
}

Status DeviceSearch::GetStatus() {
    // The worker alone writes the state, so its own thread (a host callback reading the
    // database) reads it without the lock: it may be holding locks that rank after stateLock.
    if (currentWorker == this) return state;
    ScopedLock lock(&stateLock);
    return state;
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

void DeviceSearch::QueueRequest(RequestResponse* request) {
    ScopedLock lock(&queueLock);
    if (!queuedRequests.insert(request).second) return;
    request->sendCount = 0;
    request->AddRef();
    requests.push_back(request);
    MeterRequestQueued(requests.size());
    SetEvent(events[EVENT_SENDREQUEST]);
}

RequestResponse* DeviceSearch::FrontRequest(bool take) {
    ScopedLock lock(&queueLock);
    if (requests.empty()) return NULL;
    RequestResponse* head = requests.front();
    if (take) {
        requests.pop_front();
        queuedRequests.erase(head);
    }
    return head;
}

void DeviceSearch::PushFrontRequest(RequestResponse* request) {
    ScopedLock lock(&queueLock);
    requests.push_front(request);
    queuedRequests.insert(request);
}

void DeviceSearch::ClearRequests() {
    ScopedLock lock(&queueLock);
    while (!requests.empty()) {
        RequestResponse* request = requests.front();
        requests.pop_front();
        queuedRequests.erase(request);
        // The context of a pending reply is the request's Callback part (see Transmit).
        if (request->sendCount != 0) {
            client->unregisterCallback(NULL, static_cast<Callback*>(request));
        }
        request->Release();
    }
}

void DeviceSearch::ClearTracks() {
    ScopedLock lock(&trackLock);
    tracksKnown = 0;
    partitionsRequested = 0;
    partitionsAnswered = 0;
    tracksLoaded = 0;
    // Dropping the list's reference rather than deleting: a track whose request the worker is
    // judging right now (a failure that restarts the search) stays alive until that reference
    // is released too.
    trackIndex.clear();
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
