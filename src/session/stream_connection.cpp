#include "session/stream_connection.h"

#include <zmq.h>

#include <string>

#include "corvo/build_constants.h"

namespace corvo::session {
namespace {

constexpr char kMonitorAddress[] = "inproc://monitorc";
constexpr int kEveryEvent = 65535;
constexpr int kReceiveTimeoutMs = 5000;
constexpr int kFlowingReceiveTimeoutMs = 20;
constexpr int kLingerMs = 2500;
// What CURVE adds to every frame on the wire: the MESSAGE command's name (8 bytes), its nonce
// (8), the box's authenticator (16) and the flags byte inside the box (1).
constexpr std::int64_t kCurveFrameOverhead = 33;

struct CurveKeys {
    std::string serverPublic;
    std::string clientPublic;
    std::string clientSecret;
};

// A fresh client key pair for every session; the server is known by its public key alone.
CurveKeys makeCurveKeys() {
    char clientPublic[41] = {};
    char clientSecret[41] = {};
    if (zmq_curve_keypair(clientPublic, clientSecret) != 0) {
        throw zmq::error_t();
    }
    return {build::kCurveServerPublic, std::string(clientPublic, 40),
            std::string(clientSecret, 40)};
}

zmq::context_t sessionContext() {
    zmq::context_t context;
    context.set(zmq::ctxopt::io_threads, 1);
    context.set(zmq::ctxopt::max_sockets, 1023);
    return context;
}

}  // namespace

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = std::move(other.socket_);
        monitor_ = other.monitor_;
    }
    return *this;
}

void StreamSocket::configure(std::int64_t frameLimit) {
    CurveKeys const keys = makeCurveKeys();
    socket_.set(zmq::sockopt::curve_serverkey, keys.serverPublic);
    socket_.set(zmq::sockopt::curve_publickey, keys.clientPublic);
    socket_.set(zmq::sockopt::curve_secretkey, keys.clientSecret);
    socket_.set(zmq::sockopt::rcvtimeo, kReceiveTimeoutMs);
    socket_.set(zmq::sockopt::linger, kLingerMs);
    // IPv6 endpoints as well as IPv4 ones.
    socket_.set(zmq::sockopt::ipv6, 1);
    socket_.set(zmq::sockopt::tcp_keepalive, 1);
    socket_.set(zmq::sockopt::tcp_keepalive_idle, 300);
    socket_.set(zmq::sockopt::tcp_keepalive_intvl, 30);
    socket_.set(zmq::sockopt::heartbeat_ivl, static_cast<int>(kHeartbeatInterval.count()));
    socket_.set(zmq::sockopt::heartbeat_timeout, static_cast<int>(kHeartbeatTimeout.count()));
    socket_.set(zmq::sockopt::handshake_ivl, static_cast<int>(kHandshakeBound.count()));
    // A frame beyond the bound costs its connection (renewed by the monitor), never the
    // session's memory. ZeroMQ checks the bound against the frame as it travels, which CURVE
    // makes longer than the frame it carries.
    socket_.set(zmq::sockopt::maxmsgsize, frameLimit + kCurveFrameOverhead);
}

void StreamSocket::receiveBriefly() {
    socket_.set(zmq::sockopt::rcvtimeo, kFlowingReceiveTimeoutMs);
}

void StreamSocket::dropQueuedOnClose() {
    socket_.set(zmq::sockopt::linger, 0);
}

void StreamSocket::close() noexcept {
    if (socket_.handle() != nullptr) {
        monitor_->stopWatching();
        socket_.close();
    }
}

StreamConnection::StreamConnection(connect_monitor_c& monitor)
    : context_(sessionContext()),
      socket_(zmq::socket_t(context_, zmq::socket_type::sub), monitor),
      monitor_(monitor) {
    try {
        monitor_.init(socket_.socket(), kMonitorAddress, kEveryEvent);
    } catch (...) {
        // The context could not terminate while the monitor's pair socket were open.
        socket_.close();
        monitor_.releasePairSocket();
        throw;
    }
}

StreamConnection::~StreamConnection() {
    socket_.close();
    monitor_.releasePairSocket();
}

}  // namespace corvo::session
