/* c_host: a host written in C that uses the C interface alone.
 *
 *   c_host HARDWARE_VERSION EXPECTED_FILE ADDRESS
 *
 * Attaches to the device at ADDRESS for every track, waits until the cache holds exactly what
 * EXPECTED_FILE describes (every track, recording and event, in the form of PrintCache) or
 * until 90 seconds have passed, and checks the interface's error paths on the way. Exit
 * status 0 when everything matched, 1 otherwise. */
/* First: it sets the POSIX feature level before any C library header. */
#include "c_api/host_wait.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velto/veltomdb_c.h>

/* Capacities of the static buffers that PrintCache passes to the library, the second one counted
   per track. */
#define MAX_TRACKS 64
#define MAX_RECORDS 4096
/* Size in bytes of both the dump and the expected text, each with its zero byte: 1048576, so at
   most 1048575 characters. */
#define DUMP_SIZE (1 << 20)

/* Raised by the callbacks and waited on in main, which then reads the cache afresh; that is why
   OnStatus can ignore its arguments. */
static HostSignal signal_;
static int statusCalls;
static int trackCalls;

static void VELTOMDB_CALL OnStatus(void* user, VeltoMdb* database, int status) {
    (void)user;
    (void)database;
    (void)status;
    ++statusCalls;
    HostSignalRaise(&signal_);
}

/* Asks for the counts with null buffers of capacity 0. A track that holds anything answers
   BUFFER_TOO_SMALL, and an empty one leaves both counts at 0; either result wakes main. */
static int VELTOMDB_CALL OnTrack(void* user, VeltoMdb* database, const VeltoMdbTrackInfo* track) {
    unsigned int recordings = 0;
    unsigned int events = 0;
    (void)user;
    ++trackCalls;
    /* A reader from inside the callback: the cache lock is re-entrant. */
    if (VeltoMdbCopyTrack(database, track->number, NULL, NULL, 0, &recordings, NULL, 0, &events) ==
            VELTOMDB_ERROR_BUFFER_TOO_SMALL ||
        (recordings == 0 && events == 0)) {
        HostSignalRaise(&signal_);
    }
    return 1;
}

