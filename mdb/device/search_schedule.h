// SearchSchedule: when the worker of one device database searches.
//
// It holds the pause before the first request of a search after a dropped connection, and the
// search after a failure: its back-off step, the jitter of each wait, and whether the step has
// had its search (one per step: the one due at its end, or one the link's return began early).
// It also knows whether the running search was answered and whether it failed, which ends the
// back-off once every request has ended well. Due times are read off the worker clock
// (worker_clock.h) and compared across a wrap of the tick count.
//
// Threading: the worker thread only (SetState's part under the worker's stateLock).
#ifndef VELTO_MDB_DEVICE_SEARCH_SCHEDULE_H
#define VELTO_MDB_DEVICE_SEARCH_SCHEDULE_H

#include "platform/platform.h"

namespace velto {
namespace mdb {

class SearchSchedule {
public:
    // The back-off of the searches that follow a failure: the first step 1 s, each further one
    // twice the one before, at most 60 s; each wait is drawn from the upper half of its step
    // (backoff_jitter.h). A search that ends without a failure brings the step back to 1 s.
    static const DWORD kRetryDelayFirst = 1000;
    static const DWORD kRetryDelayMost = 60000;

    // What a retry's due time brings at `now`.
    enum RetryDue {
        kRetryNotDue,   // nothing: none is scheduled, or its time has not come
        kRetrySearch,   // the search after the failure begins now; the retry is taken
        kRetryNextStep  // the step had its search early: the next step is scheduled, no search
    };

    SearchSchedule();

    // A search begins: no retry stands, and it has neither failed nor been answered yet. The
    // back-off step and the due time of the retry it replaces are kept (see SearchedEarly).
    void SearchBegun();

    // The first request waits `pause` milliseconds from now before it is queued.
    void PauseFirstRequest(DWORD pause);
    // The pause ends without its request (the search's requests are cleared).
    void CancelPause() { firstRequestPaused = false; }
    bool FirstRequestPaused() const { return firstRequestPaused; }
    // True once, when the pause has ended at `now`: the first request is to be queued.
    bool TakeEndedPause(DWORD now);

    // A failure was reported: the running search has failed, and a new one is scheduled at the
    // current step unless one stands already (ScheduleRetry).
    bool NoteFailure(DWORD* wait);
    // A new search at the current back-off step, unless one is scheduled already; the step
    // doubles (at most kRetryDelayMost). True when it scheduled one, with *wait its wait.
    bool ScheduleRetry(DWORD* wait);
    // Whether a retry stands, and whether its step has had its search.
    bool BackingOff() const { return retryScheduled; }
    bool StepHadItsSearch() const { return retryScheduled && retryStepSearched; }
    // A search begun during the back-off (after SearchBegun): the step keeps its end, and at
    // that end no further search comes, only the next step.
    void SearchedEarly();
    // The retry at `now`; for kRetryNextStep, *wait is the next step's wait.
    RetryDue TakeDueRetry(DWORD now, DWORD* wait);

    // A good reply came for the running search.
    void NoteAnswered() { searchAnswered = true; }
    // Every request has ended: a search that was answered, saw no failure and has no first
    // request waiting (`searchRequestPending`, the paused one included) ends the back-off.
    void NoteRequestsEnded(bool searchRequestPending);

    // How long the loop may wait at `now`, at most `most`, before the pause or the retry ends.
    DWORD WaitTime(DWORD now, DWORD most) const;

private:
    // The first request waits for firstRequestDue.
    bool firstRequestPaused;
    DWORD firstRequestDue;
    // A search is due at retryDue (set by a failure); retryDelay is the step of the next one.
    // retryStepSearched: the link's return began the search of the pending step early; the step
    // then ends at retryDue without another.
    bool retryScheduled;
    bool retryStepSearched;
    DWORD retryDue;
    DWORD retryDelay;
    // Since the running search began: a failure was reported; a good reply came.
    bool searchFailed;
    bool searchAnswered;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_SEARCH_SCHEDULE_H
