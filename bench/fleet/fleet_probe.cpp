// fleet_probe: one host process with a MediaDatabase for each device of a fleet, as a
// control-room client has. It constructs and attaches them all, waits until every cache is
// complete, then destroys them all, and prints one JSON line with what that took: the times,
// the threads of the process and its memory before, with the whole fleet, and after.
//
//   fleet_probe [--host 127.0.0.1] [--timeout-ms 120000] [--hold-ms 0]
//               --group HW FIRST_PORT COUNT [...]
//
// Each group is COUNT devices of hardware word HW on the ports FIRST_PORT, FIRST_PORT+1, ...
// (as `velto-sim --devices COUNT --listen HOST:FIRST_PORT` serves them). A cache counts as
// complete when the device database is ready and every cached track is counted ready.
// --hold-ms N waits N ms twice, first before the fleet is made (after printing "holding before"
// to stderr), then once it is complete ("holding fleet"), so that the process's memory map can be
// read from outside at both points (bench/run_fleet.py does under Wine, where the address space
// the process sees through VirtualQuery includes what Wine reserves for itself). Exits 0 when
// every device's cache is complete, 1 otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>

#include "bench/fleet/process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Group {
    unsigned long hw = 0;
    unsigned long firstPort = 0;
    unsigned long count = 0;
};

class ProbeHost final : public velto::mdb::ClientCallback {
public:
    explicit ProbeHost(ULONG hw) : hw_(hw) {}
    ULONG GetHwVersion() override { return hw_; }
    bool ContentModified(velto::mdb::Track&) override { return true; }

private:
    const ULONG hw_;
};

bool Complete(velto::mdb::MediaDatabase& database) {
    if (database.GetStatus() != velto::mdb::StatusReady) return false;
    const int tracks = database.GetTracks(nullptr, 0);
    if (tracks < 0) return false;
    const unsigned int cached = database.GetTrackCount();
    return cached == static_cast<unsigned int>(tracks) && database.GetTrackReadyCount() == cached;
}

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void PrintStats(const char* name, const fleet::ProcessStats& stats) {
    printf("\"%s\": {\"threads\": %d, \"virtualBytes\": %llu, \"residentBytes\": %llu}", name,
           stats.threads, static_cast<unsigned long long>(stats.virtualBytes),
           static_cast<unsigned long long>(stats.residentBytes));
}

void Hold(long holdMs, const char* point) {
    if (holdMs <= 0) return;
    fprintf(stderr, "holding %s\n", point);
    fflush(stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
}

int Usage() {
    fprintf(stderr,
            "usage: fleet_probe [--host ADDRESS] [--timeout-ms N] [--hold-ms N] --group HW "
            "FIRST_PORT COUNT [--group ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long timeoutMs = 120000;
    long holdMs = 0;
    std::vector<Group> groups;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
            host = argv[++i];
        } else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            timeoutMs = strtol(argv[++i], nullptr, 0);
        } else if (strcmp(argv[i], "--hold-ms") == 0 && i + 1 < argc) {
            holdMs = strtol(argv[++i], nullptr, 0);
        } else if (strcmp(argv[i], "--group") == 0 && i + 3 < argc) {
            Group group;
            group.hw = strtoul(argv[++i], nullptr, 0);
            group.firstPort = strtoul(argv[++i], nullptr, 0);
            group.count = strtoul(argv[++i], nullptr, 0);
            if (group.firstPort == 0 || group.firstPort + group.count > 65536) return Usage();
            groups.push_back(group);
        } else {
            return Usage();
        }
    }
    if (groups.empty()) return Usage();

    std::vector<std::unique_ptr<ProbeHost>> hosts;
    std::vector<std::unique_ptr<velto::mdb::MediaDatabase>> fleet;
    Hold(holdMs, "before");
    const fleet::ProcessStats before = fleet::CurrentProcessStats();
    const Clock::time_point start = Clock::now();
    std::string failure;
    for (const Group& group : groups) {
        hosts.emplace_back(new ProbeHost(group.hw));
        for (unsigned long i = 0; i < group.count && failure.empty(); ++i) {
            const std::string address = host + ":" + std::to_string(group.firstPort + i);
            try {
                fleet.emplace_back(
                    new velto::mdb::MediaDatabase(hosts.back().get(), address.c_str()));
                LONG every = -1;
                fleet.back()->Attach(true, &every, 1);
            } catch (const std::exception& e) {
                failure = "device " + std::to_string(fleet.size()) + ": " + e.what();
                for (char& c : failure) c = c == '"' || c == '\\' ? '\'' : c;
            }
        }
    }
    const Clock::time_point constructed = Clock::now();

    size_t complete = 0;
    const Clock::time_point until = start + std::chrono::milliseconds(timeoutMs);
    for (std::unique_ptr<velto::mdb::MediaDatabase>& database : fleet) {
        while (!Complete(*database) && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        complete += Complete(*database);
    }
    const Clock::time_point ready = Clock::now();
    const fleet::ProcessStats whole = fleet::CurrentProcessStats();
    Hold(holdMs, "fleet");

    const size_t devices = fleet.size();
    const Clock::time_point destroying = Clock::now();
    fleet.clear();
    const Clock::time_point destroyed = Clock::now();
    const fleet::ProcessStats after = fleet::CurrentProcessStats();

    printf(
        "{\"devices\": %zu, \"complete\": %zu, \"constructMs\": %.1f, \"readyMs\": %.1f, "
        "\"destroyMs\": %.1f, ",
        devices, complete, Milliseconds(start, constructed), Milliseconds(start, ready),
        Milliseconds(destroying, destroyed));
    PrintStats("before", before);
    printf(", ");
    PrintStats("fleet", whole);
    printf(", ");
    PrintStats("after", after);
    printf(", \"failure\": \"%s\"}\n", failure.c_str());
    fflush(stdout);
    return devices > 0 && complete == devices && failure.empty() ? 0 : 1;
}
