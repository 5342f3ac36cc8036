// corvo-capture's commands. Each answers the exit status: 0 done, 1 a capture that cannot be
// read (after whatever came before the fault was written) or an output that cannot be written.
// Messages go to the error stream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "capture/capture_format.h"

namespace corvo::capture_tool {

// Which records a command takes; each part left out takes all.
struct Selection {
    std::optional<std::int64_t> from;  // inclusive
    std::optional<std::int64_t> to;    // inclusive
    std::optional<std::string> topicPrefix;
    std::optional<capture::RecordKind> kind;

    bool takes(const capture::Record& record) const;
};

// Every record selected as one line of JSON (see dump_line.h).
int runDump(const std::string& path, const Selection& selection, std::ostream& out,
            std::ostream& err);
// The statistics of the whole capture as one JSON object (see capture_stats.h).
int runStats(const std::string& path, std::ostream& out, std::ostream& err);

// Writes the records selected to `output` under the original header, as a capture of its own;
// `output` appears only once it is whole.
int runCut(const std::string& path, const std::string& output, const Selection& selection,
           std::ostream& out, std::ostream& err);

// Writes every whole record of a damaged capture to `output` under its header, going on at the
// next whole record after each damaged stretch, and prints the byte ranges it skipped.
int runRecover(const std::string& path, const std::string& output, std::ostream& out,
               std::ostream& err);

}  // namespace corvo::capture_tool
