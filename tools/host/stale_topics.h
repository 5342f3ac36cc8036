// The topics whose latest record is older than a threshold, read from corvo_freshness, so a
// watch can mark the instruments that went quiet while the stream as a whole still flows.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "library_loader.h"

namespace corvo::host {

// Topic to the age of its latest record in milliseconds.
using RecordAges = std::map<std::string, std::int64_t>;

class StaleTopics {
  public:
    // A threshold of 0 marks nothing and never calls the library.
    StaleTopics(const Exports& exports, std::int64_t thresholdMs)
        : exports_(exports), thresholdMs_(thresholdMs) {}

    bool enabled() const { return thresholdMs_ > 0; }
    // Every topic whose record is older than the threshold; throws CallFailed when
    // corvo_freshness fails.
    RecordAges read() const;

  private:
    const Exports& exports_;
    std::int64_t thresholdMs_;
};

// The ages of `ages` whose topic is a key of `shown`.
template <class Shown>
RecordAges agesOf(const RecordAges& ages, const Shown& shown) {
    RecordAges kept;
    for (const auto& [topic, age] : ages) {
        if (shown.count(topic) > 0) {
            kept.emplace(topic, age);
        }
    }
    return kept;
}

}  // namespace corvo::host
