// Makes the allocations of one exact size fail in this test program, from any thread, to show
// what a reply that cannot be stored leaves behind.
//
// The program's operator new and new[] are replaced (link refused_allocation_size.cpp into the
// test): while a RefusedAllocationSize object lives, every allocation of exactly `size` bytes
// throws std::bad_alloc. Pick a size nothing else allocates.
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

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_REFUSED_ALLOCATION_SIZE_H
