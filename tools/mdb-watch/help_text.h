// The text of mdb-watch --help.
#ifndef MDB_WATCH_HELP_TEXT_H
#define MDB_WATCH_HELP_TEXT_H

#include <string>

namespace mdbwatch {

std::string HelpText();
// The one line that points at --help after a usage error.
std::string UsageHint();
// The tool's version and that of the library it loaded, one line each.
std::string VersionText();

}  // namespace mdbwatch

#endif  // MDB_WATCH_HELP_TEXT_H
