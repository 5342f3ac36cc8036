#include "session/connect_monitor.h"

#include <algorithm>

#include "platform/platform.h"
#include "session/stream_connection.h"
#include "session/stream_health.h"
#include "trace/trace.h"

namespace corvo::session {

void connect_monitor_c::on_monitor_started() {
    trace::text("[Monitor_c] Started monitoring ");
}

void connect_monitor_c::on_event_connected(const zmq_event_t&, const char* address) {
    trace::text("[Monitor_c] Connected to Server ", address);
    tcpConnectedAtMs_ = platform::coarseMilliseconds();
}

void connect_monitor_c::on_event_connect_delayed(const zmq_event_t&, const char* address) {
    trace::text("[Monitor_c] Connecting to ", address, " taking longer than expected");
}

void connect_monitor_c::on_event_connect_retried(const zmq_event_t&, const char* address) {
    trace::text("[Monitor_c] Connecting to ", address, " fail, retrying");
}

connect_monitor_c::Counts connect_monitor_c::counts() const {
    return {connects_.load(),          disconnects_.load(), handshakeFailures_.load(),
            handshakeTimeouts_.load(), gaps_.load(),        lastGapMs_.load(),
            lastSignOfLifeMs_.load(),  connected_.load()};
}

void connect_monitor_c::resetCounts() {
    connects_ = 0;
    disconnects_ = 0;
    handshakeFailures_ = 0;
    handshakeTimeouts_ = 0;
    gaps_ = 0;
    lastGapMs_ = kNoGap;
    lastSignOfLifeMs_ = kNoGap;
    connected_ = false;
    lostAtMs_ = kNoGap;
}

void connect_monitor_c::on_event_handshake_succeeded(const zmq_event_t&, const char* address) {
    trace::text("[Monitor_c] Secured connection to ", address);
    if (lostAtMs_ != kNoGap) {
        lastGapMs_ = platform::coarseMilliseconds() - lostAtMs_;
        lostAtMs_ = kNoGap;
        ++gaps_;
    }
    securedAtMs_ = platform::coarseMilliseconds();
    ++connects_;
    connected_ = true;
}

void connect_monitor_c::on_event_handshake_failed_no_detail(const zmq_event_t&,
                                                            const char* address) {
    countHandshakeFailure(address);
}

void connect_monitor_c::on_event_handshake_failed_protocol(const zmq_event_t&,
                                                           const char* address) {
    countHandshakeFailure(address);
}

void connect_monitor_c::on_event_handshake_failed_auth(const zmq_event_t&, const char* address) {
    countHandshakeFailure(address);
}

void connect_monitor_c::countHandshakeFailure(const char* address) {
    // A handshake that failed only when its bound ran out was never answered (a server that
    // accepts connections but does nothing more); one that failed sooner was refused.
    auto const tried =
        std::chrono::milliseconds(platform::coarseMilliseconds() - tcpConnectedAtMs_);
    if (tried >= kHandshakeBound - kHandshakeBoundSlack) {
        trace::text("[Monitor_c] Handshake with ", address, " not answered");
        ++handshakeTimeouts_;
        return;
    }
    trace::text("[Monitor_c] Handshake with ", address, " failed");
    ++handshakeFailures_;
}

void connect_monitor_c::on_event_closed(const zmq_event_t&, const char* address) {
    trace::text("[Monitor_c] Close connection to ", address);
}

void connect_monitor_c::on_event_disconnected(const zmq_event_t&, const char* address) {
    trace::text("[Monitor_c] Close disconnected to ", address);
    // A TCP connection whose handshake never completed (a frozen server's kernel still accepts
    // them) was never a connection of the stream: only a secured one is lost, and counted.
    if (connected_.exchange(false)) {
        lostAtMs_ = lastSignOfLife(platform::coarseMilliseconds());
        lastSignOfLifeMs_ = lostAtMs_;
        ++disconnects_;
    }
}

std::int64_t connect_monitor_c::lastSignOfLife(std::int64_t lostMs) const {
    std::int64_t const lastMessage = lastMessageMs_ != nullptr
                                         ? lastMessageMs_->load(std::memory_order_relaxed)
                                         : StreamHealth::kNever;
    // A message within the heartbeat's timeout means the connection was not dropped for
    // silence: it was closed, and alive until then.
    if (lastMessage != StreamHealth::kNever && lostMs - lastMessage < kHeartbeatTimeout.count()) {
        return lostMs;
    }
    // Dropped for silence: the heartbeat left unanswered went out up to one interval after the
    // last answer (any message, a heartbeat's included), and the timeout ran from there. Half
    // an interval is the estimate; it is never before the last message or the handshake.
    std::int64_t const estimate =
        lostMs - kHeartbeatTimeout.count() - kHeartbeatInterval.count() / 2;
    return std::max({estimate, lastMessage, securedAtMs_});
}

}  // namespace corvo::session
