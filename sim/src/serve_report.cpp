#include "sim/serve_report.h"

#include "sim/opcodes.h"
#include "sim/request_handler.h"

namespace velto {
namespace sim {

std::string RequestLine(const std::string& device, const RequestRecord& record) {
    std::string line = "velto-sim: ";
    if (!device.empty()) line += device + ": ";
    line += OpcodeName(record.opcode) + " #" + std::to_string(record.number) + " (" +
            std::to_string(record.payloadSize) + " bytes): " + RequestVerdictName(record.verdict);
    if (!record.reason.empty()) line += " (" + record.reason + ")";
    if (record.fault != FaultAction::kNone) {
        line += std::string(", fault ") + FaultActionName(record.fault);
    }
    return line;
}

std::string LiveLine(const std::vector<LiveCounts>& devices) {
    uint64_t requests = 0, open = 0, opened = 0, messages = 0, faults = 0, changes = 0;
    for (const LiveCounts& one : devices) {
        const SimCounters& c = one.counters;
        requests += c.TotalReceived();
        open += one.openSessions;
        opened += c.sessionsOpened;
        for (const auto& entry : c.messages) messages += entry.second;
        for (const auto& entry : c.faults) faults += entry.second;
        changes += c.scriptChangesApplied;
    }
    return "velto-sim: live: " + std::to_string(devices.size()) +
           (devices.size() == 1 ? " device, " : " devices, ") + std::to_string(requests) +
           " requests, " + std::to_string(open) + " sessions open, " + std::to_string(opened) +
           " opened, " + std::to_string(messages) + " messages, " + std::to_string(faults) +
           " faults, " + std::to_string(changes) + " script changes";
}

}  // namespace sim
}  // namespace velto
