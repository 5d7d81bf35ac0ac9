// mdb-watch: watches what a networked video device has recorded, through the public API of the
// media database library only. See `mdb-watch --help`.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/console.h"
#include "mdb-watch/csv_output.h"
#include "mdb-watch/device_kind.h"
#include "mdb-watch/device_reach.h"
#include "mdb-watch/embedded_device.h"
#include "mdb-watch/exit_codes.h"
#include "mdb-watch/fleet_run.h"
#include "mdb-watch/help_text.h"
#include "mdb-watch/json_watch_output.h"
#include "mdb-watch/kind_probe.h"
#include "mdb-watch/log_routing.h"
#include "mdb-watch/password_source.h"
#include "mdb-watch/picture_output.h"
#include "mdb-watch/range_output.h"
#include "mdb-watch/serve_live.h"
#include "mdb-watch/svg_timeline.h"
#include "mdb-watch/target_address.h"
#include "mdb-watch/text_format.h"
#include "mdb-watch/text_output.h"
#include "mdb-watch/watch_options.h"
#include "mdb-watch/watch_session.h"

namespace {

using namespace mdbwatch;

int UsageError(const std::string& message) {
    fprintf(stderr, "mdb-watch: %s\n%s\n", message.c_str(), UsageHint().c_str());
    return kExitUsage;
}

int Failure(const std::string& message) {
    fprintf(stderr, "mdb-watch: %s\n", message.c_str());
    return kExitFailure;
}

// The password variable, taken out of the environment when mdb-watch starts.
struct EnvironmentPassword {
    bool set = false;
    std::string value;

    EnvironmentPassword() = default;
    EnvironmentPassword(const EnvironmentPassword&) = delete;
    EnvironmentPassword& operator=(const EnvironmentPassword&) = delete;
    ~EnvironmentPassword() { WipeString(&value); }
};

// The password of a login, from the file, the variable or the prompt.
bool LoginPassword(const WatchOptions& options, const EnvironmentPassword& fromEnvironment,
                   bool hasUser, std::string* password, std::string* error) {
    PasswordInputs inputs;
    inputs.hasUser = hasUser;
    inputs.passwordFile = options.passwordFile;
    inputs.hasVariable = fromEnvironment.set;
    inputs.variable = fromEnvironment.value;
    inputs.prompt = [](const std::string& prompt, std::string* password) {
        return ReadHiddenLine(prompt, password);
    };
    inputs.othersMayRead = OthersMayReadFile;
    inputs.warn = [](const std::string& warning) {
        fprintf(stderr, "mdb-watch: warning: %s\n", TerminalSafe(warning).c_str());
    };
    bool ok = ResolvePassword(inputs, password, error);
    WipeString(&inputs.variable);
    return ok;
}

// The library's address text for a device at an address, with the password joined in.
bool AddressWithPassword(const WatchOptions& options, const EnvironmentPassword& fromEnvironment,
                         std::string* address, std::string* error) {
    std::string password;
    if (!LoginPassword(options, fromEnvironment, !options.target.user.empty(), &password, error)) {
        return false;
    }
    *address = LibraryAddress(options.target, password);
    WipeString(&password);
    return true;
}

// Fails early, before the watch, when the picture cannot be written.
bool CheckWritable(const std::string& path, std::string* error) {
    return WriteTextFile(path, "", error);
}

// --kind auto: asks the device at `address` which kind it is and puts the kind's word in
// `report`. False with `*code` the exit code when the watch ends here. A device that could not
// be asked (not up, login refused) sets `*unasked`: `report` holds the kind as unknown and the
// failure, for the outputs to report as a watch would.
bool FindKindOfTarget(const WatchOptions& options, const std::string& address, WatchReport* report,
                      double* timeoutSeconds, bool* unasked, int* code) {
    KindProbeSettings probe;
    probe.follow = options.follow;
    const auto start = std::chrono::steady_clock::now();
    probe.limited = options.timeoutSeconds > 0;
    probe.deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(options.timeoutSeconds));
    probe.interrupted = InterruptRequested;
    // What is asked is progress: with --json and --csv it is shown on a terminal only.
    if (!(options.json || options.csv) || IsTerminal(StandardStream::kError)) {
        probe.note = [](const std::string& text) {
            fprintf(stderr, "%s\n", TerminalSafe(text).c_str());
            fflush(stderr);
        };
    }
    KindProbeResult found = FindDeviceKind(address, probe);
    switch (found.verdict) {
        case KindProbeResult::Verdict::kFound:
            break;
        case KindProbeResult::Verdict::kFailed:
            *unasked = true;
            report->kindKnown = false;
            report->hwVersion = 0;
            report->outcome =
                found.status == velto::mdb::StatusNoAccess ? Outcome::kNoAccess : Outcome::kError;
            report->failure = found.code;
            report->reason = found.reason + FailureHint(found.code);
            report->hasStatus = true;
            report->deviceStatus = found.status;
            report->elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return true;
        case KindProbeResult::Verdict::kNoneAnswered:
            *code = Failure(
                "error: the device answered none of the first requests of the "
                "three kinds (" +
                TerminalSafe(found.reason) + "); give its hardware version word with --hw");
            return false;
        case KindProbeResult::Verdict::kTimeout:
            Failure("timeout: the device's kind was not found within the time-out");
            *code = kExitTimeout;
            return false;
        case KindProbeResult::Verdict::kInterrupted:
            fprintf(stderr, "mdb-watch: interrupted\n");
            *code = kExitInterrupted;
            return false;
    }
    report->hwVersion = HwVersionOf(found.kind);
    if (options.timeoutSeconds > 0) {
        double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        *timeoutSeconds = std::max(0.001, options.timeoutSeconds - spent);
    }
    return true;
}