/* Civil date of a count of days since 1970-01-01. */
static void CivilFromDays(long days, int* year, int* month, int* day) {
    /* Works in eras of 400 years, 146097 days each, with years that start on 1 March so that a
       leap day comes last. Day 10957 becomes 730425 after the shift, which is era 4 and day 146037
       of it, then year 399 of the era and day 306 of that year. That is month 10 counted from
       March, so 1 January, and the year is 399 + 1600 + 1 = 2000. */
    long era;
    unsigned long doe, yoe, doy, mp;
    /* Moves day 0 from 1970-01-01 to 0000-03-01, the start of an era. */
    days += 719468;
    /* C division rounds towards zero, so negative counts are lowered first to round down; day -1
       then falls in era -1 and doe stays within 0 to 146096. */
    era = (days >= 0 ? days : days - 146096) / 146097;
    doe = (unsigned long)(days - era * 146097);
    /* Takes out the leap days before dividing by 365, allowing for the century years without one
       and for the 400th year with one. */
    yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    /* From March on, month lengths repeat in groups of five that add up to 153 days. Results 0 to
       9 are March to December, and 10 and 11 are January and February, which belong to the next
       calendar year. */
    mp = (5 * doy + 2) / 153;
    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = (int)((long)yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

static void FormatTime(VeltoMdbTime time, char* out) {
    /* Counted from 2000-01-01, with the milliseconds held apart: 86461 seconds and 5 milliseconds
       give 2000-01-02T00:01:01.005. That is 23 characters and a zero byte, which the callers'
       32-byte buffers hold. */
    unsigned long seconds = time.seconds;
    int year, month, day;
    /* 10957 days from 1970-01-01 to 2000-01-01. */
    CivilFromDays((long)(seconds / 86400) + 10957, &year, &month, &day);
    seconds %= 86400;
    sprintf(out, "%04d-%02d-%02dT%02lu:%02lu:%02lu.%03u", year, month, day, seconds / 3600,
            seconds / 60 % 60, seconds % 60, time.milliseconds);
}

/* Shared by all tracks: PrintCache fills both arrays again for each track, so one track has to be
   printed before the next is copied. */
static VeltoMdbRecording recordings[MAX_RECORDS];
static VeltoMdbEvent events[MAX_RECORDS];

/* Returns the new length without the zero byte. A text that does not fit is left out whole and the
   length stays as it was, so the dump remains a terminated string. */
static size_t Append(char* dump, size_t used, const char* text) {
    size_t length = strlen(text);
    if (used + length + 1 > DUMP_SIZE) return used;
    memcpy(dump + used, text, length + 1);
    return used + length;
}

/* The whole cache as text: the device's tracks in its order, each with its cached copy. An
 * identifier the library gave (bit 31) is printed as "auto". */
static int PrintCache(VeltoMdb* database, char* dump) {
    static VeltoMdbTrackInfo tracks[MAX_TRACKS];
    unsigned int count = 0, t, i;
    size_t used = 0;
    char line[1200], begin[32], end[32], id[16];
    /* Keeps the dump a valid string even if the next call fails, since main compares or prints it
       afterwards. */
    dump[0] = '\0';
    /* Anything but OK, such as more than MAX_TRACKS tracks, counts as no match yet, and main tries
       again. */
    if (VeltoMdbGetDeviceTracks(database, tracks, MAX_TRACKS, &count) != VELTOMDB_OK) return 0;
    for (t = 0; t < count; ++t) {
        VeltoMdbTrackInfo info;
        unsigned int haveRecordings = 0, haveEvents = 0;
        /* Each track is copied by a call of its own, so the cache may change between two tracks;
           main copes by repeating the whole dump. The heading is printed from info and not from
           tracks[t], so that it belongs to the same copy as the records below it. */
        if (VeltoMdbCopyTrack(database, tracks[t].number, &info, recordings, MAX_RECORDS,
                              &haveRecordings, events, MAX_RECORDS, &haveEvents) != VELTOMDB_OK) {
            return 0;
        }
        sprintf(line, "track %u \"%s\" status %d encoding 0x%X line %u address 0x%08X\n",
                info.number, info.nameUtf8, info.status, info.encoding, info.line, info.address);
        used = Append(dump, used, line);
        for (i = 0; i < haveRecordings; ++i) {
            FormatTime(recordings[i].begin, begin);
            FormatTime(recordings[i].end, end);
            /* An id of 5 prints as 5, while 0x80000005 prints as auto, so the expected file need
               not know the number the library chose. */
            if (recordings[i].id & 0x80000000u) {
                strcpy(id, "auto");
            } else {
                sprintf(id, "%u", recordings[i].id);
            }
            sprintf(line, "  recording %s %s %s encoding 0x%X flags 0x%X utc %d\n", id, begin, end,
                    recordings[i].encoding, recordings[i].flags, recordings[i].utcOffset);
            used = Append(dump, used, line);
        }
        for (i = 0; i < haveEvents; ++i) {
            FormatTime(events[i].begin, begin);
            FormatTime(events[i].end, end);
            if (events[i].id & 0x80000000u) {
                strcpy(id, "auto");
            } else {
                sprintf(id, "%u", events[i].id);
            }
            sprintf(line, "  event %s type %u %s %s\n", id, events[i].type, begin, end);
            used = Append(dump, used, line);
        }
    }
    return 1;
}

/* Returns a buffer that the caller frees, or NULL if the file cannot be opened. Bytes past
   DUMP_SIZE - 1 are not read. */
static char* ReadText(const char* path) {
    FILE* file = fopen(path, "rb");
    char* text;
    size_t length, kept = 0, i;
    if (file == NULL) return NULL;
    text = (char*)calloc(DUMP_SIZE, 1);
    length = fread(text, 1, DUMP_SIZE - 1, file);
    fclose(file);
    for (i = 0; i < length; ++i) {
        /* Drops carriage returns, so that a file with CRLF line ends equals the dump, which uses a
           bare newline. Compacting in place works because kept never passes i. */
        if (text[i] != '\r') text[kept++] = text[i];
    }
    text[kept] = '\0';
    return text;
}

static int failures;

/* Counts a failure and goes on, so that one run reports every check that fails; main turns the
   count into the exit status. */
static void Check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c_host: FAILED: %s\n", what);
        ++failures;
    }
}

static VeltoMdbRecording inRange[MAX_RECORDS];
static VeltoMdbEvent eventsInRange[MAX_RECORDS];

static int SameRecording(const VeltoMdbRecording* a, const VeltoMdbRecording* b) {
    return a->id == b->id && a->begin.seconds == b->begin.seconds &&
           a->begin.milliseconds == b->begin.milliseconds && a->end.seconds == b->end.seconds &&
           a->end.milliseconds == b->end.milliseconds;
}

/* The time queries of every cached track against its full copy, which PrintCache has matched
 * with the expected content: all of its span holds every record in the copy's order (the
 * device's, which is by begin), nothing lies before it, a buffer of one gets the first and the
 * count, the first recording covers its begin, and gaps and recorded time add up to the span. */
