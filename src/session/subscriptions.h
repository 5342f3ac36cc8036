// The host's subscriptions: the instruments subscribed one by one, the filters they set on the
// stream (carried out by the subscriber thread through the stream commands) and the snapshot of
// each instrument, filed in the store as the instrument's records. The subscription gate guards
// the filters and the lists only; snapshots are fetched outside it, several at once, so nothing
// waits on the network behind the gate. Thread safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/reply_reading.h"
#include "session/gate.h"
#include "session/market_store.h"
#include "session/session_api.h"
#include "session/stream_commands.h"

namespace corvo::session {

// What a subscription came to.
struct Subscription {
    bool filtered = true;              // false: the stream refused a filter, and nothing followed
    bool stopped = false;              // no session ran, or it stopped between instruments
    std::string snapshot;              // a JSON object of the snapshot members that arrived
    std::vector<std::string> missing;  // codes whose snapshot did not arrive
    std::optional<api::Failure> failure;  // the first snapshot exchange that failed
};

class Subscriptions {
  public:
    // One instrument's snapshot exchange, ended by `until` at the latest.
    using FetchSnapshot = std::function<api::PostOutcome(const std::string& code, SnapshotTarget,
                                                         api::ApiClient::Clock::time_point until)>;

    // `sessionRuns` tells whether a subscription may go on: a stop ends it between instruments.
    Subscriptions(StreamCommands& commands, FetchSnapshot fetch, MarketStore& store,
                  const std::atomic<bool>& sessionRuns);

    // Subscribes a comma-separated list ("" for every topic): sets each new instrument's filter,
    // then fetches every listed instrument's snapshot, read as `errorStatus` says, up to
    // kSnapshotsInFlight at once. The answer joins the members in the order of the codes; each
    // member is filed as its topic's record unless the stream brought a newer one.
    Subscription add(std::string symbols, SnapshotTarget target, api::ErrorStatus errorStatus);
    // Removes one instrument, or for "" the catch-all filter and the list (the legacy way).
    bool remove(const std::string& symbol);
    // Removes every filter the host set, each instrument's and the catch-all (Top20 is not the
    // host's), and empties the list. False when the stream refused one; what was removed
    // before stays so.
    bool removeAll();
    std::vector<std::string> subscribed();
    // After a gap in the stream: fetches the snapshot of every instrument subscribed one by one
    // again, up to kSnapshotsInFlight at once, with the target its subscription used, and hands
    // the members of each that arrived to `file`, from any of the threads fetching. A stop ends
    // it between instruments (and cancels the exchanges in flight); each exchange is bounded so
    // that nothing waits long on a dead session. Answers how many instruments' snapshots did
    // not arrive.
    std::uint64_t fetchAgain(const std::function<void(std::string_view members)>& file);
    // Instruments subscribed one by one whose snapshot arrived.
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    // A new session's socket holds no filter.
    void reset();

  private:
    // One instrument's snapshot for a subscription.
    struct Fetched {
        bool stopped = false;                 // the session stopped before it arrived
        std::optional<std::string> members;   // nothing when it did not arrive
        std::optional<api::Failure> failure;  // the exchange's, when it failed
    };
    Fetched fetchForSubscription(const std::string& code, SnapshotTarget target,
                                 api::ErrorStatus errorStatus);
    // Under the gate: a filter change that keeps filtersSet_ in step, and the count.
    bool changeFilter(StreamCommands::Kind kind, const std::string& filter);
    void updateCount();

    StreamCommands& commands_;
    FetchSnapshot fetch_;
    MarketStore& store_;
    const std::atomic<bool>& sessionRuns_;
    Gate gate_;
    std::vector<std::string> subscribed_;            // gate
    std::vector<std::string> withoutSnapshot_;       // subscribed, no snapshot yet; gate
    std::map<std::string, SnapshotTarget> targets_;  // each subscribed instrument's; gate
    // Every filter the host set and the stream holds, with how often it was set: ZeroMQ counts
    // each, and a catch-all empties the list above without removing them. Gate.
    std::map<std::string, std::size_t> filtersSet_;
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace corvo::session