std::unique_ptr<WatchOutput> MakeOutput(const WatchOptions& options);

// A device that could not be asked its kind: every output form says why, as after a watch.
int ReportUnaskedDevice(const WatchOptions& options, WatchReport report) {
    std::unique_ptr<WatchOutput> output = MakeOutput(options);
    output->Begin(report);
    output->Finish(report, LoadProgress());
    fprintf(stderr, "mdb-watch: %s: %s\n", OutcomeName(report.outcome),
            TerminalSafe(report.reason).c_str());
    return ExitCodeOf(report);
}

std::unique_ptr<WatchOutput> MakeOutput(const WatchOptions& options) {
    if (options.csv) {
        FILE* progress = IsTerminal(StandardStream::kError) ? stderr : nullptr;
        return std::unique_ptr<WatchOutput>(new CsvWatchOutput(stdout, progress, options.events));
    }
    if (options.json) {
        FILE* progress = IsTerminal(StandardStream::kError) ? stderr : nullptr;
        return std::unique_ptr<WatchOutput>(new JsonWatchOutput(stdout, progress, options.follow));
    }
    TextOutput* text =
        new TextOutput(stdout, stderr, IsTerminal(StandardStream::kError), options.follow);
    if (!options.wide) text->FitTableTo(TerminalColumnsOf(stdout));
    return std::unique_ptr<WatchOutput>(text);
}

