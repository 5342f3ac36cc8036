// A host whose memory runs out, on demand: the next allocation through operator new of exactly a
// given size, on any thread, throws std::bad_alloc. An exact size singles out one allocation of
// the library among those ZeroMQ makes for the same message. The fault tests' executable
// replaces the global operator new with one that honours it; nothing else changes.
#pragma once

#include <cstddef>

namespace corvo::testing {

// False where the replacement is left out: under ThreadSanitizer, whose own operator new lets it
// follow the memory ZeroMQ (not instrumented) hands between its threads.
bool allocationFailuresAvailable();

void failNextAllocationOf(std::size_t bytes);

}  // namespace corvo::testing
