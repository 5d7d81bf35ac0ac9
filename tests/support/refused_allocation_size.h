// Makes allocations fail in this test program on demand, to show what a failed allocation
// leaves behind: every allocation of one exact size, from any thread (what a reply that cannot
// be stored leaves behind), or one allocation of the calling thread, counted from now (each
// allocation point of a call in turn).
//
// The program's operator new and new[] are replaced (link refused_allocation_size.cpp into the
// test): while a RefusedAllocationSize object lives, every allocation of exactly `size` bytes
// throws std::bad_alloc. Pick a size nothing else allocates. While a RefusedThreadAllocation
// lives, the allocation number `which` of the thread that made it (1: the next) throws
// std::bad_alloc, once; other threads are not touched.
#ifndef VELTO_TESTS_SUPPORT_REFUSED_ALLOCATION_SIZE_H
#define VELTO_TESTS_SUPPORT_REFUSED_ALLOCATION_SIZE_H

#include <stddef.h>

namespace velto {
namespace test {

class RefusedAllocationSize {
public:
    explicit RefusedAllocationSize(size_t size);
    ~RefusedAllocationSize();
    RefusedAllocationSize(const RefusedAllocationSize&) = delete;
    RefusedAllocationSize& operator=(const RefusedAllocationSize&) = delete;

    // How many allocations were refused so far.
    static int refusals();
};

class RefusedThreadAllocation {
public:
    explicit RefusedThreadAllocation(int which);
    ~RefusedThreadAllocation();
    RefusedThreadAllocation(const RefusedThreadAllocation&) = delete;
    RefusedThreadAllocation& operator=(const RefusedThreadAllocation&) = delete;

    // Whether the allocation was reached and refused.
    bool refused() const;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_REFUSED_ALLOCATION_SIZE_H
