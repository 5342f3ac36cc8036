// The stream's messages per second over the last few seconds: a slow but steady stream (a Top20
// ranking every 2 s, say) reads as that, not as 0 in one second and 1 in the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace corvo::host {

class MessageRate {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{5};

    // Adds the message count read at `at` and answers the rate over the window (over what there
    // is of it, at first); none at the first count, or when the counter began anew with a new
    // session.
    std::optional<double> add(Clock::time_point at, std::uint64_t messages);

  private:
    struct Count {
        Clock::time_point at;
        std::uint64_t messages;
    };
    std::deque<Count> counts_;
};

}  // namespace corvo::host
