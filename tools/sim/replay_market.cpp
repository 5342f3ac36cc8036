/*
 * Holds what a replay has passed so far under one mutex: the latest payload per topic, per query
 * key and the latest Top20 text, seeded by the constructor with the capture's first ones. file()
 * overwrites entries as the replay passes records, and the read methods copy values out under the
 * same lock for the API's threads.
 */
#include "sim/replay_market.h"

namespace corvo::sim {

ReplayMarket::ReplayMarket(Latest firstRecords, Latest firstReplies, std::string firstTop20)
    : latest_(std::move(firstRecords)),
      top20_(std::move(firstTop20)),
      replies_(std::move(firstReplies)) {}

void ReplayMarket::file(const capture::Record& record) {
    // Events return before taking the lock and leave every map untouched.
    if (record.kind == capture::RecordKind::event) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (record.kind == capture::RecordKind::queryReply) {
        replies_[record.topic] = record.payload;
        return;
    }
    // Top20 gets its own field rather than an entry in latest_, so no snapshot lists it.
    if (record.topic == "Top20") {
        top20_ = record.payload;
        return;
    }
    latest_[record.topic] = record.payload;
}

std::string ReplayMarket::snapshot(const std::string& code) const {
    std::string const prefix = code + "_";
    std::string members;
    std::lock_guard<std::mutex> lock(mutex_);
    // Topics of one code sort together, from the prefix on.
    for (auto at = latest_.lower_bound(prefix);
         at != latest_.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
        // For code "AAA" the prefix is "AAA_"; with topics "AAA_Corvo" and "AAB_Corvo" the scan
        // starts at "AAA_Corvo", stops at "AAB_Corvo" and builds {"AAA_Corvo":payload}. Payloads
        // are spliced in as stored.
        members += (members.empty() ? "\"" : ",\"") + at->first + "\":" + at->second;
    }
    return "{" + members + "}";
}

std::string ReplayMarket::top20() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return top20_;
}

std::optional<std::string> ReplayMarket::reply(const std::string& target,
                                               const std::string& instrument) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Same "target|instrument" key that file() stores under; an empty instrument looks up
    // "target|".
    auto const found = replies_.find(target + "|" + instrument);
    if (found == replies_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace corvo::sim
