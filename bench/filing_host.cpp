// The host of B12 and B13: loads one build of the library by its path, the way a host does,
// starts a session against the benchmark's API and files what the benchmark's feed sends, run
// by run, as told on its standard input:
//   "run MARKER"  subscribes every topic, waits until the Top20 text is MARKER (the feed sends
//                 it last), answers "done CPU_SECONDS" (the process's CPU time over the run) and
//                 unsubscribes again;
//   "end"         ends the library and exits.
// It answers "ready" once the session runs and "failed WHAT" when a call fails. Built for
// Linux and, with MinGW-w64, for Windows, where scripts/bench runs it under Wine.
//
//   bench_filing_host LIBRARY API_PORT
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "corvo.h"

namespace {

struct Calls {
    decltype(&::corvo_start) start = nullptr;
    decltype(&::corvo_end) end = nullptr;
    decltype(&::corvo_subscribe) subscribe = nullptr;
    decltype(&::corvo_unsubscribe) unsubscribe = nullptr;
    decltype(&::corvo_top20) top20 = nullptr;
    decltype(&::corvo_free) free = nullptr;
};

[[noreturn]] void fail(const char* what) {
    std::printf("failed %s\n", what);
    std::fflush(stdout);
    std::exit(1);
}

// The library stays loaded until the process exits, as a host's would after corvo_end.
Calls load(const char* path) {
#if defined(_WIN32)
    HMODULE const library = LoadLibraryA(path);
    auto const find = [library](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
    };
#else
    void* const library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto const find = [library](const char* name) { return dlsym(library, name); };
#endif
    if (library == nullptr) {
        fail("loading the library");
    }
    Calls calls;
    calls.start = reinterpret_cast<decltype(calls.start)>(find("corvo_start"));
    calls.end = reinterpret_cast<decltype(calls.end)>(find("corvo_end"));
    calls.subscribe = reinterpret_cast<decltype(calls.subscribe)>(find("corvo_subscribe"));
    calls.unsubscribe = reinterpret_cast<decltype(calls.unsubscribe)>(find("corvo_unsubscribe"));
    calls.top20 = reinterpret_cast<decltype(calls.top20)>(find("corvo_top20"));
    calls.free = reinterpret_cast<decltype(calls.free)>(find("corvo_free"));
    if (!calls.start || !calls.end || !calls.subscribe || !calls.unsubscribe || !calls.top20 ||
        !calls.free) {
        fail("finding the exports");
    }
    return calls;
}

double processCpuSeconds() {
#if defined(_WIN32)
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto const ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
#endif
}

bool top20Is(const Calls& calls, const std::string& marker) {
    char* text = nullptr;
    size_t length = 0;
    bool const same =
        calls.top20(&text, &length) == CORVO_OK && std::string(text, length) == marker;
    calls.free(text);
    return same;
}

// One run: the benchmark sends once it sees the subscription, and its clock stops at "done".
// The Top20 text is polled every millisecond, as the benchmark's in-process figures do.
void fileRun(const Calls& calls, const std::string& marker) {
    double const cpuFrom = processCpuSeconds();
    char* snapshot = nullptr;
    // The benchmark's API has no snapshot: CORVO_NOT_FOUND, with the filter in force.
    (void)calls.subscribe("", &snapshot, nullptr);
    calls.free(snapshot);
    while (!top20Is(calls, marker)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("done %.6f\n", processCpuSeconds() - cpuFrom);
    std::fflush(stdout);
    if (calls.unsubscribe("") != CORVO_OK) {
        fail("corvo_unsubscribe");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY API_PORT\n", argv[0]);
        return 2;
    }
    Calls const calls = load(argv[1]);
    if (calls.start("bench", 1, "127.0.0.1", std::atoi(argv[2])) != CORVO_OK) {
        fail("corvo_start");
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string command(line, std::strcspn(line, "\r\n"));
        if (command.rfind("run ", 0) == 0) {
            fileRun(calls, command.substr(4));
        } else if (command == "end") {
            break;
        }
    }
    return calls.end() == CORVO_OK ? 0 : 1;
}
