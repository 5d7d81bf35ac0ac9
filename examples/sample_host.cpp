// sample-host: the smallest host of veltomdb. It watches one device for a while, prints what
// the library reports (the device database's state as it changes, and every track that
// changed), then detaches and ends.
//
//   sample-host [ADDRESS] [--timeout SECONDS] [--log]
//
// ADDRESS is "[user[:password]@]host[:port]"; the default, 127.0.0.1:7701, is where velto-sim
// listens unless told otherwise. With no device there it prints the states it gets until the
// time is up. Exit status: 0 when the device database became ready, 1 when it did not, 2 for
// a wrong command line.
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

using velto::mdb::Status;

const char* StatusName(Status status) {
    static const char* const kNames[] = {"disconnected", "searching", "ready", "loading",
                                         "no access",    "complete",  "error"};
    const unsigned index = static_cast<unsigned>(status);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "unknown";
}

// The library calls StatusUpdate and ContentModified on its worker thread, holding the cache
// lock: they print and return at once. The main thread only waits on `mutex_`.
class PrintingCallback : public velto::mdb::ClientCallback {
public:
    void StatusUpdate(Status status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The state is reported after every reply; print the changes only.
        if (hasStatus_ && status == last_) return;
        hasStatus_ = true;
        last_ = status;
        becameReady_ = becameReady_ || status == velto::mdb::StatusReady;
        printf("status: %s\n", StatusName(status));
        fflush(stdout);
        changed_.notify_all();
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
        // Taken in: the marks are cleared, so the next call shows only what changed after it.
        return true;
    }

    // Returns at `deadline`, or earlier when the device has refused access for good.
    void WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, deadline,
                            [this] { return hasStatus_ && last_ == velto::mdb::StatusNoAccess; });
    }

    bool BecameReady() {
        std::lock_guard<std::mutex> lock(mutex_);
        return becameReady_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hasStatus_ = false;
    Status last_ = velto::mdb::StatusSearching;
    bool becameReady_ = false;
};

int Usage(FILE* to) {
    fprintf(to,
            "usage: sample-host [ADDRESS] [--timeout SECONDS] [--log]\n"
            "  ADDRESS    [user[:password]@]host[:port], default 127.0.0.1:7701\n"
            "  --timeout  how long to watch, 1 to 86400 seconds, default 10\n"
            "  --log      the library's log lines to standard error\n");
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* address = "127.0.0.1:7701";
    long seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            seconds = strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > 86400) return Usage(stderr);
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
    PrintingCallback callback;
    velto::mdb::MediaDatabase database(&callback, address);
    LONG allTracks = -1;
    database.Attach(true, &allTracks, 1);
    callback.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    printf("%u tracks cached, %u complete; detaching\n", database.GetTrackCount(),
           database.GetTrackReadyCount());
    fflush(stdout);
    database.Detach();
    return callback.BecameReady() ? 0 : 1;
}
