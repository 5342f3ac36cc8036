/*
 * Handles failed corvo_ calls. check turns a non-OK result into CallFailed, whose message joins
 * the function, the result's name, the library's reason and an optional context. readStatus and
 * readFreshness fetch JSON owned by the library through handedOut, which copies it and releases
 * it.
 */
#include "c_calls.h"

namespace corvo::host {

CallFailed::CallFailed(const std::string& function, const std::string& resultName,
                       const std::string& reason, const std::string& context)
    : HostError(function + " failed: " + resultName +
                (reason.empty() ? std::string() : " (" + reason + ")") +
                (context.empty() ? std::string() : "; " + context)) {}

void check(const Exports& exports, const char* function, corvo_result result,
           const std::string& context) {
    if (result == CORVO_OK) {
        return;
    }
    // The reason first: it lasts only until the thread's next call into the library.
    const char* const reason = exports.corvo_last_error();
    std::string const reasonText = reason == nullptr ? "" : reason;
    const char* const name = exports.corvo_result_name(result);
    std::string const nameText = name == nullptr ? "result " + std::to_string(result) : name;
    // The reason is left out when it only repeats the result's name, so the message does not say
    // the same thing twice; an unnamed result shows as "result N".
    throw CallFailed(function, nameText, reasonText == nameText ? "" : reasonText, context);
}

std::string readStatus(const Exports& exports) {
    return handedOut(exports, "corvo_status", [&](char** json, std::size_t* length) {
        return exports.corvo_status(json, length);
    });
}

std::string readFreshness(const Exports& exports) {
    return handedOut(exports, "corvo_freshness", [&](char** json, std::size_t* length) {
        return exports.corvo_freshness(json, length);
    });
}

}  // namespace corvo::host
