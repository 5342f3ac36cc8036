// The monitor thread: owns the session's ZeroMQ context, creates the stream socket, watches
// its connection events, and starts the subscriber thread. It ends when the session stops or
// the subscriber ends, and it ends last: it joins the subscriber and terminates the context
// before it returns, so no thread of the session outlives it.
#include <memory>
#include <optional>

#include "api/reply_reading.h"
#include "platform/platform.h"
#include "session/processor.h"
#include "session/stream_connection.h"
#include "trace/trace.h"

namespace corvo::session {
namespace {

constexpr std::chrono::milliseconds kSubscriberStartDelay{2000};
// Bound on one wait for a socket event, so a stop is noticed even when no event comes.
constexpr int kEventWaitMs = 100;

// The pause is taken in slices so that a stop ends it at once.
constexpr std::chrono::milliseconds kPauseSlice{20};

}  // namespace

void Processor::runMonitor() {
    trace::text("[Thread] ZMQ Monitor Started ");
    trace::text("[Thread] 1");
    bool subscriberStarted = false;
    std::optional<StreamConnection> connection;
    streamMonitor_.resetCounts();
    gapRepair_.reset();
    connectsCaptured_ = 0;
    disconnectsCaptured_ = 0;
    try {
        connection.emplace(streamMonitor_);
        trace::text("[Thread] 2 ");
        commands_.open(connection->context());
        bool const quick = quickStart_;
        StreamMoveWatch moveWatch;
        if (!quick) {
            pauseUnlessStopped(kSubscriberStartDelay);
        }
        trace::text("Subscribing to server ", endpoint());
        subscriberThread_.start(
            [this, stream = connection->takeSocket()]() mutable {
                runSubscriber(std::move(stream));
            },
            [] {});
        subscriberStarted = true;
        std::uint64_t const streamedBefore = subscribeTop20();
        if (quick) {
            // The start waits for this: the handshake made and the filter set, before the
            // snapshot's exchange.
            watchEvents(moveWatch, [this] { return streamMonitor_.counts().connects > 0; });
            streamReady_ = streamMonitor_.counts().connects > 0;
            noteStartProgress();
        }
        if (monitorRunning_) {
            fetchTop20Snapshot(streamedBefore);
        }
        watchEvents(moveWatch, [] { return false; });
    } catch (const std::exception& error) {
        trace::text("[Thread] ZMQ Monitor failed: ", error.what());
        running_ = false;
        commands_.wake();
    }
    // However it ended, the session has: a subscription or a gap repair in progress ends too.
    monitorRunning_ = false;
    trace::text("[Thread] Stopping ZMQ Monitor ");
    gapRepair_.join();
    if (subscriberStarted) {
        subscriberThread_.join();
    } else {
        commands_.close();
    }
    connection.reset();
    // The session's capture ends whole with it.
    capture_.event("session-stop", "{}");
    capture_.stop();
    trace::text("[Thread] ZMQ Monitor End ");
}

void Processor::captureConnectionEvents(const connect_monitor_c::Counts& counts) {
    if (counts.connects != connectsCaptured_) {
        connectsCaptured_ = counts.connects;
        capture_.event("connected", endpointDetails(endpoint()));
    }
    if (counts.disconnects != disconnectsCaptured_) {
        disconnectsCaptured_ = counts.disconnects;
        // The gap began at the connection's last sign of life, on the capture's own clock.
        auto const silentFor =
            std::chrono::milliseconds(platform::coarseMilliseconds() - counts.lastSignOfLifeMs);
        auto const lastSignOfLife = std::chrono::system_clock::now() - silentFor;
        capture_.event(
            "disconnected",
            endpointDetails(endpoint(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            lastSignOfLife.time_since_epoch())
                                            .count()));
    }
}

void Processor::pauseUnlessStopped(std::chrono::milliseconds pause) const {
    for (auto waited = std::chrono::milliseconds(0); waited < pause && monitorRunning_;
         waited += kPauseSlice) {
        platform::pause(kPauseSlice);
    }
}

std::uint64_t Processor::subscribeTop20() {
    if (!commands_.change(StreamCommands::Kind::subscribe, "Top20")) {
        throw std::runtime_error("the Top20 filter was refused");
    }
    return store_.top20StreamCount();
}

void Processor::fetchTop20Snapshot(std::uint64_t streamedBefore) {
    auto reply = calls_.getTop20Datas();
    auto const checked = api::replyBody(reply, api::ErrorStatus::asFailure);
    std::optional<std::string> failure;
    if (!checked) {
        failure = checked.failure().reason;
    }
    // As the legacy hosts always saw it: an error status's body, or "0" after a failed exchange.
    store_.storeTop20Snapshot(
        api::legacyText(api::replyBody(std::move(reply), api::ErrorStatus::asReply)),
        std::move(failure), streamedBefore);
}

template <class Done>
void Processor::watchEvents(StreamMoveWatch& moveWatch, Done&& done) {
    while (monitorRunning_ && subscriberThread_.running() && !done()) {
        followStreamMove(moveWatch);
        try {
            streamMonitor_.check_event(kEventWaitMs);
            auto const counts = streamMonitor_.counts();
            gapRepair_.follow(counts);
            captureConnectionEvents(counts);
        } catch (const zmq::error_t& error) {
            // A signal interrupting the wait is not a failure of the session.
            if (error.num() != EINTR) {
                throw;
            }
        }
    }
}

}  // namespace corvo::session
