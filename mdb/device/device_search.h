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
// Lock order: stateLock before the request queue's lock and trackLock; an attachment's lock before
// trackLock. The worker calls into the host holding only that database's attachment lock: never
// stateLock, attachLock or trackLock, which host threads and callbacks of other devices take.
#ifndef VELTO_MDB_DEVICE_DEVICE_SEARCH_H
#define VELTO_MDB_DEVICE_DEVICE_SEARCH_H

#include <atomic>
#include <list>
#include <unordered_map>
#include <vector>

#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "framework/lock.h"
#include "framework/message_handler.h"
#include "framework/request_response.h"
#include "framework/velto_client.h"
#include "mdb/device/carried_identifiers.h"
#include "mdb/device/device_kind.h"
#include "mdb/device/failure_record.h"
#include "mdb/device/request_queue.h"
#include "mdb/device/search_schedule.h"
#include "mdb/merge_mode.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

class DeviceDatabase;
class DeviceTrack;
class MediaDatabase;
class MediaDatabaseAttachment;
class Recording;
namespace nvr {
class Timeline;
}

class DirectWorkerAccess;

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

    // Starts the worker thread, whose first act is a search. `client` is not owned. When an
    // event or the thread cannot be created the database stays in StatusError, with a log line,
    // and does nothing else. Without `startThread` no thread runs: fuzz targets drive the
    // worker's steps on their own thread (through DirectWorkerAccess) and the destructor clears
    // what they left.
    DeviceSearch(VeltoClient* client, DeviceKind kind, bool startThread = true);
    // Stops the thread and waits for it without a time limit; the worker never blocks long. On
    // the worker's own thread (see HandOverDestruction) the stop is done already.
    ~DeviceSearch() override;

    // The last release of `owner`, the device database this is the worker of, on a worker
    // thread of the library (a host callback of this device or of another one destroys the
    // last database of the address): tells the worker to stop and returns true at once; the
    // worker destroys `owner` on its own thread once its stop sequence has run. False on any
    // other thread, and when no worker thread runs: the caller destroys `owner` itself.
    bool HandOverDestruction(DeviceDatabase* owner);

    // Host threads; also the worker's, from inside a host callback. None of them waits for
    // the worker: the state is read without a lock, trackLock is never held across a call
    // into the host, and attachLock only to change the pending list.
    Status GetStatus();
    int GetTracks(Track* out);
    int GetTracks(Track* out, unsigned int capacity);
    // Queues an attachment for the worker, with a reference for the pending list.
    void AttachMediaDatabase(MediaDatabaseAttachment* attachment);

    // Worker thread (FindTrack also from the decoders' callers, under trackLock).
    DeviceTrack* FindTrack(unsigned int number);
    // Appends a request to the queue; false when the queue holds kRequestQueueLimit requests
    // already: the request is then dropped (destroyed unless someone else holds it), and the
    // next pass reports StatusError, which searches again after the back-off. When the queue's
    // bookkeeping cannot be allocated the request is dropped too, and std::bad_alloc goes on to
    // the worker's loop, which reports StatusError (RequestQueue::Push).
    bool QueueRequest(RequestResponse* request) { return requestQueue.Push(request); }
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

    // The most device tracks one search keeps: the 16-bit track numbers of partition and
    // track-list devices. Each track costs memory in every cache, so a list reply of a few
    // megabytes must not make millions of them.
    static const DWORD kDeviceTrackLimit = 65536;
    // The most requests the queue holds at once (RequestQueue::kLimit).
    static const DWORD kRequestQueueLimit = RequestQueue::kLimit;
    // Tests: a lower bound for the queue, so that it is reached with a few requests.
    void LimitRequestQueue(DWORD limit) { requestQueue.Limit(limit); }

    // Why the last failed reply failed; any thread.
    FailureRecord& Failures() { return failures; }

