// The monitor's side of a moved stream: while the stream stays disconnected, the balancer is
// asked again now and then, and the subscriber is moved to the port it names. ZeroMQ sends the
// socket's filters to the new peer by itself, so every subscription carries over.
#include <algorithm>

#include "api/reply_number.h"
#include "api/reply_reading.h"
#include "session/processor.h"
#include "trace/trace.h"

namespace corvo::session {
namespace {

// One exchange with the balancer; a stop cancels it sooner.
constexpr std::chrono::seconds kAskBound{5};

}  // namespace

void Processor::followStreamMove(StreamMoveWatch& watch) {
    auto const now = StreamMoveWatch::Clock::now();
    if (streamMonitor_.counts().connected) {
        watch.lastConnected = now;
        watch.interval = StreamMoveWatch::kAskAfter;
        if (watch.moveUnconfirmed) {
            watch.moveUnconfirmed = false;
            moves_.fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    if (now - watch.lastConnected < StreamMoveWatch::kAskAfter || now < watch.nextAsk) {
        return;
    }
    watch.nextAsk = now + watch.interval;
    watch.interval = std::min(watch.interval * 2, StreamMoveWatch::kLongestInterval);
    auto const answer =
        api::replyBody(calls_.getZMQPort(now + kAskBound), api::ErrorStatus::asFailure);
    auto const port = answer ? api::readPort(answer.value()) : std::nullopt;
    if (!monitorRunning_) {
        return;
    }
    std::string const current = endpoint();
    std::string const target =
        port ? current.substr(0, current.rfind(':') + 1) + std::to_string(*port) : current;
    // ZeroMQ gives up on a connection that broke its protocol (a frame beyond the bound): a new
    // one is made, where the stream is or where it moved.
    trace::text(target == current ? "The stream is connected anew to " : "The stream moved to ",
                target);
    // The old connection may be gone already; the new one is what counts.
    commands_.change(StreamCommands::Kind::disconnect, current);
    if (!commands_.change(StreamCommands::Kind::connect, target)) {
        return;
    }
    if (target != current) {
        capture_.event("moved", endpointDetails(target));
        setStreamEndpoint(target);
        watch.moveUnconfirmed = true;
    }
}

}  // namespace corvo::session
