// Clip: a recording as the tests compare it (identifier, begin and end seconds, flags), with the
// printing that gtest shows when two lists of them differ.
#ifndef VELTO_TESTS_SUPPORT_CLIP_H
#define VELTO_TESTS_SUPPORT_CLIP_H

#include <ostream>

#include <velto/mdb/recording.h>

namespace velto {
namespace mdb {

struct Clip {
    DWORD id;
    ULONG begin;
    ULONG end;
    DWORD flags;
    bool operator==(const Clip& other) const {
        return id == other.id && begin == other.begin && end == other.end && flags == other.flags;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Clip& clip) {
    return out << "{" << clip.id << " " << clip.begin << "-" << clip.end << " 0x" << std::hex
               << clip.flags << std::dec << "}";
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_CLIP_H
