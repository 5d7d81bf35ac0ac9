// DeviceSearch: the worker of one device database.
//
// One thread does all of the device database's work: it starts and restarts the search for the
// device's tracks, sends the queued requests one at a time, judges each reply and retries the
// failed ones, decodes good replies, keeps the state and tells every attached media database,
// attaches media databases and decodes device messages. Other threads only queue work and signal
// one of the five events.
//
// Threading: GetStatus, GetTracks and AttachMediaDatabase are called on host threads; Receive
// (inherited) on the protocol client's threads; everything else on the worker thread only.
// Lock order: stateLock before queueLock, trackLock and an attachment's lock; attachLock before
// an attachment's lock before trackLock.
#ifndef VELTO_MDB_DEVICE_DEVICE_SEARCH_H
#define VELTO_MDB_DEVICE_DEVICE_SEARCH_H

#include <list>
#include <unordered_map>
#include <unordered_set>

#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "framework/lock.h"
#include "framework/message_handler.h"
#include "framework/request_response.h"
#include "framework/velto_client.h"
#include "mdb/device/device_kind.h"
#include "mdb/device/failure_record.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

class DeviceTrack;
class MediaDatabase;
class MediaDatabaseAttachment;
class Recording;
namespace nvr {
class Timeline;
}

class DeviceSearch : public MessageHandler {
public:
    // Indexes of the wake-up events; the lowest signalled index is served first.
    enum {
        EVENT_ATTACH = 0,
        EVENT_SENDREQUEST = 1,
        EVENT_REPLY = 2,
        EVENT_MESSAGE = 3,
        EVENT_STOPTHREAD = 4,
        EVENT_COUNT = 5,
    };

    // Starts the worker thread, whose first act is a search. `client` is not owned.
    DeviceSearch(VeltoClient* client, DeviceKind kind);
    // Stops the thread and waits for it without a time limit.
    ~DeviceSearch() override;

    // Host threads; also the worker's, from inside a host callback.
    Status GetStatus();
    int GetTracks(Track* out);
    int GetTracks(Track* out, unsigned int capacity);
    MediaDatabaseAttachment* AttachMediaDatabase(MediaDatabase* database);

    // Worker thread (FindTrack also from the decoders' callers, under trackLock).
    DeviceTrack* FindTrack(unsigned int number);
    void QueueRequest(RequestResponse* request);
    void SetState(Status newState);
    void Log(const char* functionName, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    DeviceKind Kind() const { return kind; }
    // Worker thread only: the state without the state lock (the worker alone writes it).
    Status WorkerState() const { return state; }
    HANDLE ReplyEvent() const { return events[EVENT_REPLY]; }

    // Attachments and device messages.
    void AttachMediaDatabaseInt();
    void NotifyAll();
    void UpdateAll(DeviceTrack* track, int mode);
    void RegisterForMessages();
    void ProcessMessage();

    // Reply decoding.
    void ProcessReply(RequestResponse* reply);
    void ProcessReplyPartitionList(RequestResponse* reply);
    void ProcessReplyPartition(RequestResponse* reply);
    void ProcessReplyTrackList(RequestResponse* reply);
    void ProcessReplyQuery(RequestResponse* reply);
    void ProcessReplyFileInfo(RequestResponse* reply);
    void ProcessReplyTimeline(RequestResponse* reply);
    void ProcessReplyGetEvents(RequestResponse* reply);
    bool OnContentModified(ULONG number, Recording& recording);
    bool AddDeviceTrack(DeviceTrack* track);
    // Whether a record of track `number` in a list reply may become a device track: not when
    // the search has a track of that number already, nor beyond kDeviceTrackLimit tracks.
    bool TakesNewTrack(ULONG number);
    // Logs, once per reply, how many track records TakesNewTrack turned away.
    void LogIgnoredTracks(const char* functionName, DWORD ignored);

    // The most device tracks one search keeps: the 16-bit track numbers of partition and
    // track-list devices. Each track costs memory in every cache, so a list reply of a few
    // megabytes must not make millions of them.
    static const DWORD kDeviceTrackLimit = 65536;

    // Judges a stored reply; false when it failed, with *retry telling whether to send again.
    bool CheckReplyStatus(RequestResponse* request, bool* retry);
    // Why the last failed reply failed; any thread.
    FailureRecord& Failures() { return failures; }

private:
    static DWORD WINAPI ThreadMain(LPVOID parameter);
    DWORD Run();
    void ServeSendRequest();
    void ServeReply();
    void SendRequest(RequestResponse* request);
    void StopSequence();

    void InitializeSearch(Status initialState);
    void SendFirstRequest();
    RequestResponse* FrontRequest(bool take);
    void PushFrontRequest(RequestResponse* request);
    void ClearRequests();
    void ClearTracks();
    void ProcessRecorderChange(Response* message);
    // Asks for the events of a recorder track between `from` and `to`, as an update.
    void QueueNoticeEvents(nvr::Timeline* track, DateTime& from, DateTime& to);
    void RestartSearch();
    // Sets StatusSearching for a reply that starts the decoding of a track list; false when
    // that began a new search, whose own reply is to be decoded instead.
    bool EnterSearchingState();
    void ProcessReload(const Response* message);

    DWORD lastSearchTick;
    VeltoClient* client;
    DeviceKind kind;
    Lock stateLock;
    Status state;  // guarded by stateLock
    HANDLE threadHandle;
    HANDLE stoppedEvent;
    Lock queueLock;
    HANDLE events[EVENT_COUNT];
    Lock trackLock;
    std::list<DeviceTrack*> deviceTracks;  // guarded by trackLock, owned
    // The first track of each number in deviceTracks, so that a lookup costs the same for a
    // device of forty thousand tracks as for one of four. Guarded by trackLock.
    std::unordered_map<unsigned int, DeviceTrack*> trackIndex;
    DWORD tracksKnown;  // the four counters: guarded by trackLock
    DWORD partitionsRequested;
    DWORD partitionsAnswered;
    DWORD tracksLoaded;
    std::list<RequestResponse*> requests;  // guarded by queueLock; each holds one reference
    // The members of requests, for the duplicate check of QueueRequest. Guarded by queueLock.
    std::unordered_set<RequestResponse*> queuedRequests;
    Lock attachLock;
    std::list<MediaDatabaseAttachment*> attachments;         // worker thread only
    std::list<MediaDatabaseAttachment*> pendingAttachments;  // guarded by attachLock
    bool connectionDropped;
    // The running search was started by a failure in StatusDisconnected or StatusError and has
    // not been replaced since: its own failure starts no further search. Otherwise a device or
    // a link that fails at once would restart searches without end.
    bool searchStartedInFailure;
    FailureRecord failures;  // written by CheckReplyStatus, read by hosts
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_DEVICE_SEARCH_H
