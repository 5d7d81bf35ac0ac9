/* sample-host-c: the smallest host of veltomdb's C interface. It watches one device for a
 * while, prints the device database's state as it changes, why it is not ready, every track
 * that changed and when every wanted track is complete, then prints the cache's counts and
 * ends.
 *
 *   sample-host-c [ADDRESS] [--kind KIND | --hw WORD] [--timeout SECONDS] [--until-complete]
 *                 [--log]
 *
 * ADDRESS defaults to 127.0.0.1:7701, where velto-sim listens unless told otherwise. The
 * device's kind comes from its hardware version word: --kind names it (partition, the default,
 * tracklist or recorder), --hw gives the word itself. Exit status: 0 when the device database
 * became ready, 1 when it did not, 2 for a wrong command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velto/veltomdb_c.h>

#if defined(_WIN32)
#include <windows.h>
static void PauseOneSecond(void) { Sleep(1000); }
#else
#include <unistd.h>
static void PauseOneSecond(void) { sleep(1); }
#endif

static const char* StatusName(int status) {
    static const char* const names[] = {"disconnected", "searching", "ready", "loading",
                                        "no access",    "complete",  "error"};
    return status >= 0 && status <= 6 ? names[status] : "unknown";
}

static const char* FailureName(int code) {
    static const char* const names[] = {"none",
                                        "address invalid",
                                        "host not found",
                                        "connection refused",
                                        "unreachable",
                                        "login refused",
                                        "device error",
                                        "retries exceeded",
                                        "wrong device kind",
                                        "connection lost",
                                        "out of memory",
                                        "client error"};
    return code >= 0 && code <= 11 ? names[code] : "unknown";
}

/* Called on the library's worker thread, holding the cache lock: print and return. */
static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb* database, int status) {
    int* last = (int*)user;
    (void)database;
    /* The state is reported after every reply; print the changes only. */
    if (status != *last) printf("status: %s\n", StatusName(status));
    *last = status;
    fflush(stdout);
}

static int VELTOMDB_CALL OnTrack(void* user, VeltoMdb* database, const VeltoMdbTrackInfo* track) {
    (void)user;
    (void)database;
    printf("track %u \"%s\": %s, %u recordings, %u events\n", track->number, track->nameUtf8,
           StatusName(track->status), track->recordingCount, track->eventCount);
    fflush(stdout);
    return 1; /* taken in: the library clears the track's change marks */
}

static int SameFailure(const VeltoMdbFailure* a, const VeltoMdbFailure* b) {
    if (a->code != b->code) return 0;
    return a->code == VELTOMDB_FAILURE_NONE ||
           (a->opcode == b->opcode && a->detail == b->detail && strcmp(a->text, b->text) == 0);
}

/* Prints why the device database is not ready, when the reason differs from the one printed
 * last (*shown): once per change, not at every repeated state. */
static void ShowFailureIfChanged(VeltoMdb* database, VeltoMdbFailure* shown) {
    VeltoMdbFailure failure;
    memset(&failure, 0, sizeof failure);
    if (VeltoMdbGetFailure(database, &failure) != VELTOMDB_OK || SameFailure(&failure, shown)) {
        return;
    }
    *shown = failure;
    if (failure.code == VELTOMDB_FAILURE_NONE) return;
    printf("failure: %s: %s", FailureName(failure.code), failure.text);
    /* The request it is tied to, and the detail where the code gives it a meaning: the device's
     * error code, the number of sends, the protocol client's error code. */
    if (failure.opcode != 0) {
        printf(" (request 0x%08X", failure.opcode);
        if (failure.detail != 0 && (failure.code == VELTOMDB_FAILURE_DEVICE_ERROR ||
                                    failure.code == VELTOMDB_FAILURE_WRONG_DEVICE_KIND ||
                                    failure.code == VELTOMDB_FAILURE_RETRIES_EXCEEDED ||
                                    failure.code == VELTOMDB_FAILURE_CLIENT_ERROR)) {
            printf(", detail %u", failure.detail);
        }
        printf(")");
    }
    printf("\n");
    fflush(stdout);
}

/* Whether every track this host wants is complete: the database is ready and every cached
 * track has its recordings loaded. The sample attaches with a filter (-1: every track), so the
 * complete count equals the cached count exactly then; neither reader copies a track. */
static int EveryWantedTrackComplete(VeltoMdb* database) {
    unsigned int cached = 0, complete = 0;
    int status = 0;
    return VeltoMdbGetStatus(database, &status) == VELTOMDB_OK && status == VELTOMDB_STATUS_READY &&
           VeltoMdbGetTrackCounts(database, &cached, NULL) == VELTOMDB_OK &&
           VeltoMdbGetCompleteCount(database, &complete) == VELTOMDB_OK && complete == cached;
}

