// sample-host: the smallest host of veltomdb. It watches one device for a while, prints what
// the library reports (the device database's state as it changes, why it is not ready, every
// track that changed, and when every wanted track is complete), then detaches and ends.
//
//   sample-host [ADDRESS] [--kind KIND | --hw WORD] [--timeout SECONDS] [--until-complete]
//               [--log]
//
// ADDRESS is "[user[:password]@]host[:port]"; the default, 127.0.0.1:7701, is where velto-sim
// listens unless told otherwise. The device's kind comes from its hardware version word, which
// the host reports to the library: --kind names it (partition, the default, tracklist or
// recorder), --hw gives the word itself. With no device there it prints the states and the
// failure it gets until the time is up. Exit status: 0 when the device database became ready,
// 1 when it did not, 2 for a wrong command line.
#include <velto/log.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/version.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using velto::mdb::FailureCode;
using velto::mdb::FailureReason;
using velto::mdb::MediaDatabase;
using velto::mdb::Status;

const char* StatusName(Status status) {
    static const char* const kNames[] = {"disconnected", "searching", "ready", "loading",
                                         "no access",    "complete",  "error"};
    const unsigned index = static_cast<unsigned>(status);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "unknown";
}

const char* FailureName(FailureCode code) {
    static const char* const kNames[] = {"none",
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
    const unsigned index = static_cast<unsigned>(code);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "unknown";
}

// The library calls StatusUpdate and ContentModified on its worker thread, holding the cache
// lock: they print and return at once. The main thread waits on `mutex_` for their reports and
// reads the database itself, never while holding `mutex_` (a reader that waits for a callback
// in progress would wait for ever on a callback that waits for `mutex_`).
class PrintingCallback : public velto::mdb::ClientCallback {
public:
    explicit PrintingCallback(ULONG hardwareVersion) : hardwareVersion_(hardwareVersion) {}

    // Asked once, by the first database of the address: the word tells the device's kind.
    ULONG GetHwVersion() override { return hardwareVersion_; }

    void StatusUpdate(Status status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The state is reported after every reply; print the changes only.
        if (!hasStatus_ || status != last_) {
            printf("status: %s\n", StatusName(status));
            fflush(stdout);
        }
        hasStatus_ = true;
        last_ = status;
        becameReady_ = becameReady_ || status == velto::mdb::StatusReady;
        ++reports_;
        reported_.notify_all();
    }

    bool ContentModified(velto::mdb::Track& track) override {
        USHORT wide[260];
        track.GetName(wide);
        char name[260];
        for (size_t i = 0; i < sizeof name; ++i) {
            name[i] = wide[i] < 128 ? static_cast<char>(wide[i]) : '?';
            if (wide[i] == 0) break;
        }
        name[sizeof name - 1] = '\0';
        printf("track %lu \"%s\": %s, %d recordings, %d events\n",
               static_cast<unsigned long>(track.GetId()), name, StatusName(track.GetStatus()),
               track.GetRecordingCount(), track.GetEventCount());
        velto::mdb::Recording* recordings = track.GetRecordings();
        for (int i = 0; i < track.GetRecordingCount(); ++i) {
            if (!recordings[i].IsModified()) continue;
            char begin[24];
            char end[24];
            recordings[i].GetBegin().Format(begin);
            recordings[i].GetEnd().Format(end);
            printf("  recording %lu: %s .. %s\n", static_cast<unsigned long>(recordings[i].GetId()),
                   begin, end);
        }
        fflush(stdout);
        std::lock_guard<std::mutex> lock(mutex_);
        ++reports_;
        reported_.notify_all();
        // Taken in: the marks are cleared, so the next call shows only what changed after it.
        return true;
    }

    // Waits until the library has reported something since the last call; false at `deadline`.
    bool WaitForReport(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool reported =
            reported_.wait_until(lock, deadline, [this] { return reports_ != seen_; });
        seen_ = reports_;
        return reported;
    }

    bool BecameReady() {
        std::lock_guard<std::mutex> lock(mutex_);
        return becameReady_;
    }

private:
    const ULONG hardwareVersion_;
    std::mutex mutex_;
    std::condition_variable reported_;
    unsigned long reports_ = 0;
    unsigned long seen_ = 0;
    bool hasStatus_ = false;
    Status last_ = velto::mdb::StatusSearching;
    bool becameReady_ = false;
};

bool SameFailure(const FailureReason& a, const FailureReason& b) {
    if (a.code != b.code) return false;
    return a.code == velto::mdb::FailureNone ||
           (a.opcode == b.opcode && a.detail == b.detail && strcmp(a.text, b.text) == 0);
}

// Prints why the device database is not ready, when the reason differs from the one printed
// last (`shown`): once per change, not at every repeated state.
void ShowFailureIfChanged(MediaDatabase& database, FailureReason& shown) {
    FailureReason failure = FailureReason();
    database.GetFailureReason(failure);  // failure.code is FailureNone when there is none
    if (SameFailure(failure, shown)) return;
    shown = failure;
    if (failure.code == velto::mdb::FailureNone) return;
    printf("failure: %s: %s", FailureName(failure.code), failure.text);
    // The request it is tied to, and the detail where the code gives it a meaning: the
    // device's error code, the number of sends, the protocol client's error code.
    if (failure.opcode != 0) {
        printf(" (request 0x%08lX", static_cast<unsigned long>(failure.opcode));
        const bool hasDetail = failure.code == velto::mdb::FailureDeviceError ||
                               failure.code == velto::mdb::FailureWrongDeviceKind ||
                               failure.code == velto::mdb::FailureRetriesExceeded ||
                               failure.code == velto::mdb::FailureClientError;
        if (hasDetail && failure.detail != 0) {
            printf(", detail %lu", static_cast<unsigned long>(failure.detail));
        }
        printf(")");
    }
    printf("\n");
    fflush(stdout);
}

// Whether every track this host wants is complete: the device database is ready and every
// cached track has its recordings loaded. The sample attaches with a filter (-1: every track),
// so the complete count equals the cached count exactly then; neither reader copies a track.
bool EveryWantedTrackComplete(MediaDatabase& database) {
    if (database.GetStatus() != velto::mdb::StatusReady) return false;
    return database.GetTrackCompleteCount() == database.GetTrackCount();
}

// The hardware version word of a device kind, or false for an unknown name.
bool KindWord(const char* kind, ULONG& word) {
    if (strcmp(kind, "partition") == 0) {
        word = 0;
    } else if (strcmp(kind, "tracklist") == 0) {
        word = 0xF000FC00;  // top four bits 15 with 0xFC in bits 15..8
    } else if (strcmp(kind, "recorder") == 0) {
        word = 0x10000000;  // top four bits 1
    } else {
        return false;
    }
    return true;
}

int Usage(FILE* to) {
    fprintf(to,
            "usage: sample-host [ADDRESS] [--kind KIND | --hw WORD] [--timeout SECONDS]\n"
            "                   [--until-complete] [--log]\n"
            "  ADDRESS           [user[:password]@]host[:port], default 127.0.0.1:7701\n"
            "  --kind            partition (default), tracklist or recorder\n"
            "  --hw              the device's hardware version word, such as 0x10000000\n"
            "  --timeout         how long to watch, 1 to 86400 seconds, default 10\n"
            "  --until-complete  end once every wanted track is complete\n"
            "  --log             the library's log lines to standard error\n");
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = "127.0.0.1:7701";
    ULONG hardwareVersion = 0;
    long seconds = 10;
    bool untilComplete = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > 86400) return Usage(stderr);
        } else if (strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
            if (!KindWord(argv[++i], hardwareVersion)) return Usage(stderr);
        } else if (strcmp(argv[i], "--hw") == 0 && i + 1 < argc) {
            const char* text = argv[++i];
            char* end = nullptr;
            const unsigned long word = strtoul(text, &end, 0);
            if (text[0] < '0' || text[0] > '9' || *end != '\0' || word > 0xFFFFFFFFul) {
                return Usage(stderr);
            }
            hardwareVersion = static_cast<ULONG>(word);
        } else if (strcmp(argv[i], "--until-complete") == 0) {
            untilComplete = true;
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
    // The library says its own version; the headers this program was built with say theirs.
    const char* host = strrchr(address, '@');
    printf("veltomdb %s (headers %s), watching %s for %ld s\n", velto::mdb::GetLibraryVersion(),
           VELTOMDB_VERSION, host ? host + 1 : address, seconds);
    fflush(stdout);

    // The callback must outlive the database object that names it.
    PrintingCallback callback(hardwareVersion);
    MediaDatabase database(&callback, address);
    LONG allTracks = -1;
    database.Attach(true, &allTracks, 1);

    // After every report: why the device is not ready, and whether the wanted tracks are in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    FailureReason shown = FailureReason();
    bool complete = false;
    while (callback.WaitForReport(deadline)) {
        ShowFailureIfChanged(database, shown);
        const bool nowComplete = EveryWantedTrackComplete(database);
        if (nowComplete && !complete) {
            printf("every wanted track is complete\n");
            fflush(stdout);
        }
        complete = nowComplete;
        // A device that refused the address or the login does not change its mind.
        if ((complete && untilComplete) || database.GetStatus() == velto::mdb::StatusNoAccess) {
            break;
        }
    }
    printf("%u tracks cached, %u ready; detaching\n", database.GetTrackCount(),
           database.GetTrackReadyCount());
    fflush(stdout);
    database.Detach();
    return callback.BecameReady() ? 0 : 1;
}
