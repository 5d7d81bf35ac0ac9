// velto-sim: serves a simulated device over TCP until SIGINT or SIGTERM.
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/velto/tcp_device_server.h"
#include "sim/builtin_scenarios.h"
#include "sim/command_line.h"
#include "sim/control_commands.h"
#include "sim/opcodes.h"
#include "sim/scenario_loader.h"
#include "sim/serve_report.h"
#include "sim/sim_device.h"

namespace {

// The one thing the signal handler shares with the main loop; a volatile sig_atomic_t can be
// written safely from a handler.
volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

std::string HostAndPort(const std::string& host, uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void PrintLine(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Builds each scenario in full just to describe it, so the large generated ones cost time here
// too.
int ListBuiltins() {
    for (const std::string& name : velto::sim::BuiltinScenarioNames()) {
        printf("%-13s %s\n", name.c_str(),
               velto::sim::DescribeScenario(velto::sim::BuiltinScenario(name)).c_str());
    }
    return 0;
}

// One served device: the simulated device and the server that makes it reachable (none while
// a control command has taken it down).
struct ServedDevice {
    std::shared_ptr<velto::sim::SimDevice> device;
    std::unique_ptr<velto::server::TcpDeviceServer> server;
    uint16_t port = 0;
};

// The lines of standard input, read by a thread of their own and run by the main loop. The
// reader is never joined: it may wait for input until the process ends.
struct ControlInput {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;  // guarded by mutex; a line too long is kept as "\n"
};

void ReadControlInput(std::shared_ptr<ControlInput> input) {
    std::string line;
    bool tooLong = false;
    while (velto::sim::ReadControlLine(std::cin, &line, &tooLong)) {
        std::lock_guard<std::mutex> lock(input->mutex);
        input->lines.push_back(tooLong ? "\n" : line);
        input->arrived.notify_all();
    }
}

std::vector<velto::sim::ControlledDevice> Controlled(const velto::sim::CommandLine& line,
                                                     std::vector<ServedDevice>* served) {
    std::vector<velto::sim::ControlledDevice> controlled;
    for (ServedDevice& one : *served) {
        ServedDevice* held = &one;
        controlled.push_back(velto::sim::ControlledDevice{
            HostAndPort(line.host, one.port), one.device, [held, &line](bool serve) {
                if (serve == (held->server != nullptr)) {
                    return std::string(serve ? "already serving" : "already down");
                }
                if (!serve) {
                    held->server->stop();
                    held->server.reset();
                    return std::string();
                }
                std::unique_ptr<velto::server::TcpDeviceServer> server(
                    new velto::server::TcpDeviceServer(held->device, line.host, held->port,
                                                       line.limits));
                if (!server->listening()) return "cannot listen again: " + server->error();
                held->server = std::move(server);
                return std::string();
            }});
    }
    return controlled;
}

void RunControlLines(ControlInput* input,
                     const std::vector<velto::sim::ControlledDevice>& controlled) {
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(input->mutex);
        lines.swap(input->lines);
    }
    for (const std::string& one : lines) {
        const std::string answer = one == "\n"
                                       ? "error: a command line is longer than " +
                                             std::to_string(velto::sim::kMaxControlLine) + " bytes"
                                       : velto::sim::RunControlCommand(one, controlled);
        if (!answer.empty()) PrintLine(answer);
    }
}

void PrintLive(const std::vector<ServedDevice>& served) {
    std::vector<velto::sim::LiveCounts> counts;
    for (const ServedDevice& one : served) {
        counts.push_back(
            velto::sim::LiveCounts{one.device->Counters(), one.device->OpenSessions()});
    }
    PrintLine(velto::sim::LiveLine(counts));
}

int Serve(const velto::sim::CommandLine& line, const velto::sim::Scenario& scenario) {
    std::vector<ServedDevice> served(line.devices);
    for (uint32_t i = 0; i < line.devices; ++i) {
        ServedDevice& one = served[i];
        one.device = velto::sim::SimDevice::Create(velto::sim::FleetMember(line, scenario, i));
        const uint16_t port = line.port == 0 ? 0 : static_cast<uint16_t>(line.port + i);
        one.server.reset(
            new velto::server::TcpDeviceServer(one.device, line.host, port, line.limits));
        one.port = one.server->port();
        if (!one.server->listening()) {
            fprintf(stderr, "velto-sim: cannot listen on %s: %s\n",
                    HostAndPort(line.host, port).c_str(), one.server->error().c_str());
            return 1;
        }
        if (line.verbose) {
            const std::string label =
                line.devices > 1 ? HostAndPort(line.host, one.server->port()) : "";
            one.device->SetRequestObserver([label](const velto::sim::RequestRecord& record) {
                PrintLine(velto::sim::RequestLine(label, record));
            });
        }
    }
    if (!line.quiet) {
        printf("velto-sim: serving %s%s\n", velto::sim::DescribeScenario(scenario).c_str(),
               line.devices > 1 ? (", " + std::to_string(line.devices) + " devices").c_str() : "");
    }
    for (const ServedDevice& one : served) {
        printf("velto-sim: listening on %s\n", HostAndPort(line.host, one.server->port()).c_str());
    }
    fflush(stdout);

    for (const ServedDevice& one : served) {
        if (line.startScript || scenario.scriptStart == velto::sim::ScriptStart::kManual) {
            one.device->StartScript();
        }
    }
    signal(SIGINT, RequestStop);
    signal(SIGTERM, RequestStop);
    const std::shared_ptr<ControlInput> input = std::make_shared<ControlInput>();
    const std::vector<velto::sim::ControlledDevice> controlled = Controlled(line, &served);
    if (line.control) std::thread(ReadControlInput, input).detach();
    auto nextLive = std::chrono::steady_clock::now() + std::chrono::milliseconds(line.statsMs);
    while (!stopRequested) {
        {
            std::unique_lock<std::mutex> lock(input->mutex);
            input->arrived.wait_for(
                lock,
                std::chrono::milliseconds(line.statsMs > 0 && line.statsMs < 100 ? line.statsMs
                                                                                 : 100),
                [&] { return !input->lines.empty(); });
        }
        RunControlLines(input.get(), controlled);
        if (line.statsMs > 0 && std::chrono::steady_clock::now() >= nextLive) {
            PrintLive(served);
            nextLive += std::chrono::milliseconds(line.statsMs);
        }
    }

    for (const ServedDevice& one : served) {
        if (one.server) one.server->stop();
    }
    if (!line.quiet) {
        std::string counts;
        for (const ServedDevice& one : served) counts += one.device->Counters().Describe();
        if (counts.empty()) {
            printf("velto-sim: stopped; nothing crossed the wire\n");
        } else if (line.devices == 1) {
            printf("velto-sim: stopped; what crossed the wire:\n%s", counts.c_str());
        } else {
            printf("velto-sim: stopped; what crossed the wire of %u devices:\n%s",
                   static_cast<unsigned>(line.devices), counts.c_str());
        }
    }
    fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    velto::sim::CommandLine line;
    const std::string error = velto::sim::ParseCommandLine(args, &line);
    if (!error.empty()) {
        fprintf(stderr, "velto-sim: %s\nvelto-sim --help explains the options.\n", error.c_str());
        return 2;
    }
    switch (line.mode) {
        case velto::sim::CommandLine::Mode::kHelp:
            fputs(velto::sim::UsageText().c_str(), stdout);
            return 0;
        case velto::sim::CommandLine::Mode::kVersion:
            fputs(velto::sim::VersionText().c_str(), stdout);
            return 0;
        case velto::sim::CommandLine::Mode::kListBuiltins:
            return ListBuiltins();
        case velto::sim::CommandLine::Mode::kCheck:
        case velto::sim::CommandLine::Mode::kServe:
            break;
    }
    try {
        velto::sim::Scenario scenario = line.builtin.empty()
                                            ? velto::sim::LoadScenarioFile(line.scenarioPath)
                                            : velto::sim::BuiltinScenario(line.builtin);
        if (line.hasSeed) scenario.faults.seed = line.seed;
        if (line.mode == velto::sim::CommandLine::Mode::kCheck) {
            printf("%s\n", velto::sim::DescribeScenario(scenario).c_str());
            return 0;
        }
        return Serve(line, scenario);
    } catch (const velto::sim::ScenarioError& e) {
        fprintf(stderr, "velto-sim: %s\n", e.what());
        return 1;
    }
}
