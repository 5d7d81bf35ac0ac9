#include "mdb-watch/fleet_run.h"

#include <stdio.h>

#include <algorithm>
#include <memory>

#include "mdb-watch/console.h"
#include "mdb-watch/exit_codes.h"
#include "mdb-watch/fleet_devices.h"
#include "mdb-watch/fleet_output.h"
#include "mdb-watch/fleet_server.h"
#include "mdb-watch/fleet_views.h"
#include "mdb-watch/fleet_watch.h"
#include "mdb-watch/help_text.h"
#include "mdb-watch/log_routing.h"
#include "mdb-watch/password_source.h"
#include "mdb-watch/serve_live.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

// A device file larger than this is not a list of addresses.
constexpr size_t kMaxDeviceFileBytes = 4u << 20;

int UsageError(const std::string& message) {
    fprintf(stderr, "mdb-watch: %s\n%s\n", message.c_str(), UsageHint().c_str());
    return kExitUsage;
}

// The devices of the command line, then those of the file; --kind or --hw is the kind of
// every device whose line names none.
bool CollectDevices(const WatchOptions& options, std::vector<FleetDevice>* devices,
                    std::string* error) {
    for (const TargetAddress& target : options.targets) {
        FleetDevice device;
        device.target = target;
        if (!AddFleetDevice(device, devices, error)) return false;
    }
    if (!options.devicesFile.empty()) {
        std::string text;
        if (!ReadDeviceFile(options.devicesFile, kMaxDeviceFileBytes, &text, error)) return false;
        std::vector<FleetDevice> listed;
        const std::string origin =
            options.devicesFile == "-" ? "standard input" : options.devicesFile;
        if (!ParseDeviceList(text, origin, &listed, error)) return false;
        for (const FleetDevice& device : listed) {
            if (!AddFleetDevice(device, devices, error)) return false;
        }
    }
    for (FleetDevice& device : *devices) {
        if (!device.hwGiven && options.hwGiven) {
            device.hwGiven = true;
            device.hwVersion = options.hwVersion;
        }
    }
    return true;
}

// The status line of a fleet on a terminal, redrawn in place.
class FleetStatusLine {
public:
    explicit FleetStatusLine(FILE* out) : out_(out) {}
    void Show(const FleetProgress& progress) {
        if (out_ == nullptr) return;
        char text[160];
        snprintf(text, sizeof text, "devices: %lu complete, %lu failed, %lu loading of %lu  %.1fs",
                 static_cast<unsigned long>(progress.complete),
                 static_cast<unsigned long>(progress.failed),
                 static_cast<unsigned long>(progress.devices - progress.complete - progress.failed),
                 static_cast<unsigned long>(progress.devices), progress.elapsed);
        fprintf(out_, "\r\x1b[K%s", text);
        fflush(out_);
        shown_ = true;
    }
    void Clear() {
        if (out_ == nullptr || !shown_) return;
        fputs("\r\x1b[K", out_);
        fflush(out_);
        shown_ = false;
    }

private:
    FILE* out_;
    bool shown_ = false;
};

constexpr long long kDayMillis = 24LL * 60 * 60 * 1000;

