// corvo-capture's three commands. Each answers the exit status: 0 done, 1 a capture that cannot
// be read (after whatever came before the fault was written) or an output that cannot be
// written. Messages go to the error stream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace corvo::capture_tool {

// Every record as one line of JSON (see dump_line.h).
int runDump(const std::string& path, std::ostream& out, std::ostream& err);
// The statistics of the whole capture as one JSON object (see capture_stats.h).
int runStats(const std::string& path, std::ostream& out, std::ostream& err);

struct TimeRange {
    std::optional<std::int64_t> from;  // inclusive; nothing: from the start
    std::optional<std::int64_t> to;    // inclusive; nothing: to the end
};

// Writes the records within `range` to `output` under the original header, as a capture of its
// own; `output` appears only once it is whole.
int runCut(const std::string& path, const std::string& output, const TimeRange& range,
           std::ostream& out, std::ostream& err);

}  // namespace corvo::capture_tool
