#include "session/exchanges_in_flight.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvo::session {

void forEachInFlight(std::size_t count, std::size_t inFlight,
                     const std::function<void(std::size_t index)>& work) {
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto const takeTurns = [&] {
        for (std::size_t index = next++; index < count; index = next++) {
            try {
                work(index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    std::size_t const wanted = std::min(count, std::max<std::size_t>(inFlight, 1)) - (count > 0);
    helpers.reserve(wanted);
    try {
        while (helpers.size() < wanted) {
            helpers.emplace_back(takeTurns);
        }
    } catch (const std::system_error&) {
        // The calling thread and the helpers already started do the work.
    }
    takeTurns();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace corvo::session
