// connect_monitor_c watches the session's stream socket, reports its connection events to the
// trace and counts them for the stream's health. Events arrive on the monitor thread; the counts
// may be read from any thread; `stopWatching` is called by whichever thread closes the watched
// socket, while it is open.
#pragma once

#include <zmq.hpp>

#include <atomic>
#include <cstdint>

namespace corvo::session {

class connect_monitor_c : public zmq::monitor_t {
  public:
    struct Counts {
        std::uint64_t connects = 0;           // secure connections made (handshakes that succeeded)
        std::uint64_t disconnects = 0;        // secure connections lost
        std::uint64_t handshakeFailures = 0;  // refused: failed before their bound ran out
        std::uint64_t handshakeTimeouts = 0;  // never answered within their bound
        std::uint64_t gaps = 0;               // secure connections made again after one was lost
        // From the lost connection's last sign of life to securing the next.
        std::int64_t lastGapMs = kNoGap;
        // The last lost connection's last sign of life (the coarse clock's), kNoGap before one.
        std::int64_t lastSignOfLifeMs = kNoGap;
        bool connected = false;
    };
    static constexpr std::int64_t kNoGap = -1;

    // Since the last reset, which each session start makes.
    Counts counts() const;
    void resetCounts();

    // Where the arrival of the stream's last message is stamped (the coarse clock's
    // milliseconds, StreamHealth::kNever before one): a lost connection's gap begins at its
    // last sign of life, not when the loss was noticed. Set once, before the first session.
    void followMessages(const std::atomic<std::int64_t>& lastMessageMs) {
        lastMessageMs_ = &lastMessageMs;
    }

    // Stops the monitoring of the watched socket; call it before that socket is closed.
    void stopWatching() { abort(); }

    // Closes the pair socket so the session's context can terminate. The watched socket must
    // already be forgotten through stopWatching.
    void releasePairSocket() { zmq::monitor_t::operator=(zmq::monitor_t()); }

    void on_monitor_started() override;
    void on_event_connected(const zmq_event_t& event, const char* address) override;
    void on_event_connect_delayed(const zmq_event_t& event, const char* address) override;
    void on_event_connect_retried(const zmq_event_t& event, const char* address) override;
    void on_event_closed(const zmq_event_t& event, const char* address) override;
    void on_event_disconnected(const zmq_event_t& event, const char* address) override;
    void on_event_handshake_succeeded(const zmq_event_t& event, const char* address) override;
    void on_event_handshake_failed_no_detail(const zmq_event_t& event,
                                             const char* address) override;
    void on_event_handshake_failed_protocol(const zmq_event_t& event, const char* address) override;
    void on_event_handshake_failed_auth(const zmq_event_t& event, const char* address) override;

  private:
    void countHandshakeFailure(const char* address);
    std::int64_t lastSignOfLife(std::int64_t lostMs) const;

    std::atomic<std::uint64_t> connects_{0};
    std::atomic<std::uint64_t> disconnects_{0};
    std::atomic<std::uint64_t> handshakeFailures_{0};
    std::atomic<std::uint64_t> handshakeTimeouts_{0};
    std::atomic<std::uint64_t> gaps_{0};
    std::atomic<std::int64_t> lastGapMs_{kNoGap};
    std::atomic<std::int64_t> lastSignOfLifeMs_{kNoGap};
    std::atomic<bool> connected_{false};
    // Monitor thread only.
    std::int64_t lostAtMs_ = kNoGap;
    std::int64_t tcpConnectedAtMs_ = 0;
    std::int64_t securedAtMs_ = 0;
    const std::atomic<std::int64_t>* lastMessageMs_ = nullptr;
};

}  // namespace corvo::session
