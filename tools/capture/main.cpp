// corvo-capture: reads the capture files the library records: dumps their records, reports
// what they hold, cuts a selection out of them and recovers the whole records of a damaged one.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_time.h"
#include "commands.h"
#include "dump_line.h"

namespace {

using namespace corvo::capture_tool;

// The text printed by --help.
constexpr char kUsage[] = R"(corvo-capture: reads capture files of the library.

Usage:
  corvo-capture dump FILE [--topic PREFIX] [--kind KIND]
                              every record as a line of JSON: kind (stream, snapshot, event,
                              reply), time (UTC, as --from and --to take it), time_ns, topic, the
                              payload as JSON where it is JSON, else as text where it is UTF-8,
                              else in base64; payload_as says which
  corvo-capture stats FILE    one JSON object: header, time span, stream messages, topics and
                              the messages of each, snapshot members, query replies, events,
                              gaps (each disconnected event to the next connected one)
  corvo-capture cut FILE OUT [--from TIME] [--to TIME] [--topic PREFIX] [--kind KIND]
                              writes the records selected to OUT, a capture with FILE's header:
                              from TIME to TIME (both included); TIME as dump prints it
                              (2026-12-13T09:30:00.250000000Z) or nanoseconds since the epoch
  corvo-capture recover FILE OUT
                              writes every whole record of a damaged capture to OUT, a capture
                              with FILE's header, going on at the next whole record after each
                              damaged stretch, and prints the byte ranges it skipped
  corvo-capture --help        this text

--topic PREFIX takes the records whose topic (an event's name) begins with PREFIX; --kind
takes those of one kind: stream, snapshot, event or reply (a query's reply, its topic the
target and the instrument: /getiaa|AAA).

A torn last record (a capture that was cut off: the file ends inside it and nothing whole
follows) is left out with a note. A capture that fails its checks (a bad checksum or kind, or a
length that runs over whole records) ends the command with status 1 and a message naming the
byte offset, after dump printed every record before it; cut then writes nothing, and recover
keeps what is whole.
)";

// Thrown for a malformed command line; main turns it into status 2, apart from the commands' 0 and
// 1.
struct UsageError {
    std::string message;
};

// Matches the words kindName gives back; any other word gives nullopt.
std::optional<corvo::capture::RecordKind> kindNamed(const std::string& name) {
    for (auto const kind :
         {corvo::capture::RecordKind::streamMessage, corvo::capture::RecordKind::snapshotMember,
          corvo::capture::RecordKind::event, corvo::capture::RecordKind::queryReply}) {
        if (name == kindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// The options after a command's files: --topic and --kind, and for cut --from and --to.
Selection parseSelection(const std::vector<std::string>& options, bool times) {
    Selection selection;
    // Options are read as name/value pairs, two at a time; a repeated option keeps its last value.
    for (std::size_t i = 0; i < options.size(); i += 2) {
        auto const& name = options[i];
        bool const isTime = name == "--from" || name == "--to";
        // --from and --to are accepted only when `times` is set (cut); for dump they are unknown
        // options.
        if (!(isTime && times) && name != "--topic" && name != "--kind") {
            throw UsageError{"unknown option " + name};
        }
        // The option name is the last argument, with no value after it.
        if (i + 1 == options.size()) {
            throw UsageError{name + " needs a value"};
        }
        auto const& value = options[i + 1];
        if (name == "--topic") {
            selection.topicPrefix = value;
        } else if (name == "--kind") {
            selection.kind = kindNamed(value);
            if (!selection.kind) {
                throw UsageError{"--kind wants stream, snapshot or event, not \"" + value + "\""};
            }
        } else if (auto const time = corvo::capture::parseTime(value)) {
            (name == "--from" ? selection.from : selection.to) = *time;
        } else {
            throw UsageError{name +
                             " wants a time such as 2026-12-13T09:30:00.250000000Z or"
                             " nanoseconds since the epoch, not \"" +
                             value + "\""};
        }
    }
    return selection;
}

int run(const std::vector<std::string>& args) {
    // Nothing follows the program name.
    if (args.empty()) {
        throw UsageError{"a command is needed: dump, stats, cut or recover"};
    }
    auto const& command = args[0];
    // Each command's argument count is checked first: dump and cut allow trailing options, while
    // stats and recover take exact counts. A wrong count falls through to the usage messages
    // below.
    if (command == "dump" && args.size() >= 2) {
        return runDump(args[1], parseSelection({args.begin() + 2, args.end()}, false), std::cout,
                       std::cerr);
    }
    if (command == "stats" && args.size() == 2) {
        return runStats(args[1], std::cout, std::cerr);
    }
    if (command == "cut" && args.size() >= 3) {
        auto const selection = parseSelection({args.begin() + 3, args.end()}, true);
        return runCut(args[1], args[2], selection, std::cout, std::cerr);
    }
    if (command == "recover" && args.size() == 3) {
        return runRecover(args[1], args[2], std::cout, std::cerr);
    }
    if (command == "dump" || command == "stats") {
        throw UsageError{command + " wants one FILE"};
    }
    if (command == "cut" || command == "recover") {
        throw UsageError{command + " wants FILE OUT"};
    }
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so args[0] is the command.
    std::vector<std::string> const args(argv + 1, argv + argc);
    // --help counts only on its own; with other arguments it reaches run as an unknown command.
    if (args.size() == 1 && args[0] == "--help") {
        std::cout << kUsage;
        return 0;
    }
    // Only UsageError is caught here, giving status 2; commands report their own failures as 1.
    try {
        return run(args);
    } catch (const UsageError& error) {
        std::cerr << "corvo-capture: " << error.message
                  << "\nrun corvo-capture --help for the commands\n";
        return 2;
    }
}
