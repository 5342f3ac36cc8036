#include "faults/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> failSize{0};  // 0: nothing armed

}  // namespace

#if defined(__SANITIZE_THREAD__)
#define CORVO_REPLACES_OPERATOR_NEW 0
#else
#define CORVO_REPLACES_OPERATOR_NEW 1
#endif

namespace corvo::testing {

bool allocationFailuresAvailable() {
    return CORVO_REPLACES_OPERATOR_NEW != 0;
}

void failNextAllocationOf(std::size_t bytes) {
    failSize.store(bytes);
}

}  // namespace corvo::testing

#if CORVO_REPLACES_OPERATOR_NEW

void* operator new(std::size_t size) {
    std::size_t armed = failSize.load(std::memory_order_relaxed);
    // Exactly one allocation fails, whichever thread makes it.
    if (armed != 0 && size == armed && failSize.compare_exchange_strong(armed, 0)) {
        throw std::bad_alloc();
    }
    if (void* const memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

// ZeroMQ allocates with the nothrow form and frees with the plain one: both must be ours.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
#endif
