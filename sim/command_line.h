// The command line of velto-sim.
#ifndef VELTO_SIM_COMMAND_LINE_H
#define VELTO_SIM_COMMAND_LINE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/velto/tcp_device_server.h"
#include "sim/scenario.h"

namespace velto {
namespace sim {

constexpr uint16_t kDefaultListenPort = 7701;

struct CommandLine {
    enum class Mode { kServe, kCheck, kListBuiltins, kHelp, kVersion };

    Mode mode = Mode::kServe;
    std::string scenarioPath;  // a scenario file, or
    std::string builtin;       // the name of a built-in scenario (as BuiltinScenarioNames
                               // spells it; any case is taken)
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultListenPort;  // 0: any free port
    bool hasSeed = false;
    uint64_t seed = 0;  // replaces the scenario's fault seed
    bool startScript = false;
    bool quiet = false;
    bool verbose = false;  // a line for every request
    // Reads commands on standard input (control_commands.h) and answers each on standard output.
    bool control = false;
    // How many devices of the scenario to serve, each its own device on its own port: the
    // port given and the ones after it, or free ones when the port is 0.
    uint32_t devices = 1;
    // Starts each device where its script stood this many ms in (ResumedAt): a restarted
    // velto-sim given the time it ran holds what it held when it stopped.
    int64_t resumeAtMs = 0;
    // Prints the live counters of all devices every statsMs ms (0: never).
    uint32_t statsMs = 0;
    // The server's session limits (--max-sessions, --max-pending-logins, --login-timeout-ms,
    // --idle-session-ms, --max-buffered-bytes).
    server::TcpDeviceServer::Options limits;
};

// The most devices one velto-sim serves.
constexpr uint32_t kMaxDevices = 4096;

// Parses the arguments after the program name. Returns "" or what is wrong with them.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine* line);
// The scenario device `index` (from 0) of the command line's devices serves: in a fleet its
// own churn and fault seeds (each plus `index`), started where the script stood at resumeAtMs.
Scenario FleetMember(const CommandLine& line, Scenario scenario, uint32_t index);

// What --help prints.
std::string UsageText();
// What --version prints: "velto-sim 0.1.0\n".
std::string VersionText();

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_COMMAND_LINE_H
