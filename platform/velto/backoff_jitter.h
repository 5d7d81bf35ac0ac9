// The random share of the library's back-offs: the protocol client's reconnection and the
// device worker's search after a failure.
//
// Devices that failed together (a device process restarted, a network that came back) would
// otherwise all try again in the same instant, and go on doing so in step. Each wait is drawn
// anew from the upper half of its step, so that the bounds of the step still hold: a wait is
// never longer than its step and never shorter than half of it.
//
// Threading: any thread.
#ifndef VELTO_PLATFORM_VELTO_BACKOFF_JITTER_H
#define VELTO_PLATFORM_VELTO_BACKOFF_JITTER_H

#include <stdint.h>

namespace velto {
namespace client {

// A wait in [step - step / 2, step], in the unit of `step`.
uint32_t JitteredWait(uint32_t step);

// Tests: `source(step)` gives each wait instead of the random draw (kept within the bounds
// above), so that a test of a back-off knows when each attempt comes. Null restores the draw.
typedef uint32_t (*JitterSource)(uint32_t step);
void SetJitterSource(JitterSource source);

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_BACKOFF_JITTER_H
