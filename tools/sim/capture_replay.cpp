#include "sim/capture_replay.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "capture/capture_reader.h"

namespace corvo::sim {
namespace {

using Clock = std::chrono::steady_clock;
using capture::RecordKind;

// Sleeps until `when` in short steps, so a stop is noticed; answers false once stopped.
bool waitUntil(Clock::time_point when, const CaptureReplay::Stopped& stopped) {
    while (!stopped()) {
        auto const now = Clock::now();
        if (now >= when) {
            return true;
        }
        std::this_thread::sleep_until(std::min(when, now + std::chrono::milliseconds(50)));
    }
    return false;
}

// Beyond this many queued messages or bytes a replay at full speed lets the feed catch up, so
// the queue stays bounded however large the capture.
constexpr std::uint64_t kFlushMessages = 1000;
constexpr std::uint64_t kFlushBytes = 64 << 20;

}  // namespace

CaptureSummary checkCapture(const std::string& path) {
    capture::CaptureReader reader(path);
    CaptureSummary summary;
    std::optional<std::int64_t> first;
    std::int64_t last = 0;
    while (auto record = reader.next()) {
        ++summary.records;
        first = first.value_or(record->timeNs);
        last = record->timeNs;
        summary.streamMessages += record->kind == RecordKind::streamMessage;
        if (record->kind == RecordKind::event) {
            continue;
        }
        if (record->kind == RecordKind::queryReply) {
            summary.firstReplies.emplace(record->topic, record->payload);
        } else if (record->topic == "Top20") {
            if (summary.firstTop20.empty()) {
                summary.firstTop20 = record->payload;
            }
        } else {
            summary.firstRecords.emplace(record->topic, record->payload);
        }
    }
    summary.seconds = first ? static_cast<double>(last - *first) / 1e9 : 0.0;
    if (summary.firstTop20.empty()) {
        summary.firstTop20 = "{}";
    }
    return summary;
}

CaptureReplay::CaptureReplay(ReplaySettings settings, ReplayMarket& market,
                             testing::CurvePublisher& feed, Log log)
    : settings_(std::move(settings)), market_(market), feed_(feed), log_(std::move(log)) {}

void CaptureReplay::run(const Stopped& stopped) {
    log_("replay waits for a subscriber");
    // Every session of the library sets the Top20 filter by itself as it starts, before its
    // host subscribes anything: the replay waits for a filter of the host's own, so that the
    // messages it asked for are not sent before the filter that lets them through.
    auto const hostSubscribed = [this] {
        auto const filters = feed_.subscriptions();
        return std::any_of(filters.begin(), filters.end(),
                           [](const std::string& filter) { return filter != "Top20"; });
    };
    while (!hostSubscribed()) {
        if (!waitUntil(Clock::now() + std::chrono::milliseconds(10), stopped)) {
            return;
        }
    }
    for (std::uint64_t pass = 1; !stopped(); ++pass) {
        log_("replay pass " + std::to_string(pass) + " of " + settings_.path);
        // An empty capture would spin; it has nothing more to give.
        if (replayOnce(stopped) == 0 || !settings_.loop) {
            break;
        }
    }
    if (!stopped()) {
        feed_.flush();
        log_("replay ended after " + std::to_string(feed_.sentCount()) + " stream messages");
    }
}

std::uint64_t CaptureReplay::replayOnce(const Stopped& stopped) {
    capture::CaptureReader reader(settings_.path);
    auto const start = Clock::now();
    auto due = start;
    std::optional<std::int64_t> firstNs;
    std::uint64_t passed = 0;
    std::uint64_t queued = 0;
    std::uint64_t queuedBytes = 0;
    while (auto record = reader.next()) {
        if (settings_.fromNs && record->timeNs < *settings_.fromNs) {
            market_.file(*record);
            continue;
        }
        if (settings_.speed > 0) {
            firstNs = firstNs.value_or(record->timeNs);
            auto const offset = std::chrono::duration<double, std::nano>(
                static_cast<double>(record->timeNs - *firstNs) / settings_.speed);
            // A clock that stepped back in the capture sends at once, never out of order.
            due = std::max(due, start + std::chrono::duration_cast<Clock::duration>(offset));
            if (!waitUntil(due, stopped)) {
                return passed;
            }
        } else if (stopped()) {
            return passed;
        }
        ++passed;
        // Filed before it is published: whoever saw the message gets it from a snapshot too.
        market_.file(*record);
        if (record->kind == RecordKind::streamMessage) {
            queuedBytes += record->topic.size() + record->payload.size();
            feed_.publish(record->topic, record->payload);
            if (settings_.speed == 0 &&
                (++queued >= kFlushMessages || queuedBytes >= kFlushBytes)) {
                feed_.flush();
                queued = 0;
                queuedBytes = 0;
            }
        } else if (record->kind == RecordKind::event) {
            log_("event " + record->topic + " " + record->payload);
        }
    }
    return passed;
}

}  // namespace corvo::sim
