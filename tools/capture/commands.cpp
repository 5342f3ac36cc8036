#include "commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "capture/capture_reader.h"
#include "capture_stats.h"
#include "dump_line.h"

namespace corvo::capture_tool {
namespace {

using capture::CaptureReader;
using capture::Record;

constexpr char kName[] = "corvo-capture: ";

// Reads every record into `each`; a fault ends the reading with a message and status 1, once
// what came before it has been handled.
int readEach(CaptureReader& reader, std::ostream& err,
             const std::function<void(const Record&)>& each) {
    try {
        while (auto record = reader.next()) {
            each(*record);
        }
    } catch (const capture::CaptureError& error) {
        err << kName << error.what() << "\n";
        return 1;
    }
    if (reader.endedTorn()) {
        err << kName << reader.path() << ": ends in a torn record at byte offset "
            << reader.offset() << ", left out\n";
    }
    return 0;
}

// Opens the capture, or says why not.
template <class Use>
int withReader(const std::string& path, std::ostream& err, Use use) {
    std::optional<CaptureReader> reader;
    try {
        reader.emplace(path);
    } catch (const std::exception& error) {
        err << kName << error.what() << "\n";
        return 1;
    }
    return use(*reader);
}

}  // namespace

int runDump(const std::string& path, std::ostream& out, std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        int const status = readEach(
            reader, err, [&](const Record& record) { out << dumpLine(record).dump() << "\n"; });
        out.flush();
        return status;
    });
}

int runStats(const std::string& path, std::ostream& out, std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        CaptureStats stats;
        int const status = readEach(reader, err, [&](const Record& record) { stats.add(record); });
        if (status == 0) {
            // Topics need not be UTF-8; a report is for reading, so such bytes show as U+FFFD.
            out << stats.report(reader.headerJson(), reader.endedTorn())
                       .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << std::endl;
        }
        return status;
    });
}

int runCut(const std::string& path, const std::string& output, const TimeRange& range,
           std::ostream& out, std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        std::string const partial = output + ".partial";
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << capture::encodeHeader(reader.headerJson());
        std::uint64_t kept = 0;
        std::uint64_t seen = 0;
        std::string bytes;
        int status = readEach(reader, err, [&](const Record& record) {
            ++seen;
            if ((range.from && record.timeNs < *range.from) ||
                (range.to && record.timeNs > *range.to)) {
                return;
            }
            ++kept;
            bytes.clear();
            capture::appendRecord(bytes, record.kind, record.timeNs, record.topic, record.payload);
            file << bytes;
        });
        file.close();
        if (status == 0 && !file) {
            err << kName << "cannot write " << partial << "\n";
            status = 1;
        }
        std::error_code error;
        if (status == 0) {
            std::filesystem::rename(partial, output, error);
            if (error) {
                err << kName << "cannot rename " << partial << " to " << output << ": "
                    << error.message() << "\n";
                status = 1;
            }
        }
        if (status != 0) {
            // Half a cut is no capture of the range asked for.
            std::filesystem::remove(partial, error);
            return status;
        }
        out << kept << " of " << seen << " records written to " << output << std::endl;
        return 0;
    });
}

}  // namespace corvo::capture_tool
