/*
 * Runs the four capture commands. Each opens the file through withReader, which turns a failure to
 * open into status 1, and then reads it with readEach, which hands records to a callback until the
 * end or a CaptureError. cut and recover write through writeCapture, which writes into OUT.partial
 * and renames it to OUT only when the fill returned 0 and the stream is still good; otherwise it
 * removes the partial file. recover catches CaptureError itself and jumps to the next whole record
 * with findWholeRecord and resumeAt, so damage in the input does not make it fail.
 */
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

// Prefix of every message written to the error stream.
constexpr char kName[] = "corvo-capture: ";

// Reads every record into `each`; a fault ends the reading with a message and status 1, once
// what came before it has been handled.
int readEach(CaptureReader& reader, std::ostream& err,
             const std::function<void(const Record&)>& each) {
    // Only CaptureError is caught here. Records passed to `each` before the fault stay handled, so
    // dump has already printed them; other exceptions pass through.
    try {
        while (auto record = reader.next()) {
            each(*record);
        }
    } catch (const capture::CaptureError& error) {
        err << kName << error.what() << "\n";
        return 1;
    }
    // A torn ending is only a note: the status stays 0.
    if (reader.endedTorn()) {
        err << kName << reader.path() << ": ends in a torn record at byte offset "
            << reader.offset() << ", left out\n";
    }
    return 0;
}

// Opens the capture, or says why not.
template <class Use>
int withReader(const std::string& path, std::ostream& err, Use use) {
    // Held in an optional so it can be built inside the try and used after it; any std::exception
    // from opening gives status 1.
    std::optional<CaptureReader> reader;
    try {
        reader.emplace(path);
    } catch (const std::exception& error) {
        err << kName << error.what() << "\n";
        return 1;
    }
    return use(*reader);
}

// Writes a capture of `header` and what `fill` hands to its writer to `output`, which appears
// only once it is whole: half a capture is no capture of what was asked for.
int writeCapture(const std::string& output, const std::string& header, std::ostream& err,
                 const std::function<int(const std::function<void(const Record&)>&)>& fill) {
    // Writing goes to a sibling ".partial" file, so OUT appears only through the rename below.
    std::string const partial = output + ".partial";
    // If the open fails, the stream stays failed, so the later writes do nothing and the check
    // after close reports it.
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << capture::encodeHeader(header);
    std::string bytes;
    // Stays 1 when fill throws, so a read fault leads to the partial file being removed and no
    // output.
    int status = 1;
    try {
        status = fill([&](const Record& record) {
            // appendRecord appends, so the buffer is cleared for each record.
            bytes.clear();
            capture::appendRecord(bytes, record.kind, record.timeNs, record.topic, record.payload);
            file << bytes;
        });
    } catch (const capture::CaptureError& error) {  // the input could not be read on
        err << kName << error.what() << "\n";
    }
    file.close();
    // close flushes, so a failed write shows in the stream state only here.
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
    // On any failure the partial file goes; the error_code form keeps remove from throwing, and
    // its result is ignored.
    if (status != 0) {
        std::filesystem::remove(partial, error);
    }
    return status;
}

}  // namespace

bool Selection::takes(const Record& record) const {
    // compare(0, n, prefix) takes at most n bytes of the topic, so a topic shorter than the prefix
    // never matches. With prefix "ab", "abc" is taken and "a" is not; an empty prefix takes every
    // topic.
    return (!from || record.timeNs >= *from) && (!to || record.timeNs <= *to) &&
           (!kind || record.kind == *kind) &&
           (!topicPrefix || record.topic.compare(0, topicPrefix->size(), *topicPrefix) == 0);
}

int runDump(const std::string& path, const Selection& selection, std::ostream& out,
            std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        int const status = readEach(reader, err, [&](const Record& record) {
            if (selection.takes(record)) {
                out << dumpLine(record).dump() << "\n";
            }
        });
        // Flushed before returning, so the lines before a fault are out even when the status is 1.
        out.flush();
        return status;
    });
}

int runStats(const std::string& path, std::ostream& out, std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        CaptureStats stats;
        int const status = readEach(reader, err, [&](const Record& record) { stats.add(record); });
        // A torn ending still counts as success; it is passed on so the report can show it.
        if (status == 0) {
            // Topics need not be UTF-8; a report is for reading, so such bytes show as U+FFFD.
            out << stats.report(reader.headerJson(), reader.endedTorn())
                       .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << std::endl;
        }
        return status;
    });
}

int runCut(const std::string& path, const std::string& output, const Selection& selection,
           std::ostream& out, std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        std::uint64_t kept = 0;
        std::uint64_t seen = 0;
        // The output keeps the input's header text unchanged.
        int const status = writeCapture(output, reader.headerJson(), err, [&](const auto& write) {
            return readEach(reader, err, [&](const Record& record) {
                ++seen;
                if (selection.takes(record)) {
                    ++kept;
                    write(record);
                }
            });
        });
        if (status == 0) {
            // seen counts every record read, including those the selection left out.
            out << kept << " of " << seen << " records written to " << output << std::endl;
        }
        return status;
    });
}

int runRecover(const std::string& path, const std::string& output, std::ostream& out,
               std::ostream& err) {
    return withReader(path, err, [&](CaptureReader& reader) {
        std::uint64_t kept = 0;
        std::uint64_t skipped = 0;
        // [from, to) is printed inclusively: from 100 to 140 prints "100-139 (40 bytes)".
        auto const skip = [&](std::uint64_t from, std::uint64_t to, const std::string& fault) {
            out << "skipped bytes " << from << "-" << to - 1 << " (" << to - from
                << " bytes): " << fault << "\n";
            skipped += to - from;
        };
        int const status = writeCapture(output, reader.headerJson(), err, [&](const auto& write) {
            while (true) {
                try {
                    auto const record = reader.next();
                    if (!record) {
                        break;
                    }
                    write(*record);
                    ++kept;
                } catch (const capture::CaptureError& error) {
                    // The damaged stretch runs to the next whole record, or to the end.
                    auto const search = reader.findWholeRecord(error.offset() + 1);
                    skip(error.offset(), search.found.value_or(reader.size()), error.fault());
                    // With no whole record after the damage, the rest of the file counts as
                    // skipped and the output is kept.
                    if (!search.found) {
                        return 0;
                    }
                    reader.resumeAt(*search.found);
                }
            }
            // A torn tail is counted from where reading stopped to the end of the file.
            if (reader.endedTorn()) {
                skip(reader.offset(), reader.size(), "a torn last record");
            }
            return 0;
        });
        if (status == 0) {
            out << kept << " records written to " << output << ", " << skipped << " bytes skipped"
                << std::endl;
        }
        return status;
    });
}

}  // namespace corvo::capture_tool
