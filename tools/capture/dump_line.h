// One record as a line of JSON for corvo-capture's dump: its kind, time, topic and payload,
// the payload as JSON where it is JSON, else as text where it is UTF-8, else in base64.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "capture/capture_format.h"

namespace corvo::capture_tool {

// "stream", "snapshot" or "event".
const char* kindName(capture::RecordKind kind);

bool isUtf8(std::string_view bytes);
std::string base64(std::string_view bytes);

// {"kind", "time", "time_ns", "topic", "payload_as": "json" | "text" | "base64", "payload"};
// a topic that is not UTF-8 is in base64, and "topic_as": "base64" says so.
nlohmann::ordered_json dumpLine(const capture::Record& record);

}  // namespace corvo::capture_tool
