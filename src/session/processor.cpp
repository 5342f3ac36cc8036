#include "session/processor.h"

#include <nlohmann/json.hpp>

#include "session/json_members.h"

namespace corvo::session {

Processor::Processor(api::ApiClient& apiClient, connect_monitor_c& streamMonitor)
    : api_(apiClient), streamMonitor_(streamMonitor) {
    streamMonitor_.followMessages(store_.health().lastMessageMs);
}

Processor::~Processor() {
    requestStop();
    joinSessionThreads();
}

void Processor::setStreamEndpoint(std::string endpoint) {
    std::lock_guard<std::mutex> lock(sessionTextMutex_);
    streamEndpoint = std::move(endpoint);
}

std::string Processor::endpoint() const {
    std::lock_guard<std::mutex> lock(sessionTextMutex_);
    return streamEndpoint;
}

Subscription Processor::addSymbol(std::string symbols, SnapshotTarget target,
                                  api::ErrorStatus errorStatus) {
    Subscription outcome = subscriptions_.add(std::move(symbols), target, errorStatus);
    if (capture_.active() && outcome.snapshot.size() >= 2) {
        std::string_view const object = outcome.snapshot;
        for (const JsonMember& member : splitJsonMembers(object.substr(1, object.size() - 2))) {
            capture_.record(capture::RecordKind::snapshotMember, member.name, member.value);
        }
    }
    return outcome;
}

std::string Processor::endpointDetails(const std::string& endpoint,
                                       std::optional<std::int64_t> lastSignOfLifeNs) {
    nlohmann::json details{{"endpoint", endpoint}};
    if (lastSignOfLifeNs) {
        details["last_sign_of_life_ns"] = *lastSignOfLifeNs;
    }
    return details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UpdateSignal::Wake Processor::waitForUpdates(std::optional<std::chrono::milliseconds> timeout) {
    return store_.waitForUpdates(timeout, [this] { return !running_; });
}

}  // namespace corvo::session
