// One thread of a session as an owner: started with its body and joined in one place (join, or
// the destructor). It counts as running from its start until its body has returned, so what a
// stop waits for is this object's state, not a flag the body keeps. Started and joined by one
// owning thread; running() may be read by any.
#pragma once

#include <atomic>
#include <thread>
#include <utility>

namespace corvo::session {

class SessionThread {
  public:
    SessionThread() = default;
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;
    ~SessionThread() { join(); }

    // Runs body() on a new thread, then ended() once running() answers false. A previous run is
    // joined first. Throws std::system_error when no thread could be made.
    template <class Body, class Ended>
    void start(Body body, Ended ended) {
        join();
        running_ = true;
        try {
            thread_ =
                std::thread([this, body = std::move(body), ended = std::move(ended)]() mutable {
                    body();
                    running_ = false;
                    ended();
                });
        } catch (...) {
            running_ = false;
            throw;
        }
    }

    bool running() const { return running_; }

    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace corvo::session
