#include "tests/support/refused_allocation_size.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace velto {
namespace test {
namespace {

std::atomic<size_t> refusedSize{0};  // 0: none refused
std::atomic<int> refusalCount{0};
// This thread's allocations still to pass before one is refused; negative: none is.
thread_local int t_passing = -1;
thread_local bool t_refused = false;

void* Allocate(std::size_t size) {
    if (size != 0 && size == refusedSize.load()) {
        ++refusalCount;
        throw std::bad_alloc();
    }
    if (t_passing >= 0 && t_passing-- == 0) {
        t_refused = true;
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

RefusedAllocationSize::RefusedAllocationSize(size_t size) { refusedSize = size; }

RefusedAllocationSize::~RefusedAllocationSize() { refusedSize = 0; }

int RefusedAllocationSize::refusals() { return refusalCount.load(); }

RefusedThreadAllocation::RefusedThreadAllocation(int which) {
    t_refused = false;
    t_passing = which - 1;
}

RefusedThreadAllocation::~RefusedThreadAllocation() { t_passing = -1; }

bool RefusedThreadAllocation::refused() const { return t_refused; }

}  // namespace test
}  // namespace velto

// The plain and array forms, each release matching its allocation through malloc and free.
void* operator new(std::size_t size) { return velto::test::Allocate(size); }

void* operator new[](std::size_t size) { return velto::test::Allocate(size); }

void operator delete(void* pointer) noexcept { std::free(pointer); }

void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }

void operator delete[](void* pointer) noexcept { std::free(pointer); }

void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }

// The nothrow forms (std::stable_sort's buffer among their callers) go the same way, so that
// their memory is released by the free above and not by the runtime's own.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return velto::test::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return velto::test::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }

void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
