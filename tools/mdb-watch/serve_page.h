// The live view's page: one self-contained HTML document (its script and style inline, no
// other resource), built into the program from web/live.html.
#ifndef MDB_WATCH_SERVE_PAGE_H
#define MDB_WATCH_SERVE_PAGE_H

#include <string>

namespace mdbwatch {

const std::string& LiveViewPage();

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_PAGE_H
