// The commands an operator or a test gives a running simulator, one a line, and the one-line
// answer to each: "ok: what was done" or "error: why not". A command changes a device through
// the same changes a script makes (ScriptedChange, SimDevice::ApplyBuilt), announced as the
// script announces them; ControlHelpText lists the commands.
//
// Threading: RunControlCommand may be called from any thread; the devices are thread-safe, and
// setServing is called on the caller's thread.
#ifndef VELTO_SIM_CONTROL_COMMANDS_H
#define VELTO_SIM_CONTROL_COMMANDS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_device.h"

namespace velto {
namespace sim {

// One device a command may name.
struct ControlledDevice {
    std::string address;  // "127.0.0.1:7702": how a command names it (or by its port alone)
    std::shared_ptr<SimDevice> device;
    // Stops serving the device (false: its sessions end, its port refuses) or serves it again
    // on its port; "" or why not. Null where the device cannot be taken down.
    std::function<std::string(bool serve)> setServing;
};

// The longest command line; a longer one is refused whole.
constexpr size_t kMaxControlLine = 4096;

// Runs one command line against `devices` and gives its answer, one line. An empty line or one
// that begins with '#' gives "" (no answer). With more than one device a command begins with
// "@PORT" or "@ADDRESS:PORT"; with one, it may.
std::string RunControlCommand(const std::string& line,
                              const std::vector<ControlledDevice>& devices);

// Reads one line of `in` (without its line end, a "\r" before it dropped) into `line`: false at
// the end of the input. A line longer than kMaxControlLine is read to its end and given back as
// `tooLong` set with `line` empty.
bool ReadControlLine(std::istream& in, std::string* line, bool* tooLong);

// What "help" answers: the commands in one line.
std::string ControlHelpText();

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_CONTROL_COMMANDS_H
