// Checks of what a client sends to a recorder: the fixed recording query, and the parameters
// of the timeline and event requests (XML-RPC structs sent as zero-terminated text).
#ifndef VELTO_SIM_REQUEST_CHECKS_H
#define VELTO_SIM_REQUEST_CHECKS_H

#include <stdint.h>

#include <string>

#include "sim/byte_writer.h"
#include "sim/sim_time.h"

namespace velto {
namespace sim {

// The one query a client asks a recorder; its payload is these 76 characters and a zero byte.
extern const char kRecorderQueryText[];
constexpr size_t kRecorderQueryPayloadSize = 77;

bool IsRecorderQueryPayload(const Bytes& payload);

// A text payload: bytes other than zero, closed by one zero byte that ends the payload.
bool PayloadText(const Bytes& payload, std::string* text, std::string* error);

// Members "recordingId" (int), "from" and "to" (times), each exactly once.
struct TimelineQuery {
    uint32_t recordingId = 0;
    SimTime from = 0;
    SimTime to = 0;
};

// Members "recordingId" (int) and "time" (a time), each exactly once.
struct EventQuery {
    uint32_t recordingId = 0;
    SimTime time = 0;
};

// A time is accepted as a string, a "dateTime.iso8601" or an untagged value in the text form
// "YYYY-MM-DDTHH:MM:SS.mmm"; a recording number as an "int" or "i4" of -2^31..2^32-1 (a number
// above 2^31-1 arrives as its negative 32-bit form).
bool ParseTimelineQuery(const Bytes& payload, TimelineQuery* query, std::string* error);
bool ParseEventQuery(const Bytes& payload, EventQuery* query, std::string* error);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_REQUEST_CHECKS_H
