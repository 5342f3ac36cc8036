// Conventions of the sized C interface (corvo.h): its mapping of the export guard, so every
// function runs inside the library, turns every exception into a result code and leaves a
// reason for every failure it answers, and the hand-out of results.
#pragma once

#include <exception>
#include <string_view>

#include "api/outcome.h"
#include "corvo.h"
#include "exports/export_guard.h"
#include "trace/failure.h"

namespace corvo::exports {

// The fixed name of a result code.
const char* resultName(corvo_result result) noexcept;

// Notes a reason for `result` unless the call noted a better one; never throws.
void noteReasonFor(corvo_result result) noexcept;

// The C interface's mapping (see export_guard.h): each call starts by forgetting the thread's
// last failure and leaves a reason for every failure it answers.
struct CAnswers {
    corvo_result tornDown() const noexcept { return CORVO_TORN_DOWN; }
    corvo_result notRunning() const noexcept { return CORVO_NOT_RUNNING; }
    // Notes a standard exception's text as the reason.
    corvo_result raised(const std::exception* error) const noexcept;
    corvo_result noMemory() const noexcept { return CORVO_NO_MEMORY; }
    void begin() const noexcept { failure::clear(); }
    corvo_result finish(corvo_result result) const noexcept {
        noteReasonFor(result);
        return result;
    }
};

// Runs `body()`, which answers a corvo_result, outside the library's scope: for the end.
template <class Body>
corvo_result cGuarded(Body&& body) noexcept {
    return guardedBy(CAnswers{}, body);
}

// Runs `body(Processor&)`, which answers a corvo_result. A library that has ended answers
// CORVO_TORN_DOWN without running it.
template <class Body>
corvo_result cCall(Body&& body) noexcept {
    return insideLibraryBy(CAnswers{}, body);
}

// As cCall, for functions that need a running session.
template <class Body>
corvo_result cCallRunning(Body&& body) noexcept {
    return whileRunningBy(CAnswers{}, body);
}

// Hands `text` to the host in memory it releases with corvo_free, zero-terminated; `length`
// (if not null) receives its length.
corvo_result handOut(std::string_view text, char** out, size_t* length);

// Notes the failure's reason for the thread and answers its code.
corvo_result reportFailure(const api::Failure& failure);

// Hands the value of a text outcome out (see handOut), or reports its failure.
corvo_result handOutOrReport(const api::Outcome<std::string>& outcome, char** out, size_t* length);

}  // namespace corvo::exports
