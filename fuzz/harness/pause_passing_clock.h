// The worker clock of the fuzz targets: the tick count, moved on at once by every pause the
// worker takes, so that a paused worker goes on at its next pass and an input stays fast.
//
// The pauses are read off the work meter, which counts each one as the worker decides it; a
// reset of the meter's counts (a fixture's, a benchmark's) never moves the clock back.
//
// Threading: any thread.
#ifndef VELTO_FUZZ_HARNESS_PAUSE_PASSING_CLOCK_H
#define VELTO_FUZZ_HARNESS_PAUSE_PASSING_CLOCK_H

namespace velto {
namespace fuzz {

// Makes the clock the workers' clock (mdb::SetWorkerClock); it stays for the process.
void UsePausePassingClock();

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_PAUSE_PASSING_CLOCK_H
