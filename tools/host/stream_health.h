// The stream's health during a watch, read from corvo_status and corvo_freshness at one moment,
// so a user sees when data stops flowing even though nothing else on the screen changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library_loader.h"
#include "message_rate.h"
#include "output.h"
#include "record_ages.h"

namespace corvo::host {

struct HealthSample {
    Json status;  // the corvo_status object as the library gave it
    // From the "messages" counts of the last few seconds; null at the first sample.
    std::optional<double> messagesPerSecond;
    RecordAges ages;  // read right after the status
};

class HealthProbe {
  public:
    explicit HealthProbe(const Exports& exports) : exports_(exports) {}
    // Throws CallFailed when corvo_status or corvo_freshness fails.
    HealthSample sample();

  private:
    const Exports& exports_;
    MessageRate rate_;
};

// One line for the live table, e.g. "stream tcp://127.0.0.1:5556: connected  312.5 msg/s  last
// record 4 ms ago  Top20 1.2 s ago  reconnects 0  stale 1 of 30"; after a gap "  gaps 1
// (recovered 2, failed 0)". The record's age is the newest instrument record's, never the
// ranking's, so a flowing Top20 cannot hide instruments gone quiet. Stale as isStale says.
std::string healthLine(const HealthSample& sample, std::int64_t staleAfterMs);

// The piped form: {"health":{<the status members>,"messages_per_second":...,
// "last_record_age_ms":...,"stale_count":N,"stale":{TOPIC: AGE_MS or null}}}, the rate in
// tenths.
Json healthRecord(const HealthSample& sample, std::int64_t staleAfterMs);

}  // namespace corvo::host