static void CheckTimeQueries(VeltoMdb* database) {
    static VeltoMdbTrackInfo tracks[MAX_TRACKS];
    unsigned int count = 0, t, i;
    if (VeltoMdbGetDeviceTracks(database, tracks, MAX_TRACKS, &count) != VELTOMDB_OK) {
        Check(0, "device tracks for the time queries");
        return;
    }
    for (t = 0; t < count; ++t) {
        unsigned int haveRecordings = 0, haveEvents = 0, found = 0, gapCount = 0;
        VeltoMdbTime from, to, zero, recorded;
        VeltoMdbRecordingsAt at;
        VeltoMdbSpan gaps[64];
        double share = 0, covered;
        if (VeltoMdbCopyTrack(database, tracks[t].number, NULL, recordings, MAX_RECORDS,
                              &haveRecordings, events, MAX_RECORDS, &haveEvents) != VELTOMDB_OK) {
            Check(0, "copy for the time queries");
            continue;
        }
        zero.seconds = 0;
        zero.milliseconds = 0;
        from = zero;
        to.seconds = 0xFFFFFFFFu;
        to.milliseconds = 999;
        Check(VeltoMdbGetEventsIn(database, tracks[t].number, &from, &to, eventsInRange,
                                  MAX_RECORDS, &found) == VELTOMDB_OK &&
                  found == haveEvents,
              "events of all time");
        if (haveRecordings == 0) {
            Check(VeltoMdbGetRecordingsIn(database, tracks[t].number, &from, &to, inRange,
                                          MAX_RECORDS, &found) == VELTOMDB_OK &&
                      found == 0,
                  "no recordings of an empty track");
            continue;
        }
        from = recordings[0].begin;
        to = recordings[haveRecordings - 1].end;
        Check(VeltoMdbGetRecordingsIn(database, tracks[t].number, &from, &to, inRange, MAX_RECORDS,
                                      &found) == VELTOMDB_OK &&
                  found == haveRecordings,
              "recordings of the track's span");
        for (i = 0; i < found && i < haveRecordings; ++i) {
            Check(SameRecording(&inRange[i], &recordings[i]), "a recording of the span");
        }
        Check(VeltoMdbGetRecordingsIn(database, tracks[t].number, &zero, &recordings[0].begin,
                                      inRange, MAX_RECORDS, &found) == VELTOMDB_OK &&
                  found == 0,
              "nothing before the first recording");
        Check(VeltoMdbGetRecordingsIn(database, tracks[t].number, &from, &to, inRange, 1, &found) ==
                      (haveRecordings > 1 ? VELTOMDB_ERROR_BUFFER_TOO_SMALL : VELTOMDB_OK) &&
                  found == haveRecordings && SameRecording(&inRange[0], &recordings[0]),
              "a buffer of one");
        Check(VeltoMdbFindRecordingsAt(database, tracks[t].number, &from, &at) == VELTOMDB_OK &&
                  at.covered && at.covering.id == recordings[0].id,
              "the first recording covers its begin");
        Check(VeltoMdbGetGaps(database, tracks[t].number, &from, &to, &zero, gaps, 64, &gapCount,
                              &recorded, &share) == VELTOMDB_OK,
              "gaps of the span");
        covered = (double)recorded.seconds * 1000.0 + recorded.milliseconds;
        for (i = 0; i < gapCount && i < 64; ++i) {
            covered += ((double)gaps[i].end.seconds - gaps[i].begin.seconds) * 1000.0 +
                       ((double)gaps[i].end.milliseconds - gaps[i].begin.milliseconds);
        }
        Check(covered == ((double)to.seconds - from.seconds) * 1000.0 +
                             ((double)to.milliseconds - from.milliseconds),
              "gaps and recorded time make up the span");
        Check(share > 0 && share <= 1, "the recorded share");
    }
}

