// Repairing a gap in the stream: once the stream is connected again after it was lost, every
// subscribed instrument's snapshot is fetched again on a thread of its own, one instrument
// after another, and each member whose topic got no streamed record since the connection was
// lost is filed as an update. The monitor thread follows the connection's counts and starts,
// re-arms and joins the repair. The store counts the records it files; the instruments whose
// snapshot did not arrive are counted here and may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "session/connect_monitor.h"
#include "session/market_store.h"
#include "session/session_thread.h"
#include "session/stream_capture.h"
#include "session/subscriptions.h"

namespace corvo::session {

class GapRepair {
  public:
    GapRepair(Subscriptions& subscriptions, MarketStore& store, StreamCapture& capture)
        : subscriptions_(subscriptions), store_(store), capture_(capture) {}

    // Monitor thread: notes where the stream stood when the connection was lost, and starts a
    // repair when it was secured again. A gap that ends during a repair has it run once more;
    // a repair that has ended is joined.
    void follow(const connect_monitor_c::Counts& counts);
    // Monitor thread, at the session's end: waits for the repair, which the stop ends.
    void join() { thread_.join(); }
    // A session's start.
    void reset();

    // Instruments whose snapshot after a gap did not arrive, this session.
    std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }

  private:
    void request(std::uint64_t streamMark);
    void run();

    Subscriptions& subscriptions_;
    MarketStore& store_;
    StreamCapture& capture_;
    // Monitor thread only.
    std::uint64_t disconnectsSeen_ = 0;
    std::uint64_t gapsSeen_ = 0;
    std::uint64_t markAtLoss_ = 0;
    std::mutex mutex_;
    std::optional<std::uint64_t> requested_;  // mutex_: a repair still to run, from this mark
    bool active_ = false;                     // mutex_: the repair thread has work or runs it
    SessionThread thread_;
    std::atomic<std::uint64_t> failures_{0};
};

}  // namespace corvo::session
