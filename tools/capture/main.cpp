// corvo-capture: reads the capture files the library records: dumps their records, reports
// what they hold and cuts a time range out of them.
#include <iostream>
#include <string>
#include <vector>

#include "capture_time.h"
#include "commands.h"

namespace {

using namespace corvo::capture_tool;

constexpr char kUsage[] = R"(corvo-capture: reads capture files of the library.

Usage:
  corvo-capture dump FILE     every record as a line of JSON: kind (stream, snapshot, event),
                              time (UTC, as --from and --to take it), time_ns, topic, and the
                              payload as JSON where it is JSON, else as text where it is UTF-8,
                              else in base64; payload_as says which
  corvo-capture stats FILE    one JSON object: header, time span, stream messages, topics and
                              the messages of each, snapshot members, events, gaps (each
                              disconnected event to the next connected one)
  corvo-capture cut FILE OUT [--from TIME] [--to TIME]
                              writes the records from TIME to TIME (both included) to OUT, a
                              capture with FILE's header; TIME as dump prints it
                              (2026-12-13T09:30:00.250000000Z) or nanoseconds since the epoch
  corvo-capture --help        this text

A torn last record (a capture that was cut off) is left out with a note. A capture that fails
its checks ends the command with status 1 and a message naming the byte offset, after dump
printed every record before it; cut then writes nothing.
)";

struct UsageError {
    std::string message;
};

TimeRange parseRange(const std::vector<std::string>& options) {
    TimeRange range;
    for (std::size_t i = 0; i < options.size(); i += 2) {
        auto const& name = options[i];
        if (name != "--from" && name != "--to") {
            throw UsageError{"unknown option " + name};
        }
        if (i + 1 == options.size()) {
            throw UsageError{name + " needs a time"};
        }
        auto const time = parseTime(options[i + 1]);
        if (!time) {
            throw UsageError{name +
                             " wants a time such as 2026-12-13T09:30:00.250000000Z or"
                             " nanoseconds since the epoch, not \"" +
                             options[i + 1] + "\""};
        }
        (name == "--from" ? range.from : range.to) = *time;
    }
    return range;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw UsageError{"a command is needed: dump, stats or cut"};
    }
    auto const& command = args[0];
    if ((command == "dump" || command == "stats") && args.size() == 2) {
        return command == "dump" ? runDump(args[1], std::cout, std::cerr)
                                 : runStats(args[1], std::cout, std::cerr);
    }
    if (command == "cut" && args.size() >= 3) {
        auto const range = parseRange({args.begin() + 3, args.end()});
        return runCut(args[1], args[2], range, std::cout, std::cerr);
    }
    if (command == "dump" || command == "stats" || command == "cut") {
        throw UsageError{command + (command == "cut" ? " wants FILE OUT" : " wants one FILE")};
    }
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> const args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << kUsage;
        return 0;
    }
    try {
        return run(args);
    } catch (const UsageError& error) {
        std::cerr << "corvo-capture: " << error.message
                  << "\nrun corvo-capture --help for the commands\n";
        return 2;
    }
}