private:
    friend class DirectWorkerAccess;
    // Everything below runs on the worker thread only.

    // Attachments and device messages.
    void AttachMediaDatabaseInt();
    // Fills the cache of one attachment that was pending and tells it the state.
    void ServeAttachment(MediaDatabaseAttachment* attachment);
    void NotifyAll();
    void UpdateAll(DeviceTrack* track, MergeMode mode, MorePages pages = MorePages::kNo);
    // Subscribes to every message the worker handles, once a track has its recordings.
    void RegisterForMessages();
    // Subscribes to the device's change messages before a search's first request goes out,
    // unless the worker is subscribed already: a change announced while the search runs is
    // then heard, and served after the reply that may predate it (asking every track again
    // once subscribed would load each twice).
    void SubscribeToChanges();
    void ProcessMessage();

    // Reply decoding. ProcessReply decodes a good reply; `answersSearch` tells whether it answers
    // the running search's first request: only such a reply may list the device's tracks.
    void ProcessReply(RequestResponse* reply, bool answersSearch);
    void ProcessReplyPartitionList(RequestResponse* reply);
    void ProcessReplyPartition(RequestResponse* reply);
    void ProcessReplyTrackList(RequestResponse* reply);
    void ProcessReplyQuery(RequestResponse* reply);
    void ProcessReplyFileInfo(RequestResponse* reply);
    void ProcessReplyTimeline(RequestResponse* reply);
    void ProcessReplyGetEvents(RequestResponse* reply);
    bool OnContentModified(ULONG number, Recording& recording);
    // The first steps of OnContentModified: merges the changed recording into the device track
    // of that number; the track when its content had come (DeviceTrack::HoldsContent), else
    // null. `changed` tells whether the track changed. The caches are not told.
    DeviceTrack* MergeContentChange(ULONG number, Recording& recording, bool* changed = NULL);
    bool AddDeviceTrack(DeviceTrack* track);
    // Whether a record of track `number` in a list reply may become a device track: not when
    // the search has a track of that number already, nor beyond kDeviceTrackLimit tracks.
    bool TakesNewTrack(ULONG number);
    // Logs, once per reply, how many track records TakesNewTrack turned away.
    void LogIgnoredTracks(const char* functionName, DWORD ignored);

    // Judges a stored reply; false when it failed, with *retry telling whether to send again.
    bool CheckReplyStatus(RequestResponse* request, bool* retry);

    static DWORD WINAPI ThreadMain(LPVOID parameter);
    DWORD Run();
    // One pass of the loop; false once the stop sequence has run.
    bool RunPass();
    // After an exception on the worker: StatusError, which searches again after the back-off.
    void ReportException();
    // Starts what has come due at `now`: the first request after the pause, the report of
    // dropped requests, the search after a failure. True when a search began.
    bool StartDueWork(DWORD now);
    // Logs the wait of a search the schedule has just set after a failure.
    void LogRetry(DWORD wait);
    // A search has begun whose first request is paused, queued or awaits its reply.
    bool SearchPending() const;
    // Judges and decodes the reply of a request taken off the queue; *queued is set once a
    // resent request stands in the queue again.
    void JudgeReply(RequestResponse* request, bool* queued);
    // A request that has left the queue for good: its bookkeeping goes, the worker's reference
    // is dropped, and the next request goes out.
    void FinishRequest(RequestResponse* request);
    // Drops the bookkeeping of a request that has left the queue; true when its track is to be
    // asked again once its reply has been decoded.
    bool ForgetRequest(RequestResponse* request);
    void ServeSendRequest();
    void ServeReply();
    void SendRequest(RequestResponse* request);
    void StopSequence();

    void InitializeSearch(Status initialState);
    void SendFirstRequest();
    void QueueFirstRequest();
    // Clears the running search's requests: the queue, the first request and the reloads.
    void ClearRequests();
    // Drops the device tracks; a search begun again keeps their identifiers for the next one
    // (`keepIdentifiers`), a worker that stops has nobody to keep them for.
    void ClearTracks(bool keepIdentifiers);
    void ProcessRecorderChange(Response* message);
    // One recording changed (0x091D0C30): one file information record, merged into its track
    // at once; the caches hear of a complete track's changes through HoldUpdate.
    void ProcessRecordingChange(Response* message);
    // The recording changes of one drain of the message queue reach the caches once per track,
    // in the order of each track's first change, when the drain ends or before any other
    // message: a burst of N changes of one track costs N merges and one update, not N copies
    // of the track for every host. Worker thread only; empty outside ProcessMessage.
    struct HeldUpdate {
        DeviceTrack* track;  // null once handed over on its own
        // A change that the caches are to receive; a recording that was given zero times; one
        // that was added; one that was moved (a new begin, or zero times).
        bool visible;
        bool zeroed;
        bool added;
        bool moved;
    };
    // The held update of `track`, made if there is none.
    HeldUpdate& HoldUpdate(DeviceTrack* track);
    // Hands the held changes of one track, or of all of them, to the caches.
    void ReleaseHeldUpdate(DeviceTrack* track);
    void ReleaseHeldUpdates();
    // Asks for the events of a recorder track between `from` and `to`, as an update.
    void QueueNoticeEvents(nvr::Timeline* track, DateTime& from, DateTime& to);
    // Serves the change notices that came while a recorder track loaded, once its load has
    // ended: their stretches merged into it, the caches told, their events asked for.
    void ServeDeferredNotice(nvr::Timeline* track);
    void RestartSearch();
    // Sets StatusSearching for a reply that starts the decoding of a track list; false when
    // that began a new search, whose own reply is to be decoded instead.
    bool EnterSearchingState();
    void ProcessReload(const Response* message);
    // Queues a reload of a complete track and notes it as the track's pending reload.
    void ReloadTrack(WORD number);
    // For a change of `track` (of `number`) announced now: true when a request that brings its
    // recordings is queued or awaits its reply. A reply on its way may have been built before
    // the change, so the track is then asked again after that reply, once however many changes
    // come. The number is the message's: the header of a request that awaits its reply belongs
    // to the replying thread.
    bool AskAgainAfterPendingReply(WORD number, DeviceTrack* track);

    DWORD lastSearchTick;
    VeltoClient* client;
    DeviceKind kind;
    Lock stateLock;
    // Written by the worker alone, under stateLock; read by host threads without it.
    std::atomic<Status> state;
    HANDLE threadHandle;
    HANDLE stoppedEvent;
    HANDLE events[EVENT_COUNT];
    Lock trackLock;
    std::list<DeviceTrack*> deviceTracks;  // guarded by trackLock, owned
    DWORD tracksKnown;                     // the four counters: guarded by trackLock
    DWORD partitionsRequested;
    DWORD partitionsAnswered;
    DWORD tracksLoaded;
    // The requests the worker sends one at a time (the head is the outstanding one), their
    // bound and drops, and the wake-up (EVENT_SENDREQUEST, or a flag on the worker's own
    // thread). It holds the queue lock itself.
    RequestQueue requestQueue;
    Lock attachLock;
    std::list<MediaDatabaseAttachment*> attachments;         // worker thread only
    std::list<MediaDatabaseAttachment*> pendingAttachments;  // guarded by attachLock
    bool connectionDropped;
    // The fields below are the worker thread's only, unless noted.
    // The first track of each number in deviceTracks, so that a lookup costs the same for a
    // device of forty thousand tracks as for one of four. Guarded by trackLock.
    std::unordered_map<unsigned int, DeviceTrack*> trackIndex;
    // When the worker searches: the pause before the first request after a dropped connection,
    // the search after a failure with its back-off, and what the running search has seen.
    SearchSchedule schedule;
    // The running search's first request while it stands in the queue (the queue holds the
    // reference); null once it has been answered or has failed for good.
    RequestResponse* searchRequest;
    // For each track number, the request queued or unanswered that brings the track's
    // recordings: a reload, or the track's own request once a change came while it was sent.
    // One that is queued covers every change announced before it goes out; for one that was
    // sent, `again` asks once more after its reply.
    struct PendingReload {
        RequestResponse* request;
        bool again;
    };
    std::unordered_map<unsigned int, PendingReload> reloadRequests;
    // What the worker is subscribed to: nothing yet, the change messages (from a search's first
    // request on), or every message it handles (once a track has its recordings). Kept until
    // the stop sequence.
    enum Subscription { kNotSubscribed, kChangesSubscribed, kAllSubscribed };
    Subscription subscription;
    // The held updates in the order of their tracks' first change, and where each track's is.
    std::vector<HeldUpdate> heldUpdates;
    std::unordered_map<DeviceTrack*, size_t> heldIndex;
    // Set by HandOverDestruction before it signals the stop: the device database the worker
    // destroys at the end of its stop sequence.
    std::atomic<DeviceDatabase*> destroyWhenStopped;
    // The identifiers the library gave the records of the last search's tracks, kept by
    // ClearTracks and handed to the next search's tracks by AddDeviceTrack. Worker thread only.
    CarriedIdentifiers carriedIdentifiers;
    FailureRecord failures;  // written by CheckReplyStatus, read by hosts
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_DEVICE_SEARCH_H
