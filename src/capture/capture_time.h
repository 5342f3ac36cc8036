// Record times as the capture tools print and read them: ISO 8601 in UTC with nine fraction
// digits ("2026-12-13T09:30:00.250000000Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvo::capture {

std::string formatTime(std::int64_t timeNs);

// The printed form (fraction of 0-9 digits, the Z optional) or whole nanoseconds since the
// epoch; nothing for anything else.
std::optional<std::int64_t> parseTime(const std::string& text);

}  // namespace corvo::capture
