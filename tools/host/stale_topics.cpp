#include "stale_topics.h"

#include "c_calls.h"
#include "output.h"

namespace corvo::host {

RecordAges StaleTopics::read() const {
    RecordAges stale;
    if (!enabled()) {
        return stale;
    }
    Json const topics = Json::parse(readFreshness(exports_), nullptr, false);
    if (!topics.is_object()) {
        return stale;
    }
    for (const auto& [topic, freshness] : topics.items()) {
        auto const age = freshness.is_object() ? freshness.find("age_ms") : freshness.end();
        // A record never stamped has no age to judge.
        if (age != freshness.end() && age->is_number_integer() &&
            age->get<std::int64_t>() > thresholdMs_) {
            stale.emplace(topic, age->get<std::int64_t>());
        }
    }
    return stale;
}

}  // namespace corvo::host
