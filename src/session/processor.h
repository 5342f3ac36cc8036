// Processor: the session, composed of its parts. It holds the credentials, the streaming
// endpoint and the session flags, and composes the market-data store (MarketStore), the
// subscriptions (Subscriptions), the stream commands, the session threads (SessionThread) and,
// while a session runs, its stream connection (StreamConnection). Its two virtual operations are
// the bodies of the session threads.
//
// The threads, what each runs and what it owns:
// - host threads: start and stop (one at a time, under the library's lifecycle),
//   subscriptions, queries, refreshes, the status; they own nothing of the session's;
// - the monitor thread (runMonitor): the connection events, the Top20 snapshot, following a
//   moved stream; it owns the StreamConnection, and starts and joins the subscriber;
// - the subscriber thread (runSubscriber): receiving and filing into the store, the stream
//   commands; it owns the StreamSocket, moved to it;
// - the gap repair's thread (GapRepair): fetching snapshots again after the stream was lost and
//   secured again, started and joined by the monitor.
// The store and the subscriptions are shared by all three under their own gates; the session
// flags are atomics that only the named operations below change. A stop waits for the monitor
// thread alone (joinSessionThreads), which joins the subscriber and ends the connection first.
#pragma once

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/reply_reading.h"
#include "session/connect_monitor.h"
#include "session/gap_repair.h"
#include "session/gate.h"
#include "session/market_store.h"
#include "session/refresh_assembly.h"
#include "session/session_api.h"
#include "session/session_servers.h"
#include "session/session_thread.h"
#include "session/stream_capture.h"
#include "session/stream_commands.h"
#include "session/stream_connection.h"
#include "session/stream_health.h"
#include "session/stream_move.h"
#include "session/subscriptions.h"
#include "session/update_signal.h"

namespace corvo::session {

// What a session start needs.
struct StartPlan {
    std::string key;
    std::int32_t login = 0;
    SessionServers servers;
    api::ErrorStatus errorStatus = api::ErrorStatus::asReply;  // how the start reads replies
    api::ApiClient::Clock::time_point until;                   // every exchange ends by then
    std::uint64_t stopRequests = 0;  // the host's stop requests when the start began
    // Without the legacy start's fixed pauses; the start then waits for the stream to be ready
    // (see streamReady).
    bool quick = false;
};

class Processor final {
  public:
    // The largest stream frame taken (bytes): far above any record a legacy buffer can hold, far
    // below what would strain a host's memory.
    static constexpr std::int64_t kStreamFrameLimit = std::int64_t{32} << 20;

    Processor(api::ApiClient& apiClient, connect_monitor_c& streamMonitor);
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    ~Processor();

    // Session thread bodies.
    virtual void runMonitor();
    virtual void runSubscriber(StreamSocket stream);

    // Session start and stop, on the caller's thread.
    api::Outcome<api::Done> Initialize(StartPlan plan);
    std::int32_t Deinitialize();
    // Starts the monitor thread, which starts the subscriber. False when no thread could be
    // made, or when a stop was asked for since the host's stop count was `stopRequestsAtStart`:
    // a stop (or the library's end) that came first is never undone by raising the flags again.
    bool startSessionThreads(std::uint64_t stopRequestsAtStart);
    // Clears the flags the session threads watch and wakes them.
    void requestStop();
    // A host's stop, asked before it waits for anything: counted, so a start in progress gives
    // up, and the session's exchanges in flight are cancelled. Answers whether a session ran;
    // of concurrent stops exactly one answers true.
    bool requestSessionStop();
    std::uint64_t stopRequests() const { return stopRequests_.load(); }
    // True while the subscriber is connected and no stop was asked for.
    bool isRunning() const { return running_; }
    // In a quick start: true once the stream's secure handshake has succeeded and the Top20
    // filter is set.
    bool streamReady() const { return streamReady_; }
    // The start's progress: a count that changes whenever the session runs, is ready, stops or
    // its threads end. Waits until it differs from `seen` or `until` passes.
    std::uint64_t startProgress();
    void waitForStartProgress(std::uint64_t seen, api::ApiClient::Clock::time_point until);
    // True once neither session thread does anything more (they may still be returning).
    bool sessionThreadsEnded() const { return !monitorThread_.running(); }
    // Stops the session and returns once its threads are joined and the logger's flush worker
    // has stopped: no thread of the session is left running library code.
    void endSession();

    // Subscriptions (see Subscriptions): a stop ends one between instruments.
    Subscription addSymbol(std::string symbols, SnapshotTarget target,
                           api::ErrorStatus errorStatus);
    bool removeSymbol(const std::string& symbol) { return subscriptions_.remove(symbol); }
    bool removeAllFilters() { return subscriptions_.removeAll(); }
    std::vector<std::string> subscribedSnapshot() { return subscriptions_.subscribed(); }

