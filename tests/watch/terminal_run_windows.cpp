/*
 * Reports failure and leaves output and exitCode untouched on this platform.
 */
#include "watch/terminal_run.h"

namespace watchtest {

bool RunInTerminal(const std::string&, const std::vector<std::string>&, size_t, std::string*,
                   int*) {
    return false;
}

}  // namespace watchtest
