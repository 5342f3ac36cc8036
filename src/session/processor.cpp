#include "session/processor.h"

namespace corvo::session {

Processor::Processor(api::ApiClient& apiClient, connect_monitor_c& streamMonitor)
    : api_(apiClient), streamMonitor_(streamMonitor) {}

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

UpdateSignal::Wake Processor::waitForUpdates(std::optional<std::chrono::milliseconds> timeout) {
    return store_.waitForUpdates(timeout, [this] { return !running_; });
}

}  // namespace corvo::session
