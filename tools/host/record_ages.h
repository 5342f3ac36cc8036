// Every instrument's record age, read from corvo_freshness, so a watch can show which
// instruments went quiet while the stream as a whole (the Top20 ranking, say) still flows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "library_loader.h"

namespace corvo::host {

struct RecordAge {
    std::optional<std::int64_t> ms;  // none: subscribed, and no record has come yet
    std::string source;              // "stream" or "snapshot"; empty without a record
};

// Topic (or, without a record, the code subscribed) to its record's age.
using RecordAges = std::map<std::string, RecordAge>;

// Throws CallFailed when corvo_freshness fails.
RecordAges readRecordAges(const Exports& exports);

// An instrument without a record is always stale; one with a record when it is older than
// `thresholdMs` (0: never).
bool isStale(const RecordAge& age, std::int64_t thresholdMs);

// The stale instruments: topic to age in milliseconds, null without a record.
std::map<std::string, std::optional<std::int64_t>> staleOf(const RecordAges& ages,
                                                           std::int64_t thresholdMs);

// The age of the newest record; none before any record.
std::optional<std::int64_t> newestAge(const RecordAges& ages);

}  // namespace corvo::host
