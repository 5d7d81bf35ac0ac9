// The lines velto-sim prints while it serves: one per request (--verbose), naming the device
// in a fleet, and the live counters of all its devices (--stats-ms).
#ifndef VELTO_SIM_SERVE_REPORT_H
#define VELTO_SIM_SERVE_REPORT_H

#include <stddef.h>

#include <string>
#include <vector>

#include "sim/sim_counters.h"
#include "sim/sim_device.h"

namespace velto {
namespace sim {

// "velto-sim: fileInfo #5 (0 bytes): answered, fault delay"; with a device label (a fleet's
// "127.0.0.1:7702") "velto-sim: 127.0.0.1:7702: fileInfo ...".
std::string RequestLine(const std::string& device, const RequestRecord& record);

// What a device counted and how many sessions it has open now.
struct LiveCounts {
    SimCounters counters;
    size_t openSessions = 0;
};

// "velto-sim: live: 3 devices, 120 requests, 4 sessions open, 9 opened, 17 messages, 2 faults,
// 5 script changes", summed over the devices.
std::string LiveLine(const std::vector<LiveCounts>& devices);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SERVE_REPORT_H
