/*
 * Sums and prints what the simulated device has counted. Describe writes one line per entry: first
 * the counts per opcode, then the faults by name, then the single counts. With nothing counted the
 * text is empty.
 */
#include "sim/sim_counters.h"

#include "sim/opcodes.h"

namespace velto {
namespace sim {

namespace {

// The map is ordered, so lines come in ascending opcode order. An entry that exists with a count
// of 0 is still printed, such as a message broadcast with no session open.
void DescribeOpcodes(std::string& text, const char* what,
                     const std::map<uint32_t, uint64_t>& counts) {
    for (const auto& entry : counts) {
        text += std::string(what) + " " + OpcodeName(entry.first) + ": " +
                std::to_string(entry.second) + "\n";
    }
}

void DescribeCount(std::string& text, const char* what, uint64_t count) {
    // Unlike the map entries, a count of 0 gives no line.
    if (count != 0) text += std::string(what) + ": " + std::to_string(count) + "\n";
}

}  // namespace

// Covers requests of unknown opcodes too, since SimDevice counts a request before handling it.
uint64_t SimCounters::TotalReceived() const {
    uint64_t total = 0;
    for (const auto& entry : received) total += entry.second;
    return total;
}

std::string SimCounters::Describe() const {
    std::string text;
    DescribeOpcodes(text, "received", received);
    DescribeOpcodes(text, "answered", answered);
    DescribeOpcodes(text, "device errors", deviceErrors);
    DescribeOpcodes(text, "client errors", clientErrors);
    DescribeOpcodes(text, "messages", messages);
    for (const auto& entry : faults) {
        text += "fault " + entry.first + ": " + std::to_string(entry.second) + "\n";
    }
    DescribeCount(text, "unknown opcodes", unknownOpcodes);
    DescribeCount(text, "bad requests", badRequests);
    DescribeCount(text, "not found", notFound);
    DescribeCount(text, "unanswered", unanswered);
    DescribeCount(text, "raw writes", rawWrites);
    DescribeCount(text, "sessions opened", sessionsOpened);
    DescribeCount(text, "sessions closed", sessionsClosed);
    DescribeCount(text, "sessions dropped", sessionsDropped);
    DescribeCount(text, "login lookups", loginLookups);
    DescribeCount(text, "logins refused", loginsRefused);
    DescribeCount(text, "script changes applied", scriptChangesApplied);
    return text;
}

}  // namespace sim
}  // namespace velto
