#include "record_ages.h"

#include "c_calls.h"
#include "output.h"

namespace corvo::host {

RecordAges readRecordAges(const Exports& exports) {
    RecordAges ages;
    Json const topics = Json::parse(readFreshness(exports), nullptr, false);
    if (!topics.is_object()) {
        return ages;
    }
    for (const auto& [topic, freshness] : topics.items()) {
        if (!freshness.is_object()) {
            continue;
        }
        RecordAge& age = ages[topic];
        auto const ms = freshness.find("age_ms");
        if (ms != freshness.end() && ms->is_number_integer()) {
            age.ms = ms->get<std::int64_t>();
        }
        auto const source = freshness.find("source");
        if (source != freshness.end() && source->is_string()) {
            age.source = source->get<std::string>();
        }
    }
    return ages;
}

bool isStale(const RecordAge& age, std::int64_t thresholdMs) {
    return !age.ms || (thresholdMs > 0 && *age.ms > thresholdMs);
}

std::map<std::string, std::optional<std::int64_t>> staleOf(const RecordAges& ages,
                                                           std::int64_t thresholdMs) {
    std::map<std::string, std::optional<std::int64_t>> stale;
    for (const auto& [topic, age] : ages) {
        if (isStale(age, thresholdMs)) {
            stale.emplace(topic, age.ms);
        }
    }
    return stale;
}

std::optional<std::int64_t> newestAge(const RecordAges& ages) {
    std::optional<std::int64_t> newest;
    for (const auto& entry : ages) {
        if (entry.second.ms && (!newest || *entry.second.ms < *newest)) {
            newest = entry.second.ms;
        }
    }
    return newest;
}

}  // namespace corvo::host
