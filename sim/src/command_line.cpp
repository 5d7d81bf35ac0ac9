#include "sim/command_line.h"

#include <ctype.h>

#include <velto/mdb/version.h>

#include "sim/builtin_scenarios.h"
#include "sim/number_text.h"
#include "sim/scenario_timeline.h"

namespace velto {
namespace sim {

namespace {

// "HOST:PORT" with HOST an IPv4 address or name, or "[IPv6]:PORT".
std::string ParseListen(const std::string& text, CommandLine* line) {
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        // For [::1]:7701 the bracket closes at index 4, so the host is the three characters from
        // index 1 and the port starts at index 6. A colon must follow the bracket at once.
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return "--listen '" + text + "': expected [ADDRESS]:PORT";
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon splits the text, so a bare ::1:7701 also gives host ::1 and port 7701.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) return "--listen '" + text + "': expected ADDRESS:PORT";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    uint64_t number = 0;
    if (host.empty()) return "--listen '" + text + "': no address";
    // Port 0 passes, and the limit of 65535 lets the cast to 16 bits below keep the value.
    if (!ParseUnsignedText(port, &number) || number > 65535) {
        return "--listen '" + text + "': the port is not a number of 0 to 65535";
    }
    line->host = host;
    line->port = static_cast<uint16_t>(number);
    return "";
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine* line) {
    CommandLine result;
    bool check = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string* out) -> bool {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            result.mode = CommandLine::Mode::kHelp;
            *line = result;
            return "";
        } else if (arg == "--version") {
            result.mode = CommandLine::Mode::kVersion;
            *line = result;
            return "";
        } else if (arg == "--list-builtin") {
            result.mode = CommandLine::Mode::kListBuiltins;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--quiet") {
            result.quiet = true;
        } else if (arg == "--verbose") {
            result.verbose = true;
        } else if (arg == "--control") {
            result.control = true;
        } else if (arg == "--start-script") {
            result.startScript = true;
        } else if (arg == "--listen") {
            if (!value(&text)) return "--listen needs ADDRESS:PORT";
            const std::string error = ParseListen(text, &result);
            if (!error.empty()) return error;
        } else if (arg == "--max-sessions" || arg == "--max-pending-logins" ||
                   arg == "--login-timeout-ms" || arg == "--idle-session-ms" ||
                   arg == "--max-buffered-bytes") {
            uint64_t number = 0;
            if (!value(&text) || !ParseUnsignedText(text, &number) || number == 0 ||
                number > 0x7FFFFFFF) {
                return arg + " needs a whole number of 1 to 2147483647";
            }
            const int bound = static_cast<int>(number);
            if (arg == "--max-sessions") result.limits.maxSessions = bound;
            if (arg == "--max-pending-logins") result.limits.maxPendingLogins = bound;
            if (arg == "--login-timeout-ms") result.limits.handshakeTimeoutMs = bound;
            if (arg == "--idle-session-ms") result.limits.idleSessionMs = bound;
            if (arg == "--max-buffered-bytes") result.limits.maxBufferedBytes = number;
        } else if (arg == "--builtin") {
            if (!value(&result.builtin)) return "--builtin needs a name";
            // "tracklist" as mdb-watch spells the kind, "TRACKLIST", ...: the built-in's name.
            for (const std::string& name : BuiltinScenarioNames()) {
                if (SameIgnoringCase(name, result.builtin)) result.builtin = name;
            }
        } else if (arg == "--devices") {
            uint64_t count = 0;
            if (!value(&text) || !ParseUnsignedText(text, &count) || count < 1 ||
                count > kMaxDevices) {
                return "--devices needs a number of 1 to " + std::to_string(kMaxDevices);
            }
            result.devices = static_cast<uint32_t>(count);
        } else if (arg == "--resume-at-ms" || arg == "--stats-ms") {
            uint64_t number = 0;
            const uint64_t most = arg == "--stats-ms" ? 86400000 : (uint64_t{1} << 53);
            if (!value(&text) || !ParseUnsignedText(text, &number) || number > most) {
                return arg + " needs a whole number of ms up to " + std::to_string(most);
            }
            if (arg == "--stats-ms") result.statsMs = static_cast<uint32_t>(number);
            if (arg == "--resume-at-ms") result.resumeAtMs = static_cast<int64_t>(number);
        } else if (arg == "--seed") {
            if (!value(&text) || !ParseUnsignedText(text, &result.seed)) {
                return "--seed needs a whole number";
            }
            result.hasSeed = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return "unknown option '" + arg + "'";
        } else if (result.scenarioPath.empty()) {
            result.scenarioPath = arg;
        } else {
            return "more than one scenario given ('" + result.scenarioPath + "', '" + arg + "')";
        }
    }
    if (result.mode == CommandLine::Mode::kListBuiltins) {
        *line = result;
        return "";
    }
    if (result.scenarioPath.empty() == result.builtin.empty()) {
        return result.scenarioPath.empty() ? "no scenario given (a file, or --builtin NAME)"
                                           : "give a scenario file or --builtin, not both";
    }
    if (result.port != 0 && result.port + uint64_t{result.devices} - 1 > 65535) {
        return "--devices " + std::to_string(result.devices) + " from port " +
               std::to_string(result.port) + " runs past port 65535";
    }
    if (check) result.mode = CommandLine::Mode::kCheck;
    *line = result;
    return "";
}