    // The session's calls to the API (see SessionApi).
    SessionApi& calls() { return calls_; }
    using Clock = api::ApiClient::Clock;

    // The market-data store the subscriber files into and the hosts read.
    MarketStore& store() { return store_; }
    const MarketStore& store() const { return store_; }
    // Waits until a refresh would return something (see UpdateSignal); a stop interrupts it.
    UpdateSignal::Wake waitForUpdates(std::optional<std::chrono::milliseconds> timeout);
    // Streams followed elsewhere and connected there, and instruments subscribed, this session.
    std::uint64_t moves() const { return moves_.load(std::memory_order_relaxed); }
    std::uint64_t subscriptionCount() const { return subscriptions_.count(); }
    const connect_monitor_c& streamMonitor() const { return streamMonitor_; }
    const GapRepair& gapRepair() const { return gapRepair_; }
    // The capture of the stream: started by a host, or at each session start from the
    // environment (CORVO_CAPTURE); a session's stop ends it.
    StreamCapture& capture() { return capture_; }

    std::string endpoint() const;

  private:
    // Tests and benchmarks drive the engine without a full start through this seam alone
    // (tests/common/processor_seam.h); hosts only ever reach Initialize.
    friend struct ProcessorSeam;
    // Session data written by Initialize.
    void setStreamEndpoint(std::string endpoint);
    void pauseUnlessStopped(std::chrono::milliseconds pause) const;
    // Sets the Top20 filter; answers the streamed rankings counted before, for the snapshot.
    std::uint64_t subscribeTop20();
    void fetchTop20Snapshot(std::uint64_t streamedBefore);
    void noteStartProgress();
    void joinSessionThreads();
    // Starts the capture CORVO_CAPTURE names, unless one runs.
    void captureFromEnvironment();
    // The session has stopped, for whatever reason: waiters are woken and nothing stays pending.
    void sessionStopped();
    // Handles the stream socket's events while the session runs and the subscriber lives,
    // until `done()`.
    template <class Done>
    void watchEvents(StreamMoveWatch& moveWatch, Done&& done);
    // Asks the balancer again when the stream has stayed disconnected, and follows it to the
    // port it names now.
    void followStreamMove(StreamMoveWatch& watch);
    void receiveLoop(StreamSocket& stream);
    // Records the connection's events in the capture as the monitor sees them.
    void captureConnectionEvents(const connect_monitor_c::Counts& counts);
    // A JSON object naming `endpoint`, for an event's details, and for a lost connection its
    // last sign of life (nanoseconds since the epoch).
    static std::string endpointDetails(const std::string& endpoint,
                                       std::optional<std::int64_t> lastSignOfLifeNs = {});
    // The session flags, one-byte atomics. Raised by startSessionThreads (monitorRunning) and
    // the subscriber once connected (running); lowered by requestStop from any thread, and by
    // the session threads as they end. Whether a thread still runs is its owner's to say.
    std::atomic<bool> monitorRunning_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> stopRequests_{0};
    std::atomic<bool> quickStart_{false};  // written before the threads start
    std::atomic<bool> streamReady_{false};
    std::mutex progressMutex_;
    std::condition_variable progressChanged_;
    std::uint64_t progress_ = 0;  // under progressMutex_

    // A restart writes the endpoint while a status reader still reads it; the session threads
    // read it only while no start runs.
    mutable std::mutex sessionTextMutex_;
    std::string streamEndpoint;  // written by Initialize before the threads run
    MarketStore store_;
    std::atomic<std::uint64_t> moves_{0};

    StreamCapture capture_;
    // Monitor thread only: the connection events already captured.
    std::uint64_t connectsCaptured_ = 0;
    std::uint64_t disconnectsCaptured_ = 0;

    api::ApiClient& api_;
    SessionApi calls_{api_};
    connect_monitor_c& streamMonitor_;
    StreamCommands commands_;
    Subscriptions subscriptions_{
        commands_,
        [this](const std::string& code, SnapshotTarget target, Clock::time_point until) {
            return calls_.getSymbolDatas(code, target, until);
        },
        store_, monitorRunning_};
    GapRepair gapRepair_{subscriptions_, store_,
                         capture_};   // started and joined by the monitor thread
    SessionThread monitorThread_;     // started and joined by host threads, under their lifecycle
    SessionThread subscriberThread_;  // started and joined by the monitor thread
};

}  // namespace corvo::session
