#include "stream_health.h"

#include <cmath>
#include <cstdio>

#include "c_calls.h"

namespace corvo::host {
namespace {

std::uint64_t count(const Json& status, const char* name) {
    auto const found = status.find(name);
    return found != status.end() && found->is_number() ? found->get<std::uint64_t>() : 0;
}

std::optional<std::int64_t> milliseconds(const Json& status, const char* name) {
    auto const found = status.find(name);
    if (found == status.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

// "WHAT 4 ms ago" or "WHAT 4.2 s ago", else "no WHAT yet".
std::string ageText(const char* what, std::optional<std::int64_t> ms) {
    if (!ms) {
        return std::string("no ") + what + " yet";
    }
    char text[80];
    if (*ms < 1000) {
        std::snprintf(text, sizeof text, "%s %lld ms ago", what, static_cast<long long>(*ms));
    } else {
        std::snprintf(text, sizeof text, "%s %.1f s ago", what, static_cast<double>(*ms) / 1000.0);
    }
    return text;
}

// "  recording 120 records", or "  capture ended: WHY" once it ended early or never began.
std::string captureText(const Json& status) {
    auto const found = status.find("capture");
    if (found == status.end() || !found->is_object()) {
        return {};
    }
    const Json& capture = *found;
    if (capture.value("active", false)) {
        return "  recording " + std::to_string(count(capture, "records")) + " records";
    }
    auto const error = capture.find("error");
    if (error != capture.end() && error->is_string()) {
        return "  capture ended: " + error->get<std::string>();
    }
    return {};
}

}  // namespace

HealthSample HealthProbe::sample() {
    HealthSample sample;
    Json parsed = Json::parse(readStatus(exports_), nullptr, false);
    sample.status = parsed.is_object() ? std::move(parsed) : Json::object();
    sample.messagesPerSecond =
        rate_.add(MessageRate::Clock::now(), count(sample.status, "messages"));
    sample.ages = readRecordAges(exports_);
    return sample;
}

std::string healthLine(const HealthSample& sample, std::int64_t staleAfterMs) {
    const Json& status = sample.status;
    bool const connected = status.value("connected", false);
    std::uint64_t const connects = count(status, "connects");
    std::string const endpoint = status.value("endpoint", std::string());
    std::string line = "stream" + (endpoint.empty() ? std::string() : " " + endpoint) + ": " +
                       (connected ? "connected" : "NOT CONNECTED");
    if (sample.messagesPerSecond) {
        char rate[48];
        std::snprintf(rate, sizeof rate, "  %.1f msg/s", *sample.messagesPerSecond);
        line += rate;
    }
    line += "  " + ageText("last record", newestAge(sample.ages));
    line += "  " + ageText("Top20", milliseconds(status, "top20_age_ms"));
    // The first connect is the session's own; every later one follows a loss.
    line += "  reconnects " + std::to_string(connects > 0 ? connects - 1 : 0);
    if (!sample.ages.empty()) {
        line += "  stale " + std::to_string(staleOf(sample.ages, staleAfterMs).size()) + " of " +
                std::to_string(sample.ages.size());
    }
    // A gap is repaired from snapshots: the records filed, and the instruments that failed.
    std::uint64_t const gaps = count(status, "gaps");
    if (gaps > 0) {
        line += "  gaps " + std::to_string(gaps) + " (recovered " +
                std::to_string(count(status, "recovered")) + ", failed " +
                std::to_string(count(status, "recovery_failures")) + ")";
    }
    std::uint64_t const dropped = count(status, "dropped");
    if (dropped > 0) {
        line += "  dropped " + std::to_string(dropped);
    }
    line += captureText(status);
    std::string const state = status.value("state", std::string());
    if (state != "running") {
        line += "  (session " + state + ")";
    }
    return line;
}

Json healthRecord(const HealthSample& sample, std::int64_t staleAfterMs) {
    Json health = sample.status;
    // Tenths, as the live table shows it: the digits beyond are noise of the sampling moment.
    health["messages_per_second"] = sample.messagesPerSecond
                                        ? Json(std::round(*sample.messagesPerSecond * 10.0) / 10.0)
                                        : Json(nullptr);
    auto const newest = newestAge(sample.ages);
    health["last_record_age_ms"] = newest ? Json(*newest) : Json(nullptr);
    Json stale = Json::object();
    for (const auto& [topic, ms] : staleOf(sample.ages, staleAfterMs)) {
        stale[topic] = ms ? Json(*ms) : Json(nullptr);
    }
    health["stale_count"] = stale.size();
    health["stale"] = std::move(stale);
    return {{"health", health}};
}

}  // namespace corvo::host
