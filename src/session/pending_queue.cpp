#include "session/pending_queue.h"

#include <algorithm>
#include <atomic>

namespace corvo::session {
namespace {

std::atomic<std::uint64_t> nextQueueId{1};

}  // namespace

std::uint32_t PendingQueue::costOf(std::string_view record) {
    return isServable(record) ? static_cast<std::uint32_t>(record.size() + 1) : 0;
}

PendingQueue::PendingQueue() : id_(nextQueueId.fetch_add(1, std::memory_order_relaxed)) {}

PendingQueue::Position PendingQueue::push(std::string_view topic, void* owner, std::uint32_t cost,
                                          bool corvoTopic) {
    auto const at = static_cast<Position>(costs_.size());
    entries_.push_back({topic, owner, corvoTopic});
    costs_.push_back(cost);
    if (at % kBlock == 0) {
        blocks_.emplace_back();
    }
    ++alive_;
    lower(at);
    return at;
}

void PendingQueue::recost(Position position, std::uint32_t cost) {
    // Most updates cost what the record before them did: the block is left untouched.
    if (cost == costs_[position]) {
        return;
    }
    bool const rose = cost > costs_[position];
    costs_[position] = cost;
    // A block's minimum may stay below its true one (the search then looks inside in vain), never
    // above it: a rise only marks the block for recounting.
    if (rose) {
        blocks_[position / kBlock].stale = true;
    } else {
        lower(position);
    }
}

std::uint32_t PendingQueue::costFor(Position position, RefreshFamily family) const {
    return family == RefreshFamily::ea ? eaCost(position) : costs_[position];
}

void PendingQueue::remove(Position position) {
    costs_[position] = kDead;
    --alive_;
    blocks_[position / kBlock].stale = true;
}

void PendingQueue::lower(Position position) {
    BlockMinimum& block = blocks_[position / kBlock];
    block.cs = std::min(block.cs, costs_[position]);
    block.ea = std::min(block.ea, eaCost(position));
}

const PendingQueue::BlockMinimum& PendingQueue::minimumOf(std::size_t block) {
    BlockMinimum& minimum = blocks_[block];
    if (minimum.stale) {
        minimum = BlockMinimum{};
        auto const end = std::min(costs_.size(), (block + 1) * kBlock);
        for (auto at = static_cast<Position>(block * kBlock); at < end; ++at) {
            lower(at);
        }
    }
    return minimum;
}

PendingQueue::Position PendingQueue::firstFitting(Position from, std::uint32_t room,
                                                  RefreshFamily family) {
    while (firstLiveBlock_ < blocks_.size() && minimumOf(firstLiveBlock_).cs == kDead) {
        ++firstLiveBlock_;
    }
    for (std::size_t block = std::max<std::size_t>(from / kBlock, firstLiveBlock_);
         block < blocks_.size(); ++block) {
        BlockMinimum const& minimum = minimumOf(block);
        if ((family == RefreshFamily::ea ? minimum.ea : minimum.cs) > room) {
            continue;
        }
        auto const end = std::min(costs_.size(), (block + 1) * kBlock);
        for (auto at = std::max(from, static_cast<Position>(block * kBlock)); at < end; ++at) {
            if (costs_[at] != kDead && costFor(at, family) <= room) {
                return at;
            }
        }
    }
    return kNone;
}

}  // namespace corvo::session
