// The capture tools as a user runs them: corvo-capture's dump, stats and cut on files built
// with the format's writer, and corvo-sim replaying a capture to a real CURVE subscriber while
// its API answers what the replay has passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api_post.h"
#include "capture/capture_format.h"
#include "child_process.h"
#include "common/eventually.h"

namespace {

namespace fs = std::filesystem;
using corvo::capture::Record;
using corvo::capture::RecordKind;
using json = nlohmann::json;
using namespace corvo::testing;

constexpr std::int64_t kStart = 1797154200000000000;  // 2026-12-13T09:30:00Z
// Nanoseconds per millisecond; record times below are kStart plus multiples of these.
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
std::string const kHeader = R"({"library":"1.1.0","started_utc":"2026-12-13T09:30:00Z"})";

// Concatenates records in the format's encoding without a header, so its sizes also give byte
// offsets of records within a file.
std::string encoded(const std::vector<Record>& records) {
    std::string bytes;
    for (const auto& record : records) {
        corvo::capture::appendRecord(bytes, record.kind, record.timeNs, record.topic,
                                     record.payload);
    }
    return bytes;
}

// Each test gets a directory named after the process id, created in the constructor and removed
// with everything in it by the destructor.
class CaptureTools : public ::testing::Test {
  protected:
    CaptureTools() { fs::create_directories(dir); }
    ~CaptureTools() override { fs::remove_all(dir); }

    // The temporary ofstream is destroyed at the end of the statement, so the bytes are flushed
    // and closed before the path is handed to a tool.
    std::string write(const std::string& name, const std::string& bytes) const {
        auto const path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A capture file is the encoded header followed directly by the encoded records.
    std::string capture(const std::string& name, const std::vector<Record>& records) const {
        return write(name, corvo::capture::encodeHeader(kHeader) + encoded(records));
    }
    static std::string read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    fs::path dir = fs::temp_directory_path() / ("corvo-capture-tools-" + std::to_string(getpid()));
    // A stream message of each payload form, a snapshot member and a gap.
    std::vector<Record> const records = {
        {RecordKind::streamMessage, kStart, "AAA_Corvo", R"({"last":1.5})"},
        {RecordKind::snapshotMember, kStart + kMs, "AAB_Corvo", R"({"last":7})"},
        {RecordKind::event, kStart + 2 * kMs, "disconnected", R"({"endpoint":"tcp://h:1"})"},
        {RecordKind::streamMessage, kStart + 3 * kMs, "Top20", "plain text"},
        {RecordKind::event, kStart + kSecond + 3 * kMs, "connected", R"({"endpoint":"tcp://h:1"})"},
        {RecordKind::streamMessage, kStart + 2 * kSecond, "AAA_Corvo", std::string("\xff\0bin", 5)},
    };
};

// The payload form follows the payload: an object parses as json, "plain text" falls back to text,
// and the binary payload becomes base64; times print with nine fractional digits.
TEST_F(CaptureTools, DumpPrintsEachRecordAsALineOfJson) {
    auto const run = runProgram(CORVO_CAPTURE_PATH, {"dump", capture("a.cap", records)});
    ASSERT_EQ(run.status, 0) << run.err;
    auto const lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), records.size()) << run.out;
    // The first record is compared whole, so any added or renamed field in a dump line fails here.
    EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"kind":"stream",
        "time":"2026-12-13T09:30:00.000000000Z","time_ns":1797154200000000000,
        "topic":"AAA_Corvo","payload_as":"json","payload":{"last":1.5}})"));
    EXPECT_EQ(json::parse(lines[1])["kind"], "snapshot");
    EXPECT_EQ(json::parse(lines[2])["kind"], "event");
    EXPECT_EQ(json::parse(lines[2])["topic"], "disconnected");
    EXPECT_EQ(json::parse(lines[3]), json::parse(R"({"kind":"stream",
        "time":"2026-12-13T09:30:00.003000000Z","time_ns":1797154200003000000,
        "topic":"Top20","payload_as":"text","payload":"plain text"})"));
    // base64 of ff 00 62 69 6e, by Python's base64.b64encode.
    EXPECT_EQ(json::parse(lines[5])["payload_as"], "base64");
    // The fixture builds this payload with an explicit length of 5 so the NUL stays inside it; the
    // base64 text covers all five bytes.
    EXPECT_EQ(json::parse(lines[5])["payload"], "/wBiaW4=");
    EXPECT_EQ(json::parse(lines[5])["time"], "2026-12-13T09:30:02.000000000Z");
}

