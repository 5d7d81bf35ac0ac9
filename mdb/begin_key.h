// The key that puts records in begin order: a time as one number ordered like the times,
// seconds first, then milliseconds. The device tracks, the caches' merges and the identifiers
// carried from one search to the next all order and know records again by it.
#ifndef VELTO_MDB_BEGIN_KEY_H
#define VELTO_MDB_BEGIN_KEY_H

#include <stdint.h>

#include <velto/mdb/date_time.h>

namespace velto {
namespace mdb {

typedef uint64_t TimeKey;

inline TimeKey KeyOfTime(const DateTime& time) {
    return (static_cast<TimeKey>(time.seconds) << 16) | time.milliseconds;
}

// The key of a recording's or an event's begin.
template <class Record>
inline TimeKey BeginKeyOf(const Record& record) {
    return KeyOfTime(record.begin);
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_BEGIN_KEY_H