int Watch(const WatchOptions& options, const EnvironmentPassword& password) {
    std::string error;
    LogRouting log;
    if (!log.Start(options.verbose, options.logPath, &error)) return UsageError(error);
    if (!options.timelinePath.empty() && !CheckWritable(options.timelinePath, &error)) {
        return UsageError(error);
    }

    WatchReport report;
    report.allTracks = options.allTracks;
    report.filter = options.tracks;
    report.updates = options.updates;
    report.range = options.range;
    report.gaps = options.gaps;
    report.minGapMillis = options.minGapMillis;
    if (options.sinceMillis > 0) {
        report.range.hasFrom = true;
        report.range.from = std::max(kFirstMillis, NowMillis() - options.sinceMillis);
        if (report.range.hasTo && report.range.from >= report.range.to) {
            return UsageError("--to must come after the start of --since");
        }
    }
    std::string address;
    double timeoutSeconds = options.timeoutSeconds;
    // Declared before the session so that it serves until the database is gone.
    EmbeddedDevice demo;
    // Before the prompt, so that Ctrl-C there ends the read and the echo comes back on.
    InstallInterruptHandler();
    if (options.hasTarget) {
        if (!AddressWithPassword(options, password, &address, &error)) return UsageError(error);
        if (InterruptRequested()) {
            fprintf(stderr, "mdb-watch: interrupted\n");
            return kExitInterrupted;
        }
        report.address = DisplayAddress(options.target);
        report.hwVersion = options.hwVersion;
        if (!options.hwGiven) {
            int code = 0;
            bool unasked = false;
            if (!FindKindOfTarget(options, address, &report, &timeoutSeconds, &unasked, &code)) {
                WipeString(&address);
                return code;
            }
            if (unasked) {
                WipeString(&address);
                return ReportUnaskedDevice(options, report);
            }
        }
    } else {
        if (!demo.Start(options.demo, &error)) return Failure(error);
        address = demo.Address();
        report.address = address;
        report.demo = options.demo;
        report.hwVersion = demo.HwVersion();
    }
    report.kind = KindOfHwVersion(report.hwVersion);

    // --serve: the live view follows the device beside the watch, until the watch ends.
    std::unique_ptr<LiveView> live;
    if (options.serve) {
        live = StartLiveView(options.serveAddress, report, address, stderr, &error);
        if (!live) return Failure(error);
    }

    std::unique_ptr<WatchOutput> shown = MakeOutput(options);
    std::unique_ptr<PictureOutput> picture;
    if (!options.timelinePath.empty()) {
        picture.reset(new PictureOutput(shown.get(), options.timelinePath));
    }
    std::unique_ptr<WatchOutput> output(new RangeOutput(
        picture ? static_cast<WatchOutput*>(picture.get()) : shown.get(), report.range));
    SessionSettings settings;
    settings.report = report;
    settings.follow = options.follow;
    settings.timeoutSeconds = timeoutSeconds;
    settings.interrupted = InterruptRequested;
    WatchSession session(settings, output.get());
    WatchReport result = session.Run(&address);

    int code = ExitCodeOf(result);
    if (picture && !picture->Error().empty()) {
        fprintf(stderr, "mdb-watch: %s\n", picture->Error().c_str());
        code = kExitFailure;
    }
    for (uint32_t number : result.missingTracks) {
        fprintf(stderr, "mdb-watch: the device has no track %lu\n",
                static_cast<unsigned long>(number));
    }
    if (result.outcome != Outcome::kComplete) {
        fprintf(stderr, "mdb-watch: %s: %s\n", OutcomeName(result.outcome),
                TerminalSafe(result.reason).c_str());
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, before any thread starts: the password leaves the environment at once.
    EnvironmentPassword password;
    password.set = TakeEnvironmentVariable(kPasswordVariable, &password.value);
    PrepareConsoleOutput();
    std::vector<std::string> args(argv + 1, argv + argc);
    WatchOptions options;
    std::string error;
    if (!ParseWatchOptions(args, &options, &error)) return UsageError(error);
    // The live view serves until Ctrl-C (or --timeout), as a watch with --follow does.
    if (options.serve) options.follow = true;
    if (options.help) {
        fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        fputs(VersionText().c_str(), stdout);
        return 0;
    }
    SetTimeZoneStyle(options.localTimes ? TimeZoneStyle::kLocal : TimeZoneStyle::kUtc);
    try {
        if (options.fleet) {
            return WatchFleet(options, [&](std::string* secret, std::string* why) {
                return LoginPassword(options, password, true, secret, why);
            });
        }
        return Watch(options, password);
    } catch (const std::exception& e) {
        return Failure(std::string("stopped by an error: ") + e.what());
    } catch (const char* text) {
        return Failure(std::string("stopped by an error: ") + (text != nullptr ? text : ""));
    }
}