int main(int argc, char** argv) {
    VeltoMdbCallbacks callbacks;
    VeltoMdb* database = NULL;
    VeltoMdbFailure failure;
    VeltoMdbTrackInfo info;
    VeltoMdbTime zeroTime = {0, 0};
    char* expected;
    char* dump;
    int all = -1, status = -1, matched = 0, waits;
    unsigned int cached = 0, ready = 0, count = 0, complete = 0;

    if (argc != 4) {
        fprintf(stderr, "usage: c_host HARDWARE_VERSION EXPECTED_FILE ADDRESS\n");
        return 2;
    }
    expected = ReadText(argv[2]);
    if (expected == NULL) {
        fprintf(stderr, "c_host: cannot read %s\n", argv[2]);
        return 2;
    }
    dump = (char*)calloc(DUMP_SIZE, 1);
    HostSignalInit(&signal_);

    Check(strcmp(VeltoMdbGetLibraryVersion(), VELTOMDB_VERSION) == 0, "library version");
    Check(VeltoMdbCreate(NULL, 0, NULL, &database) == VELTOMDB_ERROR_ARGUMENT, "null address");
    Check(VeltoMdbGetStatus(NULL, &status) == VELTOMDB_ERROR_ARGUMENT, "null handle");

    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.on_status = OnStatus;
    callbacks.on_track = OnTrack;
    if (VeltoMdbCreate(argv[3], (unsigned int)strtoul(argv[1], NULL, 0), &callbacks, &database) !=
        VELTOMDB_OK) {
        fprintf(stderr, "c_host: cannot create the database\n");
        return 1;
    }
    Check(VeltoMdbFindTrack(database, 1, &info) == VELTOMDB_ERROR_NOT_ATTACHED,
          "FindTrack before Attach");
    Check(VeltoMdbGetRecordingsIn(database, 1, &zeroTime, &zeroTime, NULL, 0, &count) ==
              VELTOMDB_ERROR_NOT_ATTACHED,
          "a range query before Attach");
    Check(VeltoMdbGetRecordingsIn(database, 1, NULL, &zeroTime, NULL, 0, &count) ==
              VELTOMDB_ERROR_ARGUMENT,
          "a range query without its start");
    Check(VeltoMdbGetCompleteCount(database, &complete) == VELTOMDB_OK && complete == 0,
          "no complete track before Attach");
    Check(VeltoMdbDetach(database) == VELTOMDB_ERROR_NOT_ATTACHED, "Detach before Attach");
    Check(VeltoMdbAttach(database, 1, &all, 1) == VELTOMDB_OK, "Attach");
    Check(VeltoMdbAttach(database, 1, &all, 1) == VELTOMDB_ERROR_ALREADY_ATTACHED, "second Attach");

    /* Wait until the cache matches, for at most 90 one-second waits on the callbacks' signal. */
    for (waits = 0; waits < 90 && !matched; ++waits) {
        matched = PrintCache(database, dump) && strcmp(dump, expected) == 0;
        if (!matched) HostSignalWait(&signal_, 1000);
    }
    if (!matched) {
        fprintf(stderr, "c_host: the cache never matched %s; it holds:\n%s", argv[2], dump);
        ++failures;
    }

    Check(VeltoMdbGetStatus(database, &status) == VELTOMDB_OK && status == VELTOMDB_STATUS_READY,
          "status ready");
    CheckTimeQueries(database);
    Check(VeltoMdbGetCompleteCount(database, &complete) == VELTOMDB_OK &&
              VeltoMdbGetTrackCounts(database, &cached, &ready) == VELTOMDB_OK && cached > 0 &&
              complete == cached && ready == cached,
          "every wanted track complete");
    Check(VeltoMdbGetTrackCounts(database, &cached, &ready) == VELTOMDB_OK && cached > 0,
          "track counts");
    Check(VeltoMdbGetDeviceTracks(database, NULL, 0, &count) == VELTOMDB_ERROR_BUFFER_TOO_SMALL &&
              count == cached,
          "device track count without a buffer");
    Check(VeltoMdbGetTrack(database, cached, &info) == VELTOMDB_ERROR_NOT_FOUND,
          "GetTrack past the end");
    Check(VeltoMdbFindTrack(database, 0xFFFFFFF0u, &info) == VELTOMDB_ERROR_NOT_FOUND,
          "FindTrack of an unknown number");
    Check(VeltoMdbGetFailure(database, &failure) == VELTOMDB_OK &&
              failure.code == VELTOMDB_FAILURE_NONE,
          "no failure");
    Check(VeltoMdbResetModified(database, 0xFFFFFFF0u) == VELTOMDB_OK, "ResetModified");
    Check(statusCalls > 0 && trackCalls > 0, "callbacks arrived");
    Check(VeltoMdbDetach(database) == VELTOMDB_OK, "Detach");
    Check(VeltoMdbGetTrackCounts(database, &cached, NULL) == VELTOMDB_OK && cached == 0,
          "empty after Detach");
    VeltoMdbDestroy(database);
    VeltoMdbDestroy(NULL);
    HostSignalDestroy(&signal_);
    free(dump);
    free(expected);
    if (failures == 0) printf("c_host: ok\n");
    return failures == 0 ? 0 : 1;
}
