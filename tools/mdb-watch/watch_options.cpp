#include "mdb-watch/watch_options.h"

#include <ctype.h>
#include <stdlib.h>

#include <algorithm>

#include "mdb-watch/device_kind.h"

namespace mdbwatch {

namespace {

// The demos: one per device kind, and two large ones of the simulator.
bool ParseDemoName(const std::string& text, std::string* scenario) {
    DeviceKind kind;
    // The scenario gets the simulator's own spelling (trackList, with a capital), which can differ
    // from the text ParseKind accepted.
    if (ParseKind(text, &kind)) {
        switch (kind) {
            case DeviceKind::kPartition:
                *scenario = "partition";
                break;
            case DeviceKind::kTrackList:
                *scenario = "trackList";
                break;
            case DeviceKind::kRecorder:
                *scenario = "recorder";
                break;
        }
        return true;
    }
    if (text == "large" || text == "recorderYear") {
        *scenario = text;
        return true;
    }
    return false;
}

// The scan lets through digits and at most one dot, so "1.5" and ".5" pass, while "-1", "1e3",
// "0x10" and "inf", which strtod would accept, are refused.
bool ParseTimeout(const std::string& text, double* seconds) {
    if (text.empty() || text.size() > 32) return false;
    bool dot = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    double value = strtod(text.c_str(), nullptr);
    // A lone "." passes the scan but converts to 0 and is refused here with a plain 0. The upper
    // bound also keeps the session's conversion to clock ticks small.
    if (!(value > 0) || value > kMaxTimeoutSeconds) return false;
    *seconds = value;
    return true;
}

bool ParseTrackNumber(const std::string& text, int32_t* number) {
    // Ten digits make at most 9999999999, which fits an int64_t, so the sum below cannot overflow
    // and the range check after it is exact: 2147483647 passes, 2147483648 does not.
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7FFFFFFF) return false;
    *number = static_cast<int32_t>(value);
    return true;
}

// The options that take a value, with the text that names the value in errors.
bool TakesValue(const std::string& name) {
    static const char* const kNames[] = {
        "--demo",          "--kind", "--hw", "--tracks", "--log",     "--timeline", "--timeout",
        "--password-file", "--from", "--to", "--since",  "--min-gap", "--serve",    "--devices"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

// Vets the letters of combined short flags and picks the error for a flag given a value.
// Parser::Flag does the accepting, so a new flag belongs in both places.
bool IsFlag(const std::string& name) {
    static const char* const kNames[] = {
        "--help", "-h",      "--follow",  "-f",    "--json",   "--no-updates", "--verbose",
        "-v",     "--local", "--version", "--csv", "--events", "--gaps",       "--wide"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

class Parser {
public:
    Parser(WatchOptions* options, std::string* error) : options_(options), error_(error) {}

    bool Option(const std::string& name, const std::string& value) {
        if (name == "--demo") {
            demoGiven_ = true;
            if (!ParseDemoName(value, &options_->demo)) {
                return Fail("--demo takes partition, tracklist, recorder, large or recorderYear");
            }
        } else if (name == "--kind") {
            if (value == "auto") return SetAuto();
            DeviceKind kind;
            if (!ParseKind(value, &kind))
                return Fail("--kind takes auto, partition, tracklist or recorder");
            return SetHw(HwVersionOf(kind));
        } else if (name == "--hw") {
            uint32_t word;
            if (!ParseWord(value, &word)) {
                return Fail("--hw takes a 32-bit number, in decimal or as 0x... in hexadecimal");
            }
            return SetHw(word);
        } else if (name == "--tracks") {
            if (!ParseTrackFilter(value, &options_->allTracks, &options_->tracks)) {
                return Fail("--tracks takes 'all' or track numbers separated by commas (1,3,7)");
            }
        } else if (name == "--log") {
            if (value.empty()) return Fail("--log needs a file name");
            options_->logPath = value;
        } else if (name == "--timeline") {
            if (value.empty()) return Fail("--timeline needs a file name");
            options_->timelinePath = value;
        } else if (name == "--timeout") {
            if (!ParseTimeout(value, &options_->timeoutSeconds)) {
                return Fail("--timeout takes a number of seconds above 0, at most 1000000");
            }
        } else if (name == "--from") {
            if (!fromText_.empty()) return Fail("give --from once");
            if (value.empty()) return Fail("--from needs a time");
            fromText_ = value;
        } else if (name == "--to") {
            if (!toText_.empty()) return Fail("give --to once");
            if (value.empty()) return Fail("--to needs a time");
            toText_ = value;
        } else if (name == "--since") {
            if (!ParseDuration(value, &options_->sinceMillis)) {
                return Fail("--since takes a length of time such as 90s, 45m, 2h, 7d, 2w or 1h30m");
            }
        } else if (name == "--min-gap") {
            if (!ParseDuration(value, &options_->minGapMillis)) {
                return Fail("--min-gap takes a length of time such as 90s, 45m or 2h");
            }
            minGapGiven_ = true;
        } else if (name == "--serve") {
            if (!ParseServeAddress(value, &options_->serveAddress, error_)) return false;
            options_->serve = true;
        } else if (name == "--devices") {
            if (!options_->devicesFile.empty()) return Fail("give --devices once");
            if (value.empty()) return Fail("--devices needs a file name, or - for standard input");
            options_->devicesFile = value;
        } else if (name == "--password-file") {
            if (value.empty()) return Fail("--password-file needs a file name");
            options_->passwordFile = value;
        }
        return true;
    }

    // Also receives every name that TakesValue does not know, so unknown options are reported from
    // here.
    bool Flag(const std::string& name, bool hasValue) {
        // Tested before `hasValue`, so --password=x gets this advice too. With "--password x"
        // parsing stops before x could be taken for a device address.
        if (name == "--password") {
            return Fail(
                "mdb-watch takes no password on the command line; use the MDB_WATCH_PASSWORD "
                "environment variable, --password-file FILE or the prompt");
        }
        if (hasValue) {
            return Fail(IsFlag(name) ? name + " takes no value" : "unknown option " + name);
        }
        if (name == "--help" || name == "-h") {
            options_->help = true;
        } else if (name == "--version") {
            options_->version = true;
        } else if (name == "--follow" || name == "-f") {
            options_->follow = true;
        } else if (name == "--json") {
            options_->json = true;
        } else if (name == "--wide") {
            options_->wide = true;
        } else if (name == "--gaps") {
            options_->gaps = true;
        } else if (name == "--csv") {
            options_->csv = true;
        } else if (name == "--events") {
            options_->events = true;
        } else if (name == "--local") {
            options_->localTimes = true;
        } else if (name == "--no-updates") {
            options_->updates = false;
        } else if (name == "--verbose" || name == "-v") {
            options_->verbose = true;
        } else {
            return Fail("unknown option " + name);
        }
        return true;
    }

    bool Positional(const std::string& text) {
        TargetAddress target;
        if (!ParseTargetAddress(text, &target, error_)) return false;
        for (const TargetAddress& known : options_->targets) {
            if (DisplayAddress(known) == DisplayAddress(target)) {
                return Fail(DisplayAddress(target) + " is given twice");
            }
        }
        if (!options_->hasTarget) options_->target = target;
        options_->hasTarget = true;
        options_->targets.push_back(target);
        return true;
    }

    bool Finish() {
        if (!FinishRange()) return false;
        options_->fleet = options_->targets.size() > 1 || !options_->devicesFile.empty();
        if (options_->fleet && !FinishFleet()) return false;
        if (options_->json && options_->csv) return Fail("give --json or --csv, not both");
        if (options_->events && !options_->csv) return Fail("--events goes with --csv");
        if (minGapGiven_ && !options_->gaps && !options_->fleet) {
            return Fail("--min-gap goes with --gaps");
        }
        if ((options_->hasTarget || options_->fleet) && demoGiven_) {
            return Fail("--demo serves a device of its own; it takes no address");
        }
        if (!options_->hasTarget && !options_->fleet && (options_->hwGiven || autoGiven_)) {
            return Fail("--kind and --hw describe a device at an address; the demo takes --demo");
        }
        if (!options_->hasTarget && !options_->fleet && !options_->passwordFile.empty()) {
            return Fail("--password-file needs an address with a user name (user@host)");
        }
        if (options_->hasTarget && !options_->fleet && !options_->passwordFile.empty() &&
            options_->target.user.empty()) {
            return Fail("--password-file needs a user name in the address (user@host)");
        }
        return true;
    }

private:
    // What a watch of several devices does not take.
    bool FinishFleet() {
        if (demoGiven_) return Fail("--demo serves a device of its own; it takes no address");
        if (!options_->timelinePath.empty()) {
            return Fail("--timeline draws one device; with several, --serve shows each one's");
        }
        if (options_->events) return Fail("--events goes with the CSV of one device");
        if (!options_->passwordFile.empty()) {
            bool user = false;
            for (const TargetAddress& target : options_->targets) user |= !target.user.empty();
            // The file's users are known only once it is read; its lines are checked then.
            if (!user && options_->devicesFile.empty()) {
                return Fail("--password-file needs an address with a user name (user@host)");
            }
        }
        return true;
    }

    // The times are read once every option is known: --local decides the zone of a time
    // without one.
    bool FinishRange() {
        ZoneOfPlainTimes zone =
            options_->localTimes ? ZoneOfPlainTimes::kLocal : ZoneOfPlainTimes::kUtc;
        TimeRange& range = options_->range;
        static const char kForms[] =
            " takes a time from 2000-01-01 on: 2024-03-04, 2024-03-04T07:00, "
            "2024-03-04T07:00:00Z or 2024-03-04T08:00+01:00";
        if (!fromText_.empty()) {
            // Both options set the start of the range: main later turns `sinceMillis` into
            // `range.from`.
            if (options_->sinceMillis > 0) return Fail("give --from or --since, not both");
            if (!ParseTimeText(fromText_, zone, false, &range.from)) {
                return Fail(std::string("--from") + kForms);
            }
            range.hasFrom = true;
        }
        if (!toText_.empty()) {
            // A date alone ends with its day.
            if (!ParseTimeText(toText_, zone, true, &range.to)) {
                return Fail(std::string("--to") + kForms);
            }
            range.hasTo = true;
        }
        // Equal times are refused too, but the same plain date in both options covers that day,
        // because --to runs to its end. A start from --since is not compared here, as it is not
        // yet known.
        if (range.hasFrom && range.hasTo && range.from >= range.to) {
            return Fail("--from must come before --to");
        }
        return true;
    }

    // Writes nothing to the options: a false `hwGiven` already means that the device is asked its
    // kind.
    bool SetAuto() {
        if (options_->hwGiven || autoGiven_) return Fail("give --kind or --hw once");
        autoGiven_ = true;
        return true;
    }

    // Shared by --kind and --hw. `hwGiven` is kept apart from the word, so a word of 0 still
    // counts as given.
    bool SetHw(uint32_t word) {
        if (options_->hwGiven || autoGiven_) return Fail("give --kind or --hw once");
        options_->hwGiven = true;
        options_->hwVersion = word;
        return true;
    }

    // Returns false so that callers can set the message and leave in one statement.
    bool Fail(const std::string& message) {
        *error_ = message;
        return false;
    }

    WatchOptions* options_;
    std::string* error_;
    bool demoGiven_ = false;
    bool autoGiven_ = false;  // --kind auto, which is also what neither --kind nor --hw means
    bool minGapGiven_ = false;
    std::string fromText_;
    std::string toText_;
};

}  // namespace

// Collects into a local list, so a refused text leaves `all` and `tracks` as they were.
bool ParseTrackFilter(const std::string& text, bool* all, std::vector<int32_t>* tracks) {
    if (text == "all") {
        *all = true;
        tracks->clear();
        return true;
    }
    std::vector<int32_t> numbers;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // Without a further comma the count is npos, which takes the rest of the text. For "1,"
        // the last item is empty, and ParseTrackNumber refuses it.
        std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
        int32_t number;
        if (!ParseTrackNumber(item, &number)) return false;
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
            // Reached only for a new number, so repeats do not count towards the limit.
            if (numbers.size() == kMaxFilterTracks) return false;
            numbers.push_back(number);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *all = false;
    *tracks = numbers;
    return true;
}

bool ParseWatchOptions(const std::vector<std::string>& args, WatchOptions* options,
                       std::string* error) {
    *options = WatchOptions();
    Parser parser(options, error);
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as addresses, as does everything after "--". Past
        // this test `arg` has at least two characters, so arg[1] exists.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!parser.Positional(arg)) return false;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] != '-' && arg.size() > 2) {
            // Combined short flags: -fv. None of the short options takes a value.
            for (size_t c = 1; c < arg.size(); ++c) {
                std::string flag = std::string("-") + arg[c];
                if (!IsFlag(flag)) {
                    *error = "unknown option " + flag + (arg[c] == '=' ? "" : " in " + arg);
                    return false;
                }
                if (!parser.Flag(flag, false)) return false;
                // Leaves at once, so in -hx the x is never checked.
                if (options->help || options->version) return true;
            }
            continue;
        }
        // Only the first "=" splits: --log=a=b has the value "a=b". Without one, `equals` is npos
        // and the name is the whole argument.
        size_t equals = arg.find('=');
        std::string name = arg.substr(0, equals);
        if (TakesValue(name)) {
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, so "--log --json" logs to a
                // file named --json.
                value = args[++i];
            } else {
                *error = name + " needs a value";
                return false;
            }
            if (!parser.Option(name, value)) return false;
        } else if (!parser.Flag(name, equals != std::string::npos)) {
            return false;
        }
        // Skips Finish, so --json --csv --help succeeds. A mistake before --help still fails,
        // because the arguments are checked in order.
        if (options->help || options->version) return true;
    }
    return parser.Finish();
}

}  // namespace mdbwatch
