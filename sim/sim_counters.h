// What crossed the wire of a simulated device, counted per opcode, so that tests can assert
// what a client sent and what it was answered.
#ifndef VELTO_SIM_SIM_COUNTERS_H
#define VELTO_SIM_SIM_COUNTERS_H

#include <stdint.h>

#include <map>
#include <string>

namespace velto {
namespace sim {

struct SimCounters {
    std::map<uint32_t, uint64_t> received;      // requests, by opcode
    std::map<uint32_t, uint64_t> answered;      // good replies sent, by opcode
    std::map<uint32_t, uint64_t> deviceErrors;  // device error replies sent, by opcode
    std::map<uint32_t, uint64_t> clientErrors;  // reply kind 255 sent (in process), by opcode
    std::map<uint32_t, uint64_t> messages;      // messages sent, by opcode, one per session
    std::map<std::string, uint64_t> faults;     // faults injected, by action name

    uint64_t unknownOpcodes = 0;  // requests refused for their opcode
    uint64_t badRequests = 0;     // requests refused for their number or payload
    uint64_t notFound = 0;        // requests for a partition, track or recording not there
    uint64_t unanswered = 0;      // requests left without a reply by a fault
    uint64_t rawWrites = 0;       // garbage written onto a link

    uint64_t sessionsOpened = 0;
    uint64_t sessionsClosed = 0;
    uint64_t sessionsDropped = 0;  // closed by the device (a fault or a scripted change)
    uint64_t loginLookups = 0;
    uint64_t loginsRefused = 0;  // unknown users and injected refusals

    uint64_t scriptChangesApplied = 0;

    static uint64_t Count(const std::map<uint32_t, uint64_t>& counts, uint32_t opcode) {
        auto it = counts.find(opcode);
        return it == counts.end() ? 0 : it->second;
    }
    uint64_t Received(uint32_t opcode) const { return Count(received, opcode); }
    uint64_t Answered(uint32_t opcode) const { return Count(answered, opcode); }
    uint64_t DeviceErrors(uint32_t opcode) const { return Count(deviceErrors, opcode); }
    uint64_t Messages(uint32_t opcode) const { return Count(messages, opcode); }
    uint64_t Faults(const std::string& action) const {
        auto it = faults.find(action);
        return it == faults.end() ? 0 : it->second;
    }
    uint64_t TotalReceived() const;
    // One line per non-zero counter, for logs and failure messages.
    std::string Describe() const;
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SIM_COUNTERS_H
