/* A signal for the C host's main thread, raised by the library's callbacks: the main thread
 * waits on it with a bound instead of sleeping. Plain C; the one platform difference of the
 * host test. */
#ifndef VELTO_TESTS_C_API_HOST_WAIT_H
#define VELTO_TESTS_C_API_HOST_WAIT_H

#if defined(_WIN32)
#include <windows.h>

typedef struct HostSignal {
    HANDLE event;
} HostSignal;

static void HostSignalInit(HostSignal* s) { s->event = CreateEventA(NULL, FALSE, FALSE, NULL); }
static void HostSignalRaise(HostSignal* s) { SetEvent(s->event); }
static void HostSignalWait(HostSignal* s, unsigned int milliseconds) {
    WaitForSingleObject(s->event, milliseconds);
}
static void HostSignalDestroy(HostSignal* s) { CloseHandle(s->event); }
#else
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200112L /* clock_gettime under -std=c99 */
#endif
#include <errno.h>
#include <pthread.h>
#include <time.h>

typedef struct HostSignal {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int raised;
} HostSignal;

static void HostSignalInit(HostSignal* s) {
    pthread_mutex_init(&s->mutex, NULL);
    pthread_cond_init(&s->cond, NULL);
    s->raised = 0;
}
static void HostSignalRaise(HostSignal* s) {
    pthread_mutex_lock(&s->mutex);
    s->raised = 1;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
}
/* Returns when raised (and lowers it) or when the time is up. */
static void HostSignalWait(HostSignal* s, unsigned int milliseconds) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s->mutex);
    while (!s->raised) {
        if (pthread_cond_timedwait(&s->cond, &s->mutex, &until) == ETIMEDOUT) break;
    }
    s->raised = 0;
    pthread_mutex_unlock(&s->mutex);
}
static void HostSignalDestroy(HostSignal* s) {
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
}
#endif

#endif /* VELTO_TESTS_C_API_HOST_WAIT_H */