TEST_F(CaptureTools, ACorruptRecordEndsTheDumpAfterTheRecordsBeforeIt) {
    // The byte offset where records[2] begins: header plus the first two encoded records. Both
    // damages below fall in that record, so readers must stop with exactly two records printed.
    std::size_t const third =
        corvo::capture::encodeHeader(kHeader).size() + encoded({records[0], records[1]}).size();
    // A flipped checksum byte, and a flipped length byte that runs over the records after it.
    std::vector<std::pair<std::size_t, std::string>> const damages = {
        {third + 20, "checksum mismatch in the record"},
        {third + 1, "a record length of 305 runs past the end of the file, over whole records"}};
    for (const auto& [at, fault] : damages) {
        std::string bytes = corvo::capture::encodeHeader(kHeader) + encoded(records);
        // Flipping the lowest bit damages one byte without changing the file's length.
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        auto const path = write("corrupt.cap", bytes);
        auto const dump = runProgram(CORVO_CAPTURE_PATH, {"dump", path});
        EXPECT_EQ(dump.status, 1);
        // Dump still prints the records before the damage, then exits 1 with the error naming the
        // offset where the bad record begins, not the damaged byte.
        EXPECT_EQ(linesOf(dump.out).size(), 2u) << dump.out;
        EXPECT_EQ(dump.err, "corvo-capture: " + path + ": corrupt capture: " + fault +
                                " at byte offset " + std::to_string(third) + "\n");
        // Stats must fail with the very same message as dump.
        auto const stats = runProgram(CORVO_CAPTURE_PATH, {"stats", path});
        EXPECT_EQ(stats.status, 1);
        EXPECT_EQ(stats.err, dump.err);
        auto const out = (dir / "cut.cap").string();
        auto const cut = runProgram(CORVO_CAPTURE_PATH, {"cut", path, out});
        EXPECT_EQ(cut.status, 1);
        // Cut must leave neither an output file nor its .partial work file when the input is
        // corrupt.
        EXPECT_FALSE(fs::exists(out)) << "no half cut";
        EXPECT_FALSE(fs::exists(out + ".partial"));
    }

    // A torn last record is left out with a note, and the rest reads as usual.
    auto const whole = corvo::capture::encodeHeader(kHeader) + encoded(records);
    // Seven bytes of an encoded record stand for a write cut short at the end of the file.
    auto const torn =
        runProgram(CORVO_CAPTURE_PATH,
                   {"dump", write("torn.cap", whole + encoded({records[0]}).substr(0, 7))});
    EXPECT_EQ(torn.status, 0);
    EXPECT_EQ(linesOf(torn.out).size(), records.size());
    // The torn part begins where the whole records end, so the note names whole.size() as its
    // offset.
    EXPECT_NE(torn.err.find("torn record at byte offset " + std::to_string(whole.size())),
              std::string::npos)
        << torn.err;
}