// What the page shows before the first look at the devices: each loading, of the kind given.
std::vector<FleetRow> InitialRows(const FleetSettings& settings) {
    std::vector<FleetRow> rows;
    for (size_t i = 0; i < settings.devices.size(); ++i) {
        FleetRow row;
        row.index = i;
        row.address = settings.devices[i].display;
        row.kindKnown = settings.devices[i].hwGiven;
        row.kind = KindOfHwVersion(settings.devices[i].hwVersion);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

int WatchFleet(const WatchOptions& options, const FleetPasswordSource& password) {
    std::string error;
    std::vector<FleetDevice> devices;
    if (!CollectDevices(options, &devices, &error)) return UsageError(error);
    bool anyUser = false;
    for (const FleetDevice& device : devices) anyUser |= !device.target.user.empty();
    if (!options.passwordFile.empty() && !anyUser) {
        return UsageError("--password-file needs an address with a user name (user@host)");
    }
    LogRouting log;
    if (!log.Start(options.verbose, options.logPath, &error)) return UsageError(error);

    // Before the prompt, so that Ctrl-C there ends the read and the echo comes back on.
    InstallInterruptHandler();
    std::string secret;
    if (anyUser && !password(&secret, &error)) return UsageError(error);

    FleetSettings settings;
    std::vector<FleetViewDevice> viewed;
    for (const FleetDevice& device : devices) {
        FleetMemberSettings member;
        member.display = DisplayAddress(device.target);
        member.libraryAddress = LibraryAddress(device.target, secret);
        member.hwGiven = device.hwGiven;
        member.hwVersion = device.hwVersion;
        if (options.serve) {
            FleetViewDevice view;
            view.libraryAddress = member.libraryAddress;
            view.hwGiven = device.hwGiven;
            view.hwVersion = device.hwVersion;
            viewed.push_back(std::move(view));
        }
        settings.devices.push_back(std::move(member));
    }
    WipeString(&secret);
    settings.filter.all = options.allTracks;
    settings.filter.numbers = options.tracks;
    settings.updates = options.updates;
    FleetQuery query;
    query.range = options.range;
    if (options.sinceMillis > 0) {
        query.range.hasFrom = true;
        query.range.from = std::max(kFirstMillis, NowMillis() - options.sinceMillis);
        if (query.range.hasTo && query.range.from >= query.range.to) {
            return UsageError("--to must come after the start of --since");
        }
    }
    query.minGapMillis = options.minGapMillis;
    query.gaps = options.gaps;
    settings.range = query.range;
    settings.minGapMillis = options.minGapMillis;
    settings.perTrackGaps = options.gaps;
    settings.follow = options.follow;
    settings.timeoutSeconds = options.timeoutSeconds;
    settings.interrupted = InterruptRequested;

    // --serve: the fleet page shows the rows as they change; without a range, the last 24
    // hours of each device, taken anew whenever its row is.
    std::unique_ptr<FleetViews> views;
    std::unique_ptr<FleetServer> server;
    if (options.serve) {
        if (!query.range.Active()) {
            settings.rollingRange = [] {
                TimeRange day;
                day.hasFrom = day.hasTo = true;
                day.to = NowMillis();
                day.from = std::max(kFirstMillis, day.to - kDayMillis);
                return day;
            };
        }
        std::vector<FleetRow> initial = InitialRows(settings);
        WatchReport common;
        common.allTracks = options.allTracks;
        common.filter = options.tracks;
        common.updates = options.updates;
        common.range = query.range;
        views.reset(new FleetViews(options.serveAddress, common, std::move(viewed)));
        server.reset(new FleetServer(FleetPage(), initial, query));
        server->window = settings.rollingRange;
        FleetViews* opener = views.get();
        server->openView = [opener](const FleetRow& row) { return opener->Open(row); };
        if (!server->Start(options.serveAddress, &error)) {
            fprintf(stderr, "mdb-watch: %s\n", error.c_str());
            return kExitFailure;
        }
        std::string warning = ExposureWarning(options.serveAddress);
        if (!warning.empty()) fprintf(stderr, "mdb-watch: warning: %s\n", warning.c_str());
        fprintf(stderr, "mdb-watch: fleet page at %s\n",
                ServeUrl(options.serveAddress.host, server->Port()).c_str());
    }

    fprintf(stderr, "watching %lu devices\n", static_cast<unsigned long>(settings.devices.size()));
    fflush(stderr);
    FleetStatusLine statusLine(IsTerminal(StandardStream::kError) ? stderr : nullptr);
    FleetWatch watch(std::move(settings));
    watch.progress = [&statusLine](const FleetProgress& progress) { statusLine.Show(progress); };
    FleetServer* page = server.get();
    if (page != nullptr) {
        watch.changed = [page](const FleetRow& row) { page->DeviceChanged(row); };
    }
    std::vector<FleetRow> rows = watch.Run();
    statusLine.Clear();
    // The page and the views end with the watch: their databases go before the fleet's.
    server.reset();
    views.reset();

    query.elapsed = watch.Elapsed();
    SortForAttention(&rows);
    if (options.json) {
        fputs((FleetJson(rows, query)
                   .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
               "\n")
                  .c_str(),
              stdout);
    } else if (options.csv) {
        fputs(FormatFleetCsv(rows, options.gaps).c_str(), stdout);
    } else {
        fputs(FormatFleetTable(rows, options.wide ? 0 : TerminalColumnsOf(stdout)).c_str(), stdout);
        if (options.gaps) fputs(("\n" + FormatFleetGaps(rows, query)).c_str(), stdout);
    }
    fflush(stdout);
    fprintf(stderr, "%s\n", FormatFleetSummary(rows, query.elapsed).c_str());
    return FleetExitCode(rows);
}

}  // namespace mdbwatch
