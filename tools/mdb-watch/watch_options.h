// The command line of mdb-watch.
#ifndef MDB_WATCH_WATCH_OPTIONS_H
#define MDB_WATCH_WATCH_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "mdb-watch/serve_address.h"
#include "mdb-watch/target_address.h"
#include "mdb-watch/time_range.h"

namespace mdbwatch {

struct WatchOptions {
    bool help = false;
    bool version = false;

    // Without an address mdb-watch serves the built-in scenario `demo` itself.
    bool hasTarget = false;
    TargetAddress target;  // the first address given
    // A fleet: several addresses (`targets`, in the order given) or a file of them
    // (--devices FILE, "-" for standard input), watched at once.
    bool fleet = false;
    std::vector<TargetAddress> targets;
    std::string devicesFile;
    std::string demo = "recorder";  // a built-in scenario of the simulator

    // The hardware version word reported to the library (--kind or --hw). Without either, or
    // with --kind auto, `hwGiven` is false and mdb-watch asks the device its kind.
    uint32_t hwVersion = 0;
    bool hwGiven = false;

    // The track filter: every track, or these numbers in the order given.
    bool allTracks = true;
    std::vector<int32_t> tracks;
    bool updates = true;

    std::string passwordFile;

    // --from, --to: the range the output shows; --since: a length of time back from the start
    // of the watch (`sinceMillis` > 0), which main turns into `range.from`.
    TimeRange range;
    long long sinceMillis = 0;

    // --gaps: the stretches of the range no recording covers, at least --min-gap long.
    bool gaps = false;
    long long minGapMillis = 1000;

    bool follow = false;
    bool json = false;
    bool csv = false;     // --csv: the recordings as CSV instead of the table
    bool events = false;  // --events: with --csv, the events too
    std::string timelinePath;
    bool wide = false;        // --wide: the table as wide as it needs on a terminal too
    bool localTimes = false;  // --local: the text shows the host's local time
    bool verbose = false;
    std::string logPath;
    // --serve: the live view's server listens here.
    bool serve = false;
    ServeAddress serveAddress;
    // 0: no limit.
    double timeoutSeconds = 0;
};

constexpr size_t kMaxFilterTracks = 4096;
constexpr double kMaxTimeoutSeconds = 1e6;

// Parses the arguments after the program name. False with `error` set for a usage error;
// `--help` and `--version` succeed with `help` or `version` set and the rest unchecked. Short
// flags combine: -fv is -f -v.
bool ParseWatchOptions(const std::vector<std::string>& args, WatchOptions* options,
                       std::string* error);

// "1,3,7" or "all"; false for anything else (numbers 0..2147483647, at most kMaxFilterTracks,
// repeats dropped).
bool ParseTrackFilter(const std::string& text, bool* all, std::vector<int32_t>* tracks);

}  // namespace mdbwatch

#endif  // MDB_WATCH_WATCH_OPTIONS_H
