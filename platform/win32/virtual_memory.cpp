/*
 * Answers memory queries only for the calling thread's own stack, reported as one committed,
 * private, read-write region with the bounds pthread gives; for an address outside it the result
 * is 0, as on failure.
 */
#include <pthread.h>
#include <stdint.h>

#include <velto/win32/win32.h>

extern "C" SIZE_T VirtualQuery(const void* address, PMEMORY_BASIC_INFORMATION buffer,
                               SIZE_T length) {
    if (buffer == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) return 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* lowest = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known) return 0;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(lowest);
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // Subtracting after the first test cannot wrap, while begin + size could; the address just
    // past the top is already outside.
    if (at < begin || at - begin >= size) return 0;
    buffer->BaseAddress = lowest;
    buffer->AllocationBase = lowest;
    buffer->AllocationProtect = PAGE_READWRITE;
    buffer->RegionSize = size;
    buffer->State = MEM_COMMIT;
    buffer->Protect = PAGE_READWRITE;
    buffer->Type = MEM_PRIVATE;
    return sizeof(MEMORY_BASIC_INFORMATION);
}
