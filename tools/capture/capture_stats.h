// What corvo-capture's stats reports of a capture: its time span, the stream messages per
// topic, the snapshot members, the events and the gaps (each disconnected event to the next
// connected one). Fed record by record, so a capture of any size is read once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_format.h"

namespace corvo::capture_tool {

class CaptureStats {
  public:
    void add(const capture::Record& record);
    // The report, with the header's JSON as it parses (as text when it does not).
    nlohmann::ordered_json report(const std::string& headerJson, bool endedTorn) const;

  private:
    struct Gap {
        std::int64_t from;
        std::optional<std::int64_t> to;  // nothing while the capture ends disconnected
    };

    std::uint64_t records_ = 0;
    std::optional<std::int64_t> first_;
    std::optional<std::int64_t> last_;
    std::uint64_t messages_ = 0;
    std::uint64_t snapshotMembers_ = 0;
    std::uint64_t queryReplies_ = 0;
    std::map<std::string, std::uint64_t> perTopic_;
    std::map<std::string, std::uint64_t> events_;
    std::vector<Gap> gaps_;
};

}  // namespace corvo::capture_tool
