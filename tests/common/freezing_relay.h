// A TCP relay in front of a real server that can be frozen the way a stopped process is: its
// connections stay open and its kernel still completes new TCP connections (the listen
// backlog), but nothing more is read, written or answered, heartbeats included, until it is
// thawed. One I/O thread carries every connection, so blocking it freezes them all at once.
// It can also hold each new connection back for a while before it reaches the server, as a
// distant server's round trips would, and counts how many connections were open at once.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace corvo::testing {

class FreezingRelay {
  public:
    explicit FreezingRelay(std::uint16_t upstreamPort,
                           std::chrono::milliseconds latency = std::chrono::milliseconds(0))
        : upstreamPort_(upstreamPort), latency_(latency) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FreezingRelay() {
        thaw();
        io_.stop();
        thread_.join();
    }
    FreezingRelay(const FreezingRelay&) = delete;
    FreezingRelay& operator=(const FreezingRelay&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The most connections that were open at one time.
    std::size_t peakConnections() const { return peak_; }

    // Returns once the relay's thread is held: nothing passes in either direction from now on.
    void freeze() {
        std::unique_lock<std::mutex> lock(mutex_);
        frozen_ = true;
        held_ = false;
        boost::asio::post(io_, [this] {
            std::unique_lock<std::mutex> held(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(held, [this] { return !frozen_; });
        });
        changed_.wait(lock, [this] { return held_; });
    }
    void thaw() {
        std::lock_guard<std::mutex> lock(mutex_);
        frozen_ = false;
        changed_.notify_all();
    }

  private:
    using tcp = boost::asio::ip::tcp;

    // Both ends of one relayed connection; alive while either direction still pumps.
    struct Pair : std::enable_shared_from_this<Pair> {
        Pair(boost::asio::io_context& io, FreezingRelay& relay)
            : client(io), server(io), delay(io), relay(relay) {
            std::size_t const open = ++relay.open_;
            relay.peak_ = std::max<std::size_t>(relay.peak_, open);
        }
        ~Pair() { --relay.open_; }
        tcp::socket client;
        tcp::socket server;
        boost::asio::steady_timer delay;
        FreezingRelay& relay;
        std::array<char, 65536> up{};
        std::array<char, 65536> down{};

        void start() {
            pump(client, server, up);
            pump(server, client, down);
        }
        void pump(tcp::socket& from, tcp::socket& to, std::array<char, 65536>& buffer) {
            from.async_read_some(
                boost::asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](
                                                 boost::system::error_code error, std::size_t n) {
                    if (error) {
                        self->close();
                        return;
                    }
                    boost::asio::async_write(
                        to, boost::asio::buffer(buffer.data(), n),
                        [self, &from, &to, &buffer](boost::system::error_code error, std::size_t) {
                            if (error) {
                                self->close();
                                return;
                            }
                            self->pump(from, to, buffer);
                        });
                });
        }
        void close() {
            boost::system::error_code ignored;
            client.close(ignored);
            server.close(ignored);
        }
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket client) {
            if (error) {
                return;
            }
            auto pair = std::make_shared<Pair>(io_, *this);
            pair->client = std::move(client);
            pair->delay.expires_after(latency_);
            pair->delay.async_wait([this, pair](boost::system::error_code) {
                boost::system::error_code connectError;
                pair->server.connect({boost::asio::ip::address_v4::loopback(), upstreamPort_},
                                     connectError);
                if (!connectError) {
                    pair->start();
                }
            });
            accept();
        });
    }

    std::uint16_t upstreamPort_;
    std::chrono::milliseconds latency_;
    std::size_t open_ = 0;  // the I/O thread's
    std::atomic<std::size_t> peak_{0};
    boost::asio::io_context io_;
    tcp::acceptor acceptor_{io_, {boost::asio::ip::address_v4::loopback(), 0}};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool frozen_ = false;
    bool held_ = false;
};

}  // namespace corvo::testing
