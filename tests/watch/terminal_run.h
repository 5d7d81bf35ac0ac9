// A program run on a pseudo-terminal of a given width, for the tests of what mdb-watch draws on
// a terminal. One implementation per platform (terminal_run_posix.cpp, terminal_run_windows.cpp).
#ifndef VELTO_TESTS_WATCH_TERMINAL_RUN_H
#define VELTO_TESTS_WATCH_TERMINAL_RUN_H

#include <stddef.h>

#include <string>
#include <vector>

namespace watchtest {

// Runs `program` with `args`, its standard input, output and error on a new pseudo-terminal
// of `columns` columns, until it ends; `output` is everything it wrote. False where the
// platform has no pseudo-terminals for this (Windows) or the run could not be made.
bool RunInTerminal(const std::string& program, const std::vector<std::string>& args, size_t columns,
                   std::string* output, int* exitCode);

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_TERMINAL_RUN_H
