/* sample-host-c: the smallest host of veltomdb's C interface. It watches one device for a
 * while, prints the device database's state as it changes and every track that changed, then
 * prints the cache and ends.
 *
 *   sample-host-c [ADDRESS [HARDWARE_VERSION [SECONDS]]]
 *
 * ADDRESS defaults to 127.0.0.1:7701, where velto-sim listens unless told otherwise; the
 * hardware version (0 by default: a partition device) tells the library the device's kind.
 * Exit status: 0 when the device database became ready, 1 when it did not. */
#include <stdio.h>
#include <stdlib.h>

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

/* Called on the library's worker thread, holding the cache lock: print and return. */
static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb* database, int status) {
    int* last = (int*)user;
    (void)database;
    if (status != *last) printf("status: %s\n", StatusName(status));
    *last = status;
}

static int VELTOMDB_CALL OnTrack(void* user, VeltoMdb* database, const VeltoMdbTrackInfo* track) {
    (void)user;
    (void)database;
    printf("track %u \"%s\": %s, %u recordings, %u events\n", track->number, track->nameUtf8,
           StatusName(track->status), track->recordingCount, track->eventCount);
    return 1; /* taken in: the library clears the track's change marks */
}

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : "127.0.0.1:7701";
    unsigned int hardwareVersion = argc > 2 ? (unsigned int)strtoul(argv[2], NULL, 0) : 0;
    int seconds = argc > 3 ? atoi(argv[3]) : 10;
    int last = -1, status = 0, all = -1, i;
    unsigned int cached = 0, ready = 0;
    VeltoMdbCallbacks callbacks;
    VeltoMdbFailure failure;
    VeltoMdb* database = NULL;

    printf("veltomdb %s (headers %s)\n", VeltoMdbGetLibraryVersion(), VELTOMDB_VERSION);
    callbacks.on_status = OnStatus;
    callbacks.on_track = OnTrack;
    callbacks.user = &last;
    if (VeltoMdbCreate(address, hardwareVersion, &callbacks, &database) != VELTOMDB_OK) return 1;
    VeltoMdbAttach(database, 1, &all, 1);
    for (i = 0; i < seconds; ++i) PauseOneSecond();

    VeltoMdbGetStatus(database, &status);
    VeltoMdbGetTrackCounts(database, &cached, &ready);
    printf("finally: %s, %u tracks cached, %u ready\n", StatusName(status), cached, ready);
    if (VeltoMdbGetFailure(database, &failure) == VELTOMDB_OK && failure.code != 0) {
        printf("failure: %s\n", failure.text);
    }
    VeltoMdbDestroy(database);
    return status == VELTOMDB_STATUS_READY ? 0 : 1;
}
