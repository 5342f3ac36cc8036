// Conventions of the ea_ and cs_ families: UTF-16 narrowing and widening for the ea_ family,
// and their mapping of the export guard.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "CorvoStreaming_DLL.h"
#include "exports/export_guard.h"
#include "exports/library_life.h"
#include "trace/trace.h"

namespace corvo::exports {

// The low byte of each unit up to the first zero unit; no code-page conversion.
std::string narrow(const corvo_char16* text);

// The most units an ea_ export ever writes: a host's buffer of one more (zeroed) always holds
// the result and its terminator. As many as the longest reply the API client accepts.
inline constexpr std::size_t kMostUnitsWritten = 8388608;

// Each byte sign-extended to one unit, copied from out[0] on; no terminating zero. Writes
// nothing for an empty text, and nothing at all, answering false, for a text longer than
// kMostUnitsWritten.
[[nodiscard]] bool widenInto(std::string_view text, corvo_char16* out);

// The legacy families' mapping (see export_guard.h): every failure, whatever its cause, is the
// one answer `failure` (false, or 0).
template <class Result>
struct LegacyAnswers {
    Result failure;
    Result tornDown() const noexcept { return failure; }
    Result notRunning() const noexcept { return failure; }
    Result raised(const std::exception*) const noexcept { return failure; }
    Result noMemory() const noexcept { return failure; }
    void begin() const noexcept {}
    Result finish(Result result) const noexcept { return result; }
};

// Runs an export body; any exception becomes `failure` so the host never sees one.
template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept {
    return guardedBy(LegacyAnswers<Result>{failure}, body);
}

// Runs an export body inside the library with no exception crossing the boundary. The body
// gets the Processor; once the library's end has begun the export answers `failure` without
// running it.
template <class Result, class Body>
Result insideLibrary(Result failure, Body&& body) noexcept {
    return insideLibraryBy(LegacyAnswers<Result>{failure}, body);
}

// As insideLibrary, for exports that need a running session: without one they answer
// `failure` at once.
template <class Result, class Body>
Result whileRunning(Result failure, Body&& body) noexcept {
    return whileRunningBy(LegacyAnswers<Result>{failure}, body);
}

// Runs a body whose standard exceptions are traced with `prefix` and answer false.
template <class Body>
bool tracingFailures(const char* prefix, Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        trace::text(prefix, error.what());
        return false;
    }
}

}  // namespace corvo::exports
