#include "mdb/allocation_failure.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace velto {
namespace mdb {
namespace testing_support {
namespace {

// Allocations still to succeed before failures start; negative: never fail.
std::atomic<int> allocationsLeft{-1};

void* AllocateArray(std::size_t size) {
    int left = allocationsLeft.load();
    while (left >= 0) {
        if (left == 0) throw std::bad_alloc();
        if (allocationsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return ::operator new(size);
}

}  // namespace

FailingArrayAllocations::FailingArrayAllocations(int which) { allocationsLeft = which - 1; }

FailingArrayAllocations::~FailingArrayAllocations() { allocationsLeft = -1; }

}  // namespace testing_support
}  // namespace mdb
}  // namespace velto

// Array forms only: they serve the record arrays, and forward to the plain forms so that the
// sanitizers see matching allocations and releases.
void* operator new[](std::size_t size) { return velto::mdb::testing_support::AllocateArray(size); }

void operator delete[](void* pointer) noexcept { ::operator delete(pointer); }

void operator delete[](void* pointer, std::size_t) noexcept { ::operator delete(pointer); }
