// The C interface of the loaded library for the export suites: its functions found by name,
// results handed out and released, and the session and status as a host reads them.
#pragma once

#include <nlohmann/json.hpp>

#include "corvo.h"
#include "exports/export_session.h"

namespace corvo::testing {

struct CExports {
#define CORVO_EXPORT_ENTRY(name) decltype(&::name) name = nullptr;
#include "exports/c_export_names.inc"
#undef CORVO_EXPORT_ENTRY
};

inline const CExports& c() {
    static CExports const exports = [] {
        CExports found;
        void* const handle = LoadedLibrary::instance().handle();
#define CORVO_EXPORT_ENTRY(name) \
    found.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
#include "exports/c_export_names.inc"
#undef CORVO_EXPORT_ENTRY
        return found;
    }();
    return exports;
}

// A result handed out by the library, released with corvo_free.
struct HandedOut {
    char* text = nullptr;
    size_t length = 0;
    HandedOut() = default;
    HandedOut(const HandedOut&) = delete;
    HandedOut& operator=(const HandedOut&) = delete;
    ~HandedOut() { c().corvo_free(text); }
    std::string str() const { return text == nullptr ? "" : std::string(text, length); }
};

inline nlohmann::json status() {
    HandedOut json;
    EXPECT_EQ(c().corvo_status(&json.text, &json.length), CORVO_OK);
    return nlohmann::json::parse(json.str());
}

inline std::string lastError() {
    return c().corvo_last_error();
}

// Starts a session unless one runs.
inline int startSession() {
    int const result = c().corvo_start("c-key", 7, "127.0.0.1", services().http.port());
    return result == CORVO_ALREADY_RUNNING ? CORVO_OK : result;
}

}  // namespace corvo::testing
