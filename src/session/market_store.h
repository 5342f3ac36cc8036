// The market-data store: the latest record of every topic, the topics waiting for a refresh
// (updated, and deferred by an earlier refresh that had no room for them), the Top20 ranking,
// the update signal hosts wait on and the counts of what was filed. The subscriber files into it;
// host threads take refreshes and read records. Every operation holds the store gate for one
// message or one take and copies out what the caller needs. Thread safe; it knows nothing of
// sockets, HTTP or threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/outcome.h"
#include "session/gate.h"
#include "session/pending_queue.h"
#include "session/refresh_assembly.h"
#include "session/stream_health.h"
#include "session/update_signal.h"

namespace corvo::session {

class MarketStore {
  public:
    // Files `record` ("topic":payload) as the latest of `topic`; `record` gets back storage to
    // reuse. Filing leaves the update signal as it is: the subscriber announces what it filed
    // once per batch. Answers whether an announcement is owed. A record no refresh can serve is
    // kept for a read of its own, counted as dropped and never pending.
    bool fileRecord(std::string_view topic, std::string& record);
    // The stream's position now, for fileSnapshotMember.
    std::uint64_t streamMark();
    // How a snapshot member is filed: after a gap it is an update, pending and announced, and
    // counted as recovered; a subscription's member is already in the host's hands, so it is
    // only the topic's record (read by a symbol read and aged by the freshness).
    enum class SnapshotUse { gapRepair, subscription };
    // Files a snapshot member ("topic":value) as the topic's latest record, unless the stream
    // brought the topic a record after `mark`: a streamed record always wins over a snapshot
    // that was on its way. Answers whether it was filed.
    bool fileSnapshotMember(std::string_view topic, std::string record, std::uint64_t mark,
                            SnapshotUse use = SnapshotUse::gapRepair);
    // Raises the update signal if records filed since it was last lowered still wait.
    void announceFiled();
    // Stamps a message's arrival before it is filed, outside the store gate.
    void stampMessageArrival();
    // A counted message that was not filed (a single frame).
    void noteDropped();

    // A streamed ranking, from a message of `messageBytes` topic and payload bytes.
    void storeTop20(std::string_view text, std::size_t messageBytes);
    std::uint64_t top20StreamCount();
    // The HTTP snapshot, unless a streamed ranking arrived since `streamCountBefore`. `text` is
    // what the legacy families hand out; `failure` says why the exchange failed, if it did: a
    // failed snapshot is no ranking.
    void storeTop20Snapshot(std::string_view text, std::optional<std::string> failure,
                            std::uint64_t streamCountBefore);
    // The ranking as the legacy families read it: the latest text, a failed snapshot's included.
    std::string top20();
    // The latest ranking; the failed snapshot's reason while no ranking arrived after it; an
    // empty text when none ever came.
    api::Outcome<std::string> top20Ranking();

    // Serves the pending topics by the family's rules (see assembleRefresh): deferred topics
    // first, each with its latest record, in the order they became pending.
    RefreshResult takeRefresh(RefreshFamily family);
    // A cs refresh whose text, with a terminating zero, must fit `capacity` bytes; when it does
    // not, nothing is taken and `fits` is false.
    struct SizedRefresh {
        RefreshResult result;
        bool fits = true;
    };
    SizedRefresh takeRefreshWithin(std::size_t capacity);
    // The topic's record; the updated topics are discarded, as a legacy read of one asks.
    std::string takeSymbolRecord(const std::string& topic);
    std::string recordOf(const std::string& topic);
    // The updated topics in order (not the deferred ones).
    std::vector<std::string> pendingTopics();

    // Where every topic's latest record came from and when, in topic order, and which of the
    // instruments subscribed by code have no record at all (no topic CODE_...), at one moment.
    struct TopicFreshness {
        std::string topic;
        std::int64_t filedMs;  // StreamHealth's clock; kNever when it was never stamped
        bool fromSnapshot;
        std::uint64_t updates;  // records filed for the topic this session
    };
    struct Freshness {
        std::vector<TopicFreshness> topics;
        std::vector<std::string> codesWithoutRecord;
    };
    Freshness freshness(const std::vector<std::string>& subscribedCodes);
    // Whether any topic of the instrument (CODE_...) has a record.
    bool hasRecordOf(std::string_view code);

    // A session's end or start: nothing stays pending and the signal is lowered; records stay.
    void clearPending();
    // A session's start: its counts and ages begin anew, and a failed snapshot is forgotten.
    void beginSession();

    // Waits until a refresh would return something (see UpdateSignal).
    template <class Interrupted>
    UpdateSignal::Wake waitForUpdates(std::optional<std::chrono::milliseconds> timeout,
                                      Interrupted&& interrupted) {
        return updates_.wait(timeout, interrupted);
    }
    void wakeWaiters() { updates_.wakeAll(); }
    // The handle that is set while updates are pending; the same for the store's life.
    std::intptr_t updateHandle() { return updates_.handle(); }
    const StreamHealth& health() const { return health_; }

  private:
    // Which queue, and where in it, a topic waits: a topic waits at most once in the updated
    // queue and once in the deferred one.
    struct Membership {
        std::uint64_t queue = 0;
        PendingQueue::Position position = PendingQueue::kNone;
    };
    struct TopicSlot {
        std::string* record;
        bool corvoTopic;
        Membership waits[2] = {};
        std::int64_t filedMs = StreamHealth::kNever;
        std::uint64_t updates = 0;
        std::uint64_t streamSerial = 0;  // of its latest streamed record; 0: none
        bool fromSnapshot = false;
    };

    static Membership* membershipIn(TopicSlot& slot, const PendingQueue& queue);
    using TopicIndex = std::unordered_map<std::string_view, TopicSlot>;
    using IndexEntry = TopicIndex::value_type;
    // The topic and its slot, made with an empty record when the topic is new.
    IndexEntry& entryOf(std::string_view topic);
    // Files `record` into the topic's slot and queues it; answers whether an announcement is
    // owed.
    bool fileInto(IndexEntry& entry, std::string& record);
    // Puts `record` in the topic's slot, the queues it waits in told its new cost.
    struct Replaced {
        std::uint32_t cost;
        Membership* deferred;  // where the topic waits, or nullptr
        Membership* updated;
    };
    Replaced replaceRecord(TopicSlot& filed, std::string& record);
    bool hasRecordInGate(std::string_view code) const;
    RefreshResult takeInGate(RefreshFamily family, std::size_t capacity, bool& fits);
    // Brings the counts up to date with the pending topics and answers how many wait.
    std::size_t countTopics();
    // Brings the counts and the update signal up to date with the pending topics.
    void updateTopicCounts();

    Gate storeGate_;
    // The store gate guards everything below but the signal and the counts.
    std::map<std::string, std::string, std::less<>> records_;
    // One hash lookup per filed message finds the topic's record and where it waits. Keys view
    // the key strings of `records_`, whose nodes never move; slots never move either.
    TopicIndex topicIndex_;
    PendingQueue updated_;
    PendingQueue deferred_;
    std::string top20Text_;
    std::optional<std::string> top20Failure_;  // why the latest snapshot failed, until a ranking
    std::uint64_t top20Streamed_ = 0;          // streamed rankings filed so far
    std::uint64_t streamSerial_ = 0;           // streamed records filed so far
    bool updatesSignalled_ = false;            // whether `updates_` was last raised
    StreamHealth health_;   // written under the store gate (or by the subscriber alone)
    UpdateSignal updates_;  // its own lock; raised and lowered under the store gate
};

}  // namespace corvo::session