TEST_F(CaptureTools, StatsCountsTopicsEventsAndGaps) {
    // A gap that the library noticed at 3 s began at the connection's last sign of life.
    auto withSignOfLife = records;
    // This disconnect carries a last sign of life at 2.5 s, so its gap starts there instead of at
    // 3 s and ends at the connect at 4 s, giving 1.5 s.
    withSignOfLife.push_back({RecordKind::event, kStart + 3 * kSecond, "disconnected",
                              R"({"endpoint":"tcp://h:1","last_sign_of_life_ns":)" +
                                  std::to_string(kStart + 2500 * kMs) + "}"});
    withSignOfLife.push_back(
        {RecordKind::event, kStart + 4 * kSecond, "connected", R"({"endpoint":"tcp://h:1"})"});
    auto const run = runProgram(CORVO_CAPTURE_PATH, {"stats", capture("a.cap", withSignOfLife)});
    ASSERT_EQ(run.status, 0) << run.err;
    // The eight records hold three stream messages (two on AAA_Corvo, one on Top20) and one
    // snapshot member. The first gap runs from the disconnect at 2 ms to the connect at 1.003 s,
    // which is 1.001 s.
    EXPECT_EQ(json::parse(run.out), json::parse(R"({
        "header":{"library":"1.1.0","started_utc":"2026-12-13T09:30:00Z"},
        "records":8,
        "first":"2026-12-13T09:30:00.000000000Z","last":"2026-12-13T09:30:04.000000000Z",
        "span_seconds":4.0,
        "messages":3,"topics":2,"per_topic":{"AAA_Corvo":2,"Top20":1},
        "snapshot_members":1,"query_replies":0,
        "events":{"connected":2,"disconnected":2},
        "gaps":[{"from":"2026-12-13T09:30:00.002000000Z","to":"2026-12-13T09:30:01.003000000Z",
                 "seconds":1.001},
                {"from":"2026-12-13T09:30:02.500000000Z","to":"2026-12-13T09:30:04.000000000Z",
                 "seconds":1.5}],
        "torn_tail":false})"));
}

TEST_F(CaptureTools, CutKeepsTheRecordsOfTheRangeUnderTheOriginalHeader) {
    auto const path = capture("a.cap", records);
    auto const out = (dir / "cut.cap").string();
    // Both bounds are inclusive: the records at exactly 1 ms and exactly 1.003 s are kept, giving
    // indices 1 to 4.
    auto const run = runProgram(
        CORVO_CAPTURE_PATH, {"cut", path, out, "--from", "2026-12-13T09:30:00.001000000Z", "--to",
                             "2026-12-13T09:30:01.003000000Z"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The cut output is the original header followed by those records' bytes unchanged, so the
    // files must match byte for byte.
    EXPECT_EQ(run.out, "4 of 6 records written to " + out + "\n");
    EXPECT_EQ(read(out), corvo::capture::encodeHeader(kHeader) +
                             encoded({records.begin() + 1, records.begin() + 5}));

    // Nanoseconds work as well, and an open end runs to the end.
    auto const tail = runProgram(CORVO_CAPTURE_PATH,
                                 {"cut", path, out, "--from", std::to_string(kStart + 3 * kMs)});
    ASSERT_EQ(tail.status, 0) << tail.err;
    EXPECT_EQ(read(out), corvo::capture::encodeHeader(kHeader) +
                             encoded({records.begin() + 3, records.end()}));

    // Malformed times, unknown options, missing operands, options a command does not take, and
    // commands missing an output path.
    std::vector<std::vector<std::string>> const refusals = {
        {"cut", path, out, "--from", "yesterday"},
        {"cut", path, out, "--until", "1"},
        {"cut", path},
        {"dump"},
        {"dump", path, "--from", "1"},
        {"dump", path, "--kind", "quote"},
        {"recover", path},
        {"undo", path}};
    for (const auto& bad : refusals) {
        auto const refused = runProgram(CORVO_CAPTURE_PATH, bad);
        // Usage errors exit 2, distinct from the 1 of a corrupt capture; the argument count labels
        // a failing case.
        EXPECT_EQ(refused.status, 2) << bad.size();
        // Each refusal writes exactly two lines to stderr.
        EXPECT_EQ(linesOf(refused.err).size(), 2u) << refused.err;
    }
}

TEST_F(CaptureTools, DumpAndCutSelectByTopicPrefixAndKind) {
    auto const path = capture("a.cap", records);
    auto const out = (dir / "cut.cap").string();
    // Options combine as a conjunction: a topic is matched by prefix, and kind by the record
    // kind's dump name. The last case matches nothing, because the dis... topic belongs to an
    // event and not a snapshot.
    std::vector<std::pair<std::vector<std::string>, std::vector<Record>>> const selections = {
        {{"--topic", "AAA"}, {records[0], records[5]}},
        {{"--kind", "event"}, {records[2], records[4]}},
        {{"--kind", "stream", "--topic", "T"}, {records[3]}},
        {{"--topic", "dis", "--kind", "snapshot"}, {}},
    };
    for (const auto& [options, selected] : selections) {
        // Appends the selection's options after the command, so dump and cut see the same filter.
        auto const with = [&](std::vector<std::string> args) {
            args.insert(args.end(), options.begin(), options.end());
            return runProgram(CORVO_CAPTURE_PATH, args);
        };
        std::string dumped;
        std::string expected;
        for (const auto& line : linesOf(with({"dump", path}).out)) {
            // Joining time_ns values checks both which records came out and their order; an empty
            // selection expects an empty string.
            dumped += json::parse(line)["time_ns"].dump() + " ";
        }
        for (const auto& record : selected) {
            expected += std::to_string(record.timeNs) + " ";
        }
        EXPECT_EQ(dumped, expected) << options[1];
        ASSERT_EQ(with({"cut", path, out}).status, 0);
        // With nothing selected, the cut file must still hold the header alone.
        EXPECT_EQ(read(out), corvo::capture::encodeHeader(kHeader) + encoded(selected));
    }
}

TEST_F(CaptureTools, RecoverKeepsEveryWholeRecordAndNamesWhatItSkipped) {
    std::string const header = corvo::capture::encodeHeader(kHeader);
    // Records are appended one at a time so each start offset is known exactly; the final entry
    // marks where the last whole record ends.
    std::vector<std::size_t> starts;  // each record's offset, then the end
    std::string bytes = header;
    for (const auto& record : records) {
        starts.push_back(bytes.size());
        bytes += encoded({record});
    }
    starts.push_back(bytes.size());
    // The byte just before the third record's start is the last byte of the second record; this
    // test's comment places its checksum there.
    bytes[starts[2] - 1] ^= 1;  // the second record's checksum
    // Damages the fourth record's length, so its length no longer fits the file; recover must
    // still find the fifth record at starts[4].
    bytes[starts[3] + 2] ^= 1;  // the fourth record's length
    // Nine bytes of a record form a torn tail after the last whole record.
    bytes += encoded({records[0]}).substr(0, 9);
    auto const out = (dir / "recovered.cap").string();
    auto const run = runProgram(CORVO_CAPTURE_PATH, {"recover", write("damaged.cap", bytes), out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Formats the note for a skipped span with an inclusive last byte. For example, from 100 to
    // 150 gives "skipped bytes 100-149 (50 bytes): ".
    auto const range = [&](std::size_t from, std::size_t to) {
        return "skipped bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + " (" +
               std::to_string(to - from) + " bytes): ";
    };
    // One line per damaged span in file order, then a summary. The skipped total is the second
    // record's length plus the fourth's plus the 9 torn bytes.
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  range(starts[1], starts[2]) + "corrupt capture: checksum mismatch in the record",
                  range(starts[3], starts[4]) + "corrupt capture: a record length of 65564 runs "
                                                "past the end of the file, over whole records",
                  range(starts[6], bytes.size()) + "a torn last record",
                  "4 records written to " + out + ", " +
                      std::to_string(starts[2] - starts[1] + starts[4] - starts[3] + 9) +
                      " bytes skipped"}));
    // The four undamaged records are written back under the original header in their original
    // order.
    EXPECT_EQ(read(out), header + encoded({records[0], records[2], records[4], records[5]}));
}

// A library-style CURVE subscriber of everything, with a fresh client key pair.
struct Subscriber {
    explicit Subscriber(const std::string& endpoint) {
        // zmq_curve_keypair writes each key as 40 Z85 characters plus a terminating NUL, hence 41
        // bytes.
        char publicKey[41] = {};
        char secretKey[41] = {};
        zmq_curve_keypair(publicKey, secretKey);
        socket.set(zmq::sockopt::curve_serverkey, std::string(corvo::build::kCurveServerPublic));
        socket.set(zmq::sockopt::curve_publickey, std::string(publicKey));
        socket.set(zmq::sockopt::curve_secretkey, std::string(secretKey));
        // Linger 0 lets the socket close at once without waiting for unsent messages at the end of
        // a test.
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvtimeo, 10000);  // the deadline of every receive
        socket.set(zmq::sockopt::subscribe, "");
        socket.connect(endpoint);
    }
    // Expects a two-part message of topic and payload. A timeout or any other part count yields a
    // pair of empty strings, which then shows up as a mismatch in the test's comparison.
    std::pair<std::string, std::string> receive() {
        std::vector<zmq::message_t> parts;
        if (!zmq::recv_multipart(socket, std::back_inserter(parts)) || parts.size() != 2) {
            return {};
        }
        return {parts[0].to_string(), parts[1].to_string()};
    }
    // The context is declared before the socket so it is built first and destroyed last, as the
    // socket requires.
    zmq::context_t context;
    zmq::socket_t socket{context, zmq::socket_type::sub};
};

// The body the API answers, or why there was none.
std::string asked(int apiPort, const std::string& target, const std::string& code = "") {
    // The code, when present, is appended to the demo block after a "|" before encryption.
    try {
        return post(apiPort, target,
                    encrypt(demoBlock("demo-key", corvo::build::kClientSecret) +
                            (code.empty() ? "" : "|" + code)))
            .second;
    } catch (const std::exception& error) {
        // Turning a failed request into text keeps an exception from escaping the subscriber
        // thread, which would end the whole test program. The failure appears instead in the
        // comparison of answers.
        return std::string("no answer: ") + error.what();
    }
}

TEST_F(CaptureTools, CorvoSimReplaysTheCaptureAndAnswersWhatItPassed) {
    // At ten times the pace: the last two records come 3 s and 6 s after the others.
    std::string const zeroes("\0\xff\0", 3);
    // Only the five stream messages go out on the stream. The snapshot member and the query reply
    // are answered by the API, and the events only appear in corvo-sim's output.
    std::vector<Record> const replayed = {
        {RecordKind::streamMessage, kStart, "AAA_Corvo", R"({"seq":1})"},
        {RecordKind::snapshotMember, kStart + 10 * kMs, "AAB_Corvo", R"({"seq":10})"},
        {RecordKind::streamMessage, kStart + 20 * kMs, "Top20", R"({"top20":["AAA"]})"},
        {RecordKind::event, kStart + 30 * kMs, "connected", R"({"endpoint":"tcp://h:1"})"},
        {RecordKind::queryReply, kStart + 35 * kMs, "/getiaa|AAA", R"({"iaa":"captured"})"},
        {RecordKind::streamMessage, kStart + 40 * kMs, "AAA_Corvo", R"({"seq":2})"},
        {RecordKind::streamMessage, kStart + 50 * kMs, "ZZZ_Corvo", zeroes},
        {RecordKind::streamMessage, kStart + 30 * kSecond, "AAA_Corvo", R"({"seq":3})"},
        {RecordKind::event, kStart + 60 * kSecond, "session-stop", "{}"},
    };
    auto const path = capture("replay.cap", replayed);
    auto const portsFile = (dir / "ports").string();

    // Both vectors are filled only by the subscriber thread and read only after join, so they need
    // no lock.
    std::vector<std::pair<std::string, std::string>> received;
    std::vector<std::string> answers;
    std::thread subscriber([&] {
        std::string api, stream;
        // If eventually gives up before the ports file holds two words, the thread asks nothing
        // and the expectations fail on the short vectors.
        if (!eventually([&] { return bool(std::ifstream(portsFile) >> api >> stream); })) {
            return;
        }
        // Drops the four-character api= prefix; the stream endpoint below drops a seven-character
        // prefix from the second word.
        int const apiPort = std::stoi(api.substr(4));
        // Before the replay starts, the capture's first record.
        answers.push_back(asked(apiPort, "/getsymboldatas", "AAA"));
        Subscriber sub("tcp://127.0.0.1:" + stream.substr(7));
        // The first four stream messages come within 50 ms of capture time; the fifth comes 30 s
        // later, which is 3 s at ten times the pace.
        for (int i = 0; i < 4; ++i) {
            received.push_back(sub.receive());
        }
        // Asked between the fourth and fifth messages, so the API must already reflect seq 2 but
        // not yet seq 3.
        answers.push_back(asked(apiPort, "/getsymboldatas", "AAA"));
        answers.push_back(asked(apiPort, "/getsymboldatas_ea", "AAB"));
        answers.push_back(asked(apiPort, "/getsymboldatas", "ZZZ"));
        answers.push_back(asked(apiPort, "/gettop20datas"));
        // A query the capture answered, as it was answered; one it never saw, from the market.
        answers.push_back(asked(apiPort, "/getiaa", "AAA"));
        // AAB has no captured reply, so the answer comes from the generated market and changes
        // from run to run; only its first character is compared.
        answers.push_back(asked(apiPort, "/getiaa", "AAB").substr(0, 1));
        // Waits for the late seq 3 message, so the last answer must show it.
        received.push_back(sub.receive());
        answers.push_back(asked(apiPort, "/getsymboldatas", "AAA"));
    });
    RunOptions options;
    // Per RunOptions, SIGINT is sent once stdout holds this text, which ends corvo-sim after the
    // replay instead of leaving it to the deadline.
    options.interruptAfter = "replay ended";
    auto const run = runProgram(
        CORVO_SIM_PATH, {"--replay", path, "--speed", "10", "--ports-file", portsFile, "--quiet"},
        options);
    subscriber.join();

    using Message = std::pair<std::string, std::string>;
    EXPECT_EQ(received, (std::vector<Message>{{"AAA_Corvo", R"({"seq":1})"},
                                              {"Top20", R"({"top20":["AAA"]})"},
                                              {"AAA_Corvo", R"({"seq":2})"},
                                              {"ZZZ_Corvo", zeroes},
                                              {"AAA_Corvo", R"({"seq":3})"}}));
    // The binary ZZZ payload is placed in the answer exactly as stored, NUL and all, between the
    // braces.
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"({"AAA_Corvo":{"seq":1}})", R"({"AAA_Corvo":{"seq":2}})",
                           R"({"AAB_Corvo":{"seq":10}})", "{\"ZZZ_Corvo\":" + zeroes + "}",
                           R"({"top20":["AAA"]})", R"({"iaa":"captured"})", "{",
                           R"({"AAA_Corvo":{"seq":3}})"}));
    // The five stream messages out of nine records, matching the message count on the last line.
    EXPECT_NE(run.out.find("corvo-sim: replaying 5 of 9 records"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("instruments"), std::string::npos) << "no generated market to show";
    EXPECT_NE(run.out.find("corvo-sim: event connected {\"endpoint\":\"tcp://h:1\"}\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("corvo-sim: event session-stop {}\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("corvo-sim: replay ended after 5 stream messages"), std::string::npos)
        << run.out;
}

// The --from bound drops the connected event at 0 ms in every pass. The moved event at 150 ms is
// inside the range and comes out in each pass.
TEST_F(CaptureTools, CorvoSimLoopsTheCaptureAsFastAsItCanWhenAsked) {
    auto const path =
        capture("loop.cap", {{RecordKind::event, kStart, "connected", "{}"},
                             {RecordKind::streamMessage, kStart + 100 * kMs, "AAA_Corvo", "{}"},
                             {RecordKind::event, kStart + 150 * kMs, "moved", "{}"}});
    auto const portsFile = (dir / "ports").string();
    // The replay begins at the first subscription.
    std::thread subscriber([&] {
        std::string api, stream;
        // A subscriber has to connect and get one message or the replay never starts; receive
        // gives up after 10 s.
        if (eventually([&] { return bool(std::ifstream(portsFile) >> api >> stream); })) {
            Subscriber sub("tcp://127.0.0.1:" + stream.substr(7));
            sub.receive();
        }
    });
    RunOptions options;
    // Stops the run when the third pass starts, so passes 1 and 2 each appear exactly once; the
    // trailing space keeps a longer number such as 30 from matching.
    options.interruptAfter = "replay pass 3 ";
    options.deadline = std::chrono::seconds(20);
    auto const run =
        runProgram(CORVO_SIM_PATH,
                   {"--replay", path, "--loop", "--speed", "max", "--from",
                    std::to_string(kStart + 50 * kMs), "--ports-file", portsFile, "--quiet"},
                   options);
    subscriber.join();
    auto const lines = linesOf(run.out);
    // Counts whole output lines equal to the prefixed text, so partial matches do not count.
    auto const passed = [&](const std::string& line) {
        return std::count(lines.begin(), lines.end(), "corvo-sim: " + line);
    };
    EXPECT_EQ(passed("replay pass 1 of " + path), 1) << run.out;
    EXPECT_EQ(passed("replay pass 2 of " + path), 1) << run.out;
    EXPECT_GE(passed("event moved {}"), 2) << run.out;
    EXPECT_EQ(passed("event connected {}"), 0) << "before --from, every pass: " << run.out;
}

TEST_F(CaptureTools, CorvoSimRefusesABadCaptureWithTheReadersMessage) {
    std::string bytes = corvo::capture::encodeHeader(kHeader) + encoded(records);
    // The last byte of the file belongs to the last record, so the error names that record's
    // starting offset.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    auto const path = write("corrupt.cap", bytes);
    // The offset where the final record begins: the file length minus that record's encoded
    // length.
    std::size_t const last = bytes.size() - encoded({records.back()}).size();
    auto const corrupt = runProgram(CORVO_SIM_PATH, {"--replay", path, "--quiet"});
    EXPECT_EQ(corrupt.status, 1);
    EXPECT_EQ(corrupt.err,
              "corvo-sim: " + path +
                  ": corrupt capture: checksum mismatch in the record at byte offset " +
                  std::to_string(last) + "\n");
    auto const foreign =
        runProgram(CORVO_SIM_PATH, {"--replay", write("x.txt", "hello"), "--quiet"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("not a capture file"), std::string::npos) << foreign.err;
    // A file that is no capture at all gets a single stderr line.
    EXPECT_EQ(linesOf(foreign.err).size(), 1u) << foreign.err;
}

}  // namespace
