#include "sim/replay_market.h"

namespace corvo::sim {

ReplayMarket::ReplayMarket(Latest firstRecords, std::string firstTop20)
    : latest_(std::move(firstRecords)), top20_(std::move(firstTop20)) {}

void ReplayMarket::file(const capture::Record& record) {
    if (record.kind == capture::RecordKind::event) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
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
        members += (members.empty() ? "\"" : ",\"") + at->first + "\":" + at->second;
    }
    return "{" + members + "}";
}

std::string ReplayMarket::top20() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return top20_;
}

}  // namespace corvo::sim