/* The hardware version word of a device kind; 0 for an unknown name. */
static int KindWord(const char* kind, unsigned int* word) {
    if (strcmp(kind, "partition") == 0) {
        *word = 0;
    } else if (strcmp(kind, "tracklist") == 0) {
        *word = 0xF000FC00u; /* top four bits 15 with 0xFC in bits 15..8 */
    } else if (strcmp(kind, "recorder") == 0) {
        *word = 0x10000000u; /* top four bits 1 */
    } else {
        return 0;
    }
    return 1;
}

static int Usage(FILE* to) {
    fprintf(to,
            "usage: sample-host-c [ADDRESS] [--kind KIND | --hw WORD] [--timeout SECONDS]\n"
            "                     [--until-complete] [--log]\n"
            "  ADDRESS           [user[:password]@]host[:port], default 127.0.0.1:7701\n"
            "  --kind            partition (default), tracklist or recorder\n"
            "  --hw              the device's hardware version word, such as 0x10000000\n"
            "  --timeout         how long to watch, 1 to 86400 seconds, default 10\n"
            "  --until-complete  end once every wanted track is complete\n"
            "  --log             the library's log lines to standard error\n");
    return to == stdout ? 0 : 2;
}

int main(int argc, char** argv) {
    const char* address = "127.0.0.1:7701";
    unsigned int hardwareVersion = 0;
    long seconds = 10, second;
    int untilComplete = 0, last = -1, status = 0, all = -1, ready = 0, complete = 0, i;
    unsigned int cached = 0, readyTracks = 0;
    VeltoMdbCallbacks callbacks;
    VeltoMdbFailure shown;
    VeltoMdb* database = NULL;

    for (i = 1; i < argc; ++i) {
        char* end = NULL;
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            seconds = strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > 86400) return Usage(stderr);
        } else if (strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
            if (!KindWord(argv[++i], &hardwareVersion)) return Usage(stderr);
        } else if (strcmp(argv[i], "--hw") == 0 && i + 1 < argc) {
            const char* text = argv[++i];
            unsigned long word = strtoul(text, &end, 0);
            if (text[0] < '0' || text[0] > '9' || *end != '\0' || word > 0xFFFFFFFFul) {
                return Usage(stderr);
            }
            hardwareVersion = (unsigned int)word;
        } else if (strcmp(argv[i], "--until-complete") == 0) {
            untilComplete = 1;
        } else if (strcmp(argv[i], "--log") == 0) {
            VeltoLogToStandardError(1);
        } else if (strcmp(argv[i], "--help") == 0) {
            return Usage(stdout);
        } else if (argv[i][0] == '-') {
            return Usage(stderr);
        } else {
            address = argv[i];
        }
    }
    printf("veltomdb %s (headers %s)\n", VeltoMdbGetLibraryVersion(), VELTOMDB_VERSION);
    fflush(stdout);

    memset(&callbacks, 0, sizeof callbacks);
    callbacks.on_status = OnStatus;
    callbacks.on_track = OnTrack;
    callbacks.user = &last; /* touched by the worker thread alone */
    if (VeltoMdbCreate(address, hardwareVersion, &callbacks, &database) != VELTOMDB_OK) return 1;
    VeltoMdbAttach(database, 1, &all, 1);

    /* Once a second: why the device is not ready, and whether the wanted tracks are in. */
    memset(&shown, 0, sizeof shown);
    for (second = 0; second < seconds; ++second) {
        int nowComplete;
        PauseOneSecond();
        VeltoMdbGetStatus(database, &status);
        ready = ready || status == VELTOMDB_STATUS_READY;
        ShowFailureIfChanged(database, &shown);
        nowComplete = EveryWantedTrackComplete(database);
        if (nowComplete && !complete) {
            printf("every wanted track is complete\n");
            fflush(stdout);
        }
        complete = nowComplete;
        /* A device that refused the address or the login does not change its mind. */
        if ((complete && untilComplete) || status == VELTOMDB_STATUS_NO_ACCESS) break;
    }

    VeltoMdbGetStatus(database, &status);
    VeltoMdbGetTrackCounts(database, &cached, &readyTracks);
    printf("finally: %s, %u tracks cached, %u ready\n", StatusName(status), cached, readyTracks);
    VeltoMdbDestroy(database);
    return ready || status == VELTOMDB_STATUS_READY ? 0 : 1;
}
