// The topics waiting to be served by a refresh, in the order they became pending, with an index
// over what each would add to a result, so a refresh finds the records that fit without visiting
// the ones that do not. Not thread safe: the market store uses it under its gate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "session/refresh_assembly.h"

namespace corvo::session {

class PendingQueue {
  public:
    using Position = std::uint32_t;
    static constexpr Position kNone = UINT32_MAX;

    // What a pending topic adds to a result: its record and a comma, or nothing when the refresh
    // only takes it (a record no refresh can serve; for the ea family a topic without "_Corvo").
    static std::uint32_t costOf(std::string_view record);

    // Each queue has a number of its own, so an owner can tell which queue a position is in.
    PendingQueue();
    std::uint64_t id() const { return id_; }
    std::size_t size() const { return alive_; }
    bool empty() const { return alive_ == 0; }

    // Appends a topic whose record has `cost`; answers its position.
    Position push(std::string_view topic, void* owner, std::uint32_t cost, bool corvoTopic);
    // The topic at `position` got a record of another cost.
    void recost(Position position, std::uint32_t cost);
    bool alive(Position position) const {
        return position < costs_.size() && costs_[position] != kDead;
    }
    void* ownerAt(Position position) const { return entries_[position].owner; }
    std::string_view topicAt(Position position) const { return entries_[position].topic; }
    // The cost that counts for `family` (0: taken without being served).
    std::uint32_t costFor(Position position, RefreshFamily family) const;
    void remove(Position position);

    // The first live position at or after `from` whose cost for `family` is at most `room`, or
    // kNone.
    Position firstFitting(Position from, std::uint32_t room, RefreshFamily family);

    // Live topics in order, for reading the queue whole.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (Position at = 0; at < costs_.size(); ++at) {
            if (costs_[at] != kDead) {
                visit(entries_[at].topic, entries_[at].owner);
            }
        }
    }

  private:
    static constexpr std::uint32_t kDead = UINT32_MAX;
    static constexpr Position kBlock = 64;

    struct Entry {
        std::string_view topic;
        void* owner;
        bool corvoTopic;
    };
    struct BlockMinimum {
        std::uint32_t cs = kDead;
        std::uint32_t ea = kDead;
        bool stale = false;  // a cost rose or went: recomputed when next looked at
    };

    std::uint32_t eaCost(Position position) const {
        return entries_[position].corvoTopic || costs_[position] == kDead ? costs_[position] : 0;
    }
    void lower(Position position);
    const BlockMinimum& minimumOf(std::size_t block);

    std::uint64_t id_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> costs_;  // kDead once served or removed
    std::vector<BlockMinimum> blocks_;
    std::size_t alive_ = 0;
    std::size_t firstLiveBlock_ = 0;  // blocks before it hold nothing alive
};

}  // namespace corvo::session
