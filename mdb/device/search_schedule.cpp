#include "mdb/device/search_schedule.h"

#include <algorithm>

#include "mdb/device/worker_clock.h"
#include "platform/velto/backoff_jitter.h"

namespace velto {
namespace mdb {

namespace {

// Whether `now` has reached `due`, across a wrap of the tick count.
bool TickReached(DWORD now, DWORD due) { return static_cast<LONG>(now - due) >= 0; }

// Milliseconds from `now` to `due`; 0 once it has been reached.
DWORD TicksUntil(DWORD now, DWORD due) { return TickReached(now, due) ? 0 : due - now; }

}  // namespace

SearchSchedule::SearchSchedule()
    : firstRequestPaused(false),
      firstRequestDue(0),
      retryScheduled(false),
      retryStepSearched(false),
      retryDue(0),
      retryDelay(kRetryDelayFirst),
      searchFailed(false),
      searchAnswered(false) {}

void SearchSchedule::SearchBegun() {
    retryScheduled = false;
    searchFailed = false;
    searchAnswered = false;
}

void SearchSchedule::PauseFirstRequest(DWORD pause) {
    firstRequestPaused = true;
    firstRequestDue = WorkerTicks() + pause;
}

bool SearchSchedule::TakeEndedPause(DWORD now) {
    if (!firstRequestPaused || !TickReached(now, firstRequestDue)) return false;
    firstRequestPaused = false;
    return true;
}

bool SearchSchedule::NoteFailure(DWORD* wait) {
    searchFailed = true;
    return ScheduleRetry(wait);
}

bool SearchSchedule::ScheduleRetry(DWORD* wait) {
    if (retryScheduled) return false;
    retryScheduled = true;
    retryStepSearched = false;
    // Drawn from the upper half of the step, so that the devices of a fleet that failed together
    // do not all search again in the same instant.
    *wait = client::JitteredWait(retryDelay);
    retryDue = WorkerTicks() + *wait;
    retryDelay = retryDelay >= kRetryDelayMost / 2 ? kRetryDelayMost : retryDelay * 2;
    return true;
}

void SearchSchedule::SearchedEarly() {
    retryScheduled = true;
    retryStepSearched = true;
}

SearchSchedule::RetryDue SearchSchedule::TakeDueRetry(DWORD now, DWORD* wait) {
    if (!retryScheduled || !TickReached(now, retryDue)) return kRetryNotDue;
    retryScheduled = false;
    if (retryStepSearched) {
        // The link's return began this step's search already: the next step begins, with no
        // search of its own now.
        ScheduleRetry(wait);
        return kRetryNextStep;
    }
    return kRetrySearch;
}

void SearchSchedule::NoteRequestsEnded(bool searchRequestPending) {
    if (searchAnswered && !searchFailed && !firstRequestPaused && !searchRequestPending) {
        retryDelay = kRetryDelayFirst;
        retryScheduled = false;
    }
}

DWORD SearchSchedule::WaitTime(DWORD now, DWORD most) const {
    DWORD wait = most;
    if (firstRequestPaused) wait = std::min(wait, TicksUntil(now, firstRequestDue));
    if (retryScheduled) wait = std::min(wait, TicksUntil(now, retryDue));
    return wait;
}

}  // namespace mdb
}  // namespace velto
