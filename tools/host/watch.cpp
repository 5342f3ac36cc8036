#include "watch.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>

#include "live_table.h"
#include "refresh_members.h"
#include "stream_health.h"

namespace corvo::host {
namespace {

using Clock = std::chrono::steady_clock;

// How often the live table is redrawn at most, and the longest single wait: a signal does not end
// corvo_wait, so this also bounds how late Ctrl-C is noticed.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// Large records are served one per call; a few calls in a row catch up without spinning.
constexpr int kPollsPerTick = 32;
// How often a piped health line is written: often enough to notice a stall quickly.
constexpr std::chrono::milliseconds kHealthInterval{1000};

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

// Ctrl-C during a watch ends the watch instead of the process, so the host can still stop the
// session and end the library before it exits.
class InterruptScope {
  public:
    InterruptScope() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    struct sigaction previous_ {};
};

// Shows updates and the health either as JSON lines or in the live table. Record ages are read
// with the health, never per update: each read lists every topic.
class UpdateView {
  public:
    UpdateView(const Output& output, std::int64_t staleAfterMs)
        : output_(output), staleAfterMs_(staleAfterMs) {}
    // How often the health is shown: at each redraw of the table, or in a line each second.
    std::chrono::milliseconds healthInterval() const {
        return output_.terminal() ? kRedrawInterval : kHealthInterval;
    }
    void health(const HealthSample& sample) {
        if (output_.terminal()) {
            table_.setHealth(healthLine(sample, staleAfterMs_));
            table_.setAges(sample.ages, staleAfterMs_);
            table_.draw(std::cout);
            return;
        }
        output_.record(healthRecord(sample, staleAfterMs_));
    }
    void show(const RefreshMember& member) {
        if (output_.terminal()) {
            table_.update(member.topic, member.record);
        } else {
            output_.update(member.topic, member.record);
        }
    }
    void finish(double seconds) {
        if (output_.terminal()) {
            table_.summarise(std::cout, seconds);
        }
    }

  private:
    const Output& output_;
    std::int64_t staleAfterMs_;
    LiveTable table_;
};

// Polls until nothing new is left (or the per-tick bound is reached).
void drain(StreamCalls& calls, UpdateView& view) {
    for (int poll = 0; poll < kPollsPerTick && !interrupted; ++poll) {
        auto const text = calls.refresh();
        if (!text) {
            return;
        }
        auto const members = splitRefresh(*text);
        if (members.empty()) {
            return;  // cs_Refresh may answer true with "{}"
        }
        for (const auto& member : members) {
            view.show(member);
        }
    }
}

}  // namespace

WatchEnd watch(StreamCalls& calls, const Exports& exports, const Output& output, double seconds,
               std::int64_t staleAfterMs) {
    InterruptScope const interruptScope;
    UpdateView view(output, staleAfterMs);
    HealthProbe probe(exports);
    auto const start = Clock::now();
    auto const end = seconds > 0.0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds))
                                   : Clock::time_point::max();
    auto nextHealth = start;
    while (!interrupted && Clock::now() < end) {
        drain(calls, view);
        auto const now = Clock::now();
        if (now >= nextHealth) {
            // The status and the record ages are read together, so they tell of one moment.
            view.health(probe.sample());
            nextHealth += view.healthInterval();
            if (nextHealth <= now) {
                nextHealth = now + view.healthInterval();  // fell behind: no burst to catch up
            }
        }
        calls.waitForUpdates(std::min({nextHealth, end, Clock::now() + kRedrawInterval}));
    }
    std::chrono::duration<double> const elapsed = Clock::now() - start;
    view.health(probe.sample());
    view.finish(elapsed.count());
    return interrupted ? WatchEnd::interrupted : WatchEnd::elapsed;
}

}  // namespace corvo::host
