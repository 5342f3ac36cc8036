#include "capture_stats.h"

#include <algorithm>

#include "capture/capture_time.h"

namespace corvo::capture_tool {
namespace {

using capture::formatTime;
using capture::RecordKind;
using ordered_json = nlohmann::ordered_json;

ordered_json timeOrNull(const std::optional<std::int64_t>& timeNs) {
    return timeNs ? ordered_json(formatTime(*timeNs)) : ordered_json(nullptr);
}

double secondsBetween(std::int64_t from, std::int64_t to) {
    return static_cast<double>(to - from) / 1e9;
}

// A disconnected event's "last_sign_of_life_ns", when it has one, else its own time.
std::int64_t gapStart(const capture::Record& record) {
    auto const details = nlohmann::json::parse(record.payload, nullptr, false);
    if (details.is_object()) {
        auto const sign = details.find("last_sign_of_life_ns");
        if (sign != details.end() && sign->is_number_integer()) {
            return std::min(sign->get<std::int64_t>(), record.timeNs);
        }
    }
    return record.timeNs;
}

}  // namespace

void CaptureStats::add(const capture::Record& record) {
    ++records_;
    first_ = std::min(first_.value_or(record.timeNs), record.timeNs);
    last_ = std::max(last_.value_or(record.timeNs), record.timeNs);
    switch (record.kind) {
        case RecordKind::streamMessage:
            ++messages_;
            ++perTopic_[record.topic];
            break;
        case RecordKind::snapshotMember:
            ++snapshotMembers_;
            break;
        case RecordKind::queryReply:
            ++queryReplies_;
            break;
        case RecordKind::event:
            ++events_[record.topic];
            // A gap opens at a disconnect (at the lost connection's last sign of life, where
            // the event says) and closes at the next connect; repeats change nothing.
            if (record.topic == "disconnected" && (gaps_.empty() || gaps_.back().to)) {
                gaps_.push_back({gapStart(record), std::nullopt});
            } else if (record.topic == "connected" && !gaps_.empty() && !gaps_.back().to) {
                gaps_.back().to = record.timeNs;
            }
            break;
    }
}

ordered_json CaptureStats::report(const std::string& headerJson, bool endedTorn) const {
    auto header = ordered_json::parse(headerJson, nullptr, false);
    ordered_json gaps = ordered_json::array();
    for (const auto& gap : gaps_) {
        gaps.push_back({{"from", formatTime(gap.from)},
                        {"to", timeOrNull(gap.to)},
                        {"seconds", gap.to ? ordered_json(secondsBetween(gap.from, *gap.to))
                                           : ordered_json(nullptr)}});
    }
    return {{"header", header.is_discarded() ? ordered_json(headerJson) : header},
            {"records", records_},
            {"first", timeOrNull(first_)},
            {"last", timeOrNull(last_)},
            {"span_seconds", first_ ? secondsBetween(*first_, *last_) : 0.0},
            {"messages", messages_},
            {"topics", perTopic_.size()},
            {"per_topic", perTopic_},
            {"snapshot_members", snapshotMembers_},
            {"query_replies", queryReplies_},
            {"events", events_},
            {"gaps", gaps},
            {"torn_tail", endedTorn}};
}

}  // namespace corvo::capture_tool
