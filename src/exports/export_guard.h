// The one guard of every export: no exception crosses the boundary, the export enters the
// library (see Library::Scope) unless it is the end itself, and the session state is checked
// for those that need a running one. A family gives the answers through its mapping:
//
//   struct Mapping {
//       Result tornDown() const;                          // the library's end has begun
//       Result notRunning() const;                        // no session runs
//       Result raised(const std::exception*) const;       // an exception (null: not standard)
//       Result noMemory() const;
//       void begin() const noexcept;                      // before the body
//       Result finish(Result result) const noexcept;      // after it, inside the library
//   };
#pragma once

#include <exception>
#include <new>
#include <type_traits>

#include "exports/library_life.h"

namespace corvo::exports {

// Runs `body()` with every exception answered by `mapping`. For the end, which runs outside any
// scope, and for exports that never touch the library's objects.
template <class Mapping, class Body>
auto guardedBy(const Mapping& mapping, Body&& body) noexcept {
    using Result = std::invoke_result_t<Body>;
    mapping.begin();
    Result result = mapping.raised(nullptr);
    try {
        result = body();
    } catch (const std::bad_alloc&) {
        result = mapping.noMemory();
    } catch (const std::exception& error) {
        result = mapping.raised(&error);
    } catch (...) {
        result = mapping.raised(nullptr);
    }
    return mapping.finish(result);
}

// Runs `body(Processor&)` inside the library; once the end has begun the export answers
// mapping.tornDown() without running it.
template <class Mapping, class Body>
auto insideLibraryBy(const Mapping& mapping, Body&& body) noexcept {
    // Everything, the finish included, happens inside: once an end returns, no host thread runs
    // library code but to return.
    Library::Scope const scope;
    return guardedBy(mapping, [&] {
        return scope.processor() == nullptr ? mapping.tornDown() : body(*scope.processor());
    });
}

// As insideLibraryBy, for exports that need a running session: without one they answer
// mapping.notRunning() at once.
template <class Mapping, class Body>
auto whileRunningBy(const Mapping& mapping, Body&& body) noexcept {
    return insideLibraryBy(mapping, [&](session::Processor& session) {
        return session.isRunning() ? body(session) : mapping.notRunning();
    });
}

}  // namespace corvo::exports
