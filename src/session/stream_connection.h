// The stream's connection for one session: the ZeroMQ context, the SUB socket and the watch of
// the connection monitor on it, made together by the monitor thread and ended together when it
// goes. The socket changes hands by a move, to the subscriber thread, which alone uses it from
// then on. Every option of the stream socket is set here.
#pragma once

#include <zmq.hpp>

#include <chrono>
#include <cstdint>

#include "session/connect_monitor.h"

namespace corvo::session {

// A (re)connection whose CURVE handshake has not completed in this time is tried again: a
// frozen server's kernel still accepts TCP connections.
inline constexpr std::chrono::milliseconds kHandshakeBound{3000};
// How much sooner than its bound a handshake may fail and still count as not answered: the
// system's coarse clock and ZeroMQ's timer differ by a few milliseconds.
inline constexpr std::chrono::milliseconds kHandshakeBoundSlack{100};
// A peer that stops answering (a frozen process whose connection stays open) is dropped this
// long after a heartbeat it left unanswered: about 4 s after its last sign of life. ZeroMQ
// answers heartbeats by itself, so any live publisher does.
inline constexpr std::chrono::milliseconds kHeartbeatInterval{1000};
inline constexpr std::chrono::milliseconds kHeartbeatTimeout{3000};

// The SUB socket with the monitor that watches it: closing it ends the watch first, as ZeroMQ's
// monitor needs. Move-only; used by one thread at a time.
class StreamSocket {
  public:
    StreamSocket(zmq::socket_t socket, connect_monitor_c& monitor)
        : socket_(std::move(socket)), monitor_(&monitor) {}
    StreamSocket(StreamSocket&& other) noexcept = default;
    StreamSocket& operator=(StreamSocket&& other) noexcept;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;
    ~StreamSocket() { close(); }

    zmq::socket_t& socket() { return socket_; }

    // The CURVE keys (a fresh client pair for the build's server key) and the session's options:
    // the receive time-out, IPv6, TCP keep-alive, heartbeats, the handshake bound and the
    // largest frame taken. Throws zmq::error_t when one is refused.
    void configure(std::int64_t frameLimit);
    // While the stream flows, a receive waits only briefly, so commands are seen between
    // messages.
    void receiveBriefly();
    // Nothing still queued for the peer delays the close: a stop never waits on the network.
    void dropQueuedOnClose();
    void close() noexcept;

  private:
    zmq::socket_t socket_;
    connect_monitor_c* monitor_;
};

class StreamConnection {
  public:
    // Makes the context and the SUB socket, and starts the monitor's watch of it.
    explicit StreamConnection(connect_monitor_c& monitor);
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;
    // Closes the socket if it is still here, ends the monitor's pair socket and terminates the
    // context: every socket of the context (the stream commands' too) must be closed by then.
    ~StreamConnection();

    zmq::context_t& context() { return context_; }
    // The socket, for the subscriber thread; the connection holds it no more.
    StreamSocket takeSocket() { return std::move(socket_); }

  private:
    zmq::context_t context_;
    StreamSocket socket_;
    connect_monitor_c& monitor_;
};

}  // namespace corvo::session