Scenario FleetMember(const CommandLine& line, Scenario scenario, uint32_t index) {
    if (line.devices > 1) {
        scenario.churn.seed += index;
        scenario.faults.seed += index;
    }
    return line.resumeAtMs > 0 ? ResumedAt(scenario, line.resumeAtMs) : scenario;
}

std::string VersionText() { return std::string("velto-sim ") + VELTOMDB_VERSION + "\n"; }

std::string UsageText() {
    return "velto-sim: a simulated video device (partition device, track-list device or\n"
           "recorder) that serves a scenario over TCP until it is stopped (Ctrl-C, SIGTERM).\n"
           "\n"
           "usage:\n"
           "  velto-sim SCENARIO.json [options]   serve the scenario of a JSON file\n"
           "  velto-sim --builtin NAME [options]  serve a built-in scenario\n"
           "  velto-sim --list-builtin            list the built-in scenarios\n"
           "  velto-sim --help                    this text\n"
           "  velto-sim --version                 the version\n"
           "\n"
           "options:\n"
           "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:7701; port 0 picks a\n"
           "                         free one; [::1]:PORT for IPv6)\n"
           "  --devices N            serve N devices of the scenario (at most 4096), each\n"
           "                         on its own port: PORT, PORT+1, ... or free ones for\n"
           "                         port 0; a listening line is printed for each;\n"
           "                         device I (from 0) runs its churn with seed + I and\n"
           "                         faults with seed + I, so a fleet does not change in\n"
           "                         lockstep\n"
           "  --resume-at-ms MS      start where the script stood MS ms in: the content it\n"
           "                         held then, the rest of the script from now on\n"
           "  --stats-ms MS          print the live counters every MS ms (\"velto-sim: live:\n"
           "                         ...\": requests, sessions open and opened, messages)\n"
           "  --check                load and check the scenario, print what it holds, exit\n"
           "  --seed N               seed of the scenario's random faults\n"
           "  --start-script         start the scenario's scripted changes at once (otherwise\n"
           "                         they start with the first client, or as the scenario says)\n"
           "  --control              read commands on standard input and answer each with a\n"
           "                         line (\"ok: ...\" or \"error: ...\"): add, change and\n"
           "                         remove a clip, log an event, send restart or reload,\n"
           "                         drop the sessions, take a device down and up; \"help\"\n"
           "                         lists them (sim/README.md has examples)\n"
           "  --quiet                print only the listening line and errors\n"
           "  --verbose              print a line for every request: what it was, what it was\n"
           "                         answered and the fault injected (in a fleet after the\n"
           "                         device's ADDRESS:PORT)\n"
           "\n"
           "session limits:\n"
           "  --max-sessions N       logged-in sessions (default 64); a login beyond closes the\n"
           "                         session idle the longest, if it has been idle for\n"
           "                         --idle-session-ms; otherwise the newcomer is closed\n"
           "  --idle-session-ms N    the idle time that lets a login beyond --max-sessions\n"
           "                         take an idle session's place (default 60000)\n"
           "  --max-pending-logins N connections still logging in (default 16); more are\n"
           "                         closed\n"
           "  --login-timeout-ms N   from the connect to a completed login (default 5000)\n"
           "  --max-buffered-bytes N bytes of incomplete frames across all sessions (default\n"
           "                         67108864); beyond, the session holding the most is\n"
           "                         closed\n"
           "\n"
           "Once listening it prints \"velto-sim: listening on ADDRESS:PORT\". On stop it prints\n"
           "what crossed the wire. Clients reach it at [user[:secret]@]ADDRESS:PORT.\n"
           "\n"
           "A scenario names the device's kind, its tracks with their clips and events (listed\n"
           "or generated), its credentials, changes it makes over time and faults it injects;\n"
           "see docs/scenario-format.md (share/veltomdb/scenario-format.md) for the\n"
           "format and sim/scenarios/ (share/veltomdb/scenarios/) for samples.\n";
}

}  // namespace sim
}  // namespace velto
