#include "message_rate.h"

namespace corvo::host {

std::optional<double> MessageRate::add(Clock::time_point at, std::uint64_t messages) {
    // A new session restarts the count: a rate across the two would be meaningless.
    if (!counts_.empty() && messages < counts_.back().messages) {
        counts_.clear();
    }
    counts_.push_back({at, messages});
    // The oldest count kept is the newest one at least a window old, so the rate spans all of it.
    while (counts_.size() > 1 && counts_[1].at <= at - kWindow) {
        counts_.pop_front();
    }
    std::chrono::duration<double> const span = at - counts_.front().at;
    if (span.count() <= 0.0) {
        return std::nullopt;
    }
    return static_cast<double>(messages - counts_.front().messages) / span.count();
}

}  // namespace corvo::host
