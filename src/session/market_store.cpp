#include "session/market_store.h"

#include <utility>

namespace corvo::session {

MarketStore::Membership* MarketStore::membershipIn(TopicSlot& slot, const PendingQueue& queue) {
    for (Membership& wait : slot.waits) {
        if (wait.queue == queue.id() && queue.alive(wait.position)) {
            return &wait;
        }
    }
    return nullptr;
}

MarketStore::IndexEntry& MarketStore::entryOf(std::string_view topic) {
    auto entry = topicIndex_.find(topic);
    if (entry == topicIndex_.end()) {
        auto const node = records_.try_emplace(std::string(topic)).first;
        bool const corvoTopic = topic.find("_Corvo") != std::string_view::npos;
        entry = topicIndex_.emplace(node->first, TopicSlot{&node->second, corvoTopic}).first;
    }
    return *entry;
}

bool MarketStore::fileRecord(std::string_view topic, std::string& record) {
    Gate::Section section(storeGate_);
    IndexEntry& entry = entryOf(topic);
    TopicSlot& filed = entry.second;
    // The message brought the topic and the payload, without the record's quotes and colon.
    health_.countMessage(record.size() - 3);
    // The arrival the subscriber stamped just before.
    filed.filedMs = health_.lastMessageMs.load(std::memory_order_relaxed);
    filed.streamSerial = ++streamSerial_;
    filed.fromSnapshot = false;
    return fileInto(entry, record);
}

MarketStore::Replaced MarketStore::replaceRecord(TopicSlot& filed, std::string& record) {
    ++filed.updates;
    Replaced replaced{PendingQueue::costOf(record), membershipIn(filed, deferred_),
                      membershipIn(filed, updated_)};
    // The caller gets the old record's storage back.
    filed.record->swap(record);
    // Where the topic waits already, the queue learns what its record now costs.
    if (replaced.deferred != nullptr) {
        deferred_.recost(replaced.deferred->position, replaced.cost);
    }
    if (replaced.updated != nullptr) {
        updated_.recost(replaced.updated->position, replaced.cost);
    }
    return replaced;
}

bool MarketStore::fileInto(IndexEntry& entry, std::string& record) {
    TopicSlot& filed = entry.second;
    auto const [cost, deferred, updated] = replaceRecord(filed, record);
    // Kept for a read of the one record, never announced: no refresh could serve it.
    if (cost == 0) {
        health_.dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (updated == nullptr) {
        Membership& wait = &filed.waits[0] == deferred ? filed.waits[1] : filed.waits[0];
        wait = {updated_.id(), updated_.push(entry.first, &filed, cost, filed.corvoTopic)};
        countTopics();
    }
    return !updatesSignalled_;
}

std::uint64_t MarketStore::streamMark() {
    Gate::Section section(storeGate_);
    return streamSerial_;
}

bool MarketStore::fileSnapshotMember(std::string_view topic, std::string record, std::uint64_t mark,
                                     SnapshotUse use) {
    Gate::Section section(storeGate_);
    auto const known = topicIndex_.find(topic);
    // A record streamed after the mark is newer than any snapshot asked for since. (Serials
    // run on across sessions, so an earlier session's record gives way.)
    if (known != topicIndex_.end() && known->second.streamSerial > mark) {
        return false;
    }
    IndexEntry& entry = known != topicIndex_.end() ? *known : entryOf(topic);
    entry.second.filedMs = StreamHealth::nowMs();
    entry.second.fromSnapshot = true;
    if (use == SnapshotUse::subscription) {
        replaceRecord(entry.second, record);
        countTopics();
        return true;
    }
    fileInto(entry, record);
    health_.recovered.fetch_add(1, std::memory_order_relaxed);
    updateTopicCounts();
    return true;
}

MarketStore::Freshness MarketStore::freshness(const std::vector<std::string>& subscribedCodes) {
    Gate::Section section(storeGate_);
    Freshness freshness;
    freshness.topics.reserve(topicIndex_.size());
    for (const auto& [topic, slot] : records_) {
        TopicSlot const& filed = topicIndex_.find(topic)->second;
        freshness.topics.push_back({topic, filed.filedMs, filed.fromSnapshot, filed.updates});
    }
    for (const std::string& code : subscribedCodes) {
        if (!hasRecordInGate(code)) {
            freshness.codesWithoutRecord.push_back(code);
        }
    }
    return freshness;
}

bool MarketStore::hasRecordOf(std::string_view code) {
    Gate::Section section(storeGate_);
    return hasRecordInGate(code);
}

bool MarketStore::hasRecordInGate(std::string_view code) const {
    // The subscription's filter, CODE_, lets through exactly the topics that begin with it.
    std::string const prefix = std::string(code) + "_";
    auto const first = records_.lower_bound(prefix);
    return first != records_.end() && first->first.compare(0, prefix.size(), prefix) == 0;
}

void MarketStore::announceFiled() {
    Gate::Section section(storeGate_);
    updateTopicCounts();
}

void MarketStore::stampMessageArrival() {
    health_.lastMessageMs.store(StreamHealth::nowMs(), std::memory_order_relaxed);
}

void MarketStore::noteDropped() {
    health_.dropped.fetch_add(1, std::memory_order_relaxed);
}

std::size_t MarketStore::countTopics() {
    std::size_t const pending = updated_.size() + deferred_.size();
    health_.topics.store(records_.size(), std::memory_order_relaxed);
    health_.pending.store(pending, std::memory_order_relaxed);
    return pending;
}

void MarketStore::updateTopicCounts() {
    std::size_t const pending = countTopics();
    // Only the changes between nothing and something pending reach the signal's lock.
    if ((pending != 0) != updatesSignalled_) {
        updatesSignalled_ = pending != 0;
        if (updatesSignalled_) {
            updates_.raise();
        } else {
            updates_.lower();
        }
    }
}

void MarketStore::storeTop20(std::string_view text, std::size_t messageBytes) {
    Gate::Section section(storeGate_);
    top20Text_.assign(text);
    top20Failure_.reset();
    ++top20Streamed_;
    health_.countMessage(messageBytes);
    health_.top20Ms.store(StreamHealth::nowMs(), std::memory_order_relaxed);
}

std::uint64_t MarketStore::top20StreamCount() {
    Gate::Section section(storeGate_);
    return top20Streamed_;
}

void MarketStore::storeTop20Snapshot(std::string_view text, std::optional<std::string> failure,
                                     std::uint64_t streamCountBefore) {
    Gate::Section section(storeGate_);
    // A ranking streamed while the snapshot was on its way is newer than the snapshot.
    if (top20Streamed_ != streamCountBefore) {
        return;
    }
    top20Text_.assign(text);
    top20Failure_ = std::move(failure);
    if (!top20Failure_) {
        health_.top20Ms.store(StreamHealth::nowMs(), std::memory_order_relaxed);
    }
}

std::string MarketStore::top20() {
    Gate::Section section(storeGate_);
    return top20Text_;
}

api::Outcome<std::string> MarketStore::top20Ranking() {
    Gate::Section section(storeGate_);
    if (top20Failure_) {
        return api::Failure{api::FailureKind::exchange,
                            "the Top20 snapshot failed: " + *top20Failure_};
    }
    return top20Text_;
}

RefreshResult MarketStore::takeRefresh(RefreshFamily family) {
    Gate::Section section(storeGate_);
    bool fits = true;
    return takeInGate(family, kRefreshLimit + 1, fits);
}

MarketStore::SizedRefresh MarketStore::takeRefreshWithin(std::size_t capacity) {
    Gate::Section section(storeGate_);
    SizedRefresh sized;
    sized.result = takeInGate(RefreshFamily::cs, capacity, sized.fits);
    return sized;
}

RefreshResult MarketStore::takeInGate(RefreshFamily family, std::size_t capacity, bool& fits) {
    bool const fromDeferred = !deferred_.empty();
    PendingQueue& queue = fromDeferred ? deferred_ : updated_;
    if (queue.empty()) {
        return {};
    }
    RefreshResult result;
    result.taken = true;
    result.text.reserve(kRefreshLimit);
    result.text.push_back('{');
    // Only what fits is visited: "{" + records + "," stays below the limit, and the topics
    // without room wait, in their order, for the next refresh.
    auto const room = [&] {
        return static_cast<std::uint32_t>(kRefreshLimit - 1 - result.text.size());
    };
    std::vector<PendingQueue::Position> served;
    for (auto at = queue.firstFitting(0, room(), family); at != PendingQueue::kNone;
         at = queue.firstFitting(at + 1, room(), family)) {
        served.push_back(at);
        if (queue.costFor(at, family) != 0) {
            result.text.append(*static_cast<TopicSlot*>(queue.ownerAt(at))->record);
            result.text.push_back(',');
        }
    }
    result.appended = result.text.size() >= 2;
    if (result.text.size() > 1) {
        result.text.pop_back();
    }
    result.text.push_back('}');
    // A take that serves nothing writes nothing, so it fits any room.
    if (result.appended && result.text.size() + 1 > capacity) {
        fits = false;
        return result;
    }
    for (auto const at : served) {
        queue.remove(at);
    }
    // What the updated topics left waits as deferred; every topic may be updated anew.
    if (!fromDeferred) {
        deferred_ = std::move(updated_);
        updated_ = PendingQueue();
    }
    updateTopicCounts();
    return result;
}

std::string MarketStore::takeSymbolRecord(const std::string& topic) {
    Gate::Section section(storeGate_);
    updated_ = PendingQueue();
    updateTopicCounts();
    auto const found = records_.find(topic);
    return found == records_.end() ? std::string() : found->second;
}

std::string MarketStore::recordOf(const std::string& topic) {
    Gate::Section section(storeGate_);
    auto const found = records_.find(topic);
    return found == records_.end() ? std::string() : found->second;
}

std::vector<std::string> MarketStore::pendingTopics() {
    Gate::Section section(storeGate_);
    std::vector<std::string> topics;
    topics.reserve(updated_.size());
    updated_.forEach([&](std::string_view topic, void*) { topics.emplace_back(topic); });
    return topics;
}

void MarketStore::clearPending() {
    Gate::Section section(storeGate_);
    updated_ = PendingQueue();
    deferred_ = PendingQueue();
    updatesSignalled_ = false;
    updates_.lower();
    countTopics();
}

void MarketStore::beginSession() {
    health_.resetForSession();
    Gate::Section section(storeGate_);
    top20Failure_.reset();
    for (auto& [topic, slot] : topicIndex_) {
        slot.updates = 0;
    }
}

}  // namespace corvo::session
