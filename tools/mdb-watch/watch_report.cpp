#include "mdb-watch/watch_report.h"

namespace mdbwatch {

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kComplete:
            return "complete";
        case Outcome::kError:
            return "error";
        case Outcome::kNoAccess:
            return "noAccess";
        case Outcome::kTimeout:
            return "timeout";
        case Outcome::kInterrupted:
            return "interrupted";
    }
    // Reached only by a value outside the enumerators. Without a default above, compilers can warn
    // about an outcome that has no name.
    return "error";
}

}  // namespace mdbwatch
