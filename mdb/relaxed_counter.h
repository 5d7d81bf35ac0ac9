// Access to the cache's counters, which host threads read without the cache lock while the
// worker changes them. Every change and every unlocked read is a relaxed atomic operation on the
// plain field, so the public layout stays as it is and no read is a data race. The worker's own
// reads (it is the only writer while attached) may stay plain.
#ifndef VELTO_MDB_RELAXED_COUNTER_H
#define VELTO_MDB_RELAXED_COUNTER_H

namespace velto {
namespace mdb {

template <typename T>
inline T LoadRelaxed(const T& counter) {
    return __atomic_load_n(&counter, __ATOMIC_RELAXED);
}

template <typename T, typename U>
inline void StoreRelaxed(T& counter, U value) {
    __atomic_store_n(&counter, static_cast<T>(value), __ATOMIC_RELAXED);
}

// Adds `delta` modulo the counter's width (~0u takes one off).
template <typename T, typename U>
inline void AddRelaxed(T& counter, U delta) {
    __atomic_fetch_add(&counter, static_cast<T>(delta), __ATOMIC_RELAXED);
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_RELAXED_COUNTER_H
