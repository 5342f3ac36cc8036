// Recording a session's stream and replaying it: a capture holds every message the stream
// delivered, byte for byte and in order, with the snapshot members and the connection's events;
// corvo-sim replays it into a second session, whose reads give the same records; a failed
// write ends the capture with its reason, the file holding whole records alone, and the session
// goes on. Its own process, with a session of its own (test_capture_writers.cpp shares it).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/capture_reader.h"
#include "exports/c_exports.h"

namespace {

using namespace corvo::testing;
using namespace std::chrono_literals;
using corvo::capture::RecordKind;
namespace fs = std::filesystem;

struct Message {
    std::string topic;
    std::string payload;
    bool operator==(const Message& other) const {
        return topic == other.topic && payload == other.payload;
    }
};

// What the first session's stream delivers: zero bytes, bytes that are not UTF-8, a 4 MiB
// payload and a ranking before the publisher restarts, one more record after it.
std::vector<Message> const kBeforeRestart = {
    {"Z_Corvo", std::string("{\"z\":\"a\0b\"}", 11)},
    {"N_Corvo", "{\"n\":\"\xe9\xff\"}"},
    {"B_Corvo", "{\"big\":\"" + std::string(4 << 20, 'b') + "\"}"},
    {"Top20", "{\"top20\":\"captured\"}"},
};
Message const kAfterRestart = {"A_Corvo", "{\"after\":1}"};

nlohmann::json freshness() {
    HandedOut json;
    EXPECT_EQ(c().corvo_freshness(&json.text, &json.length), CORVO_OK);
    return nlohmann::json::parse(json.str());
}

// A program (corvo-sim) as its own process, its output in `log`, interrupted when the test is
// done with it.
class ReplayServer {
  public:
    ReplayServer(const std::string& program, const std::vector<std::string>& arguments,
                 const fs::path& log) {
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ReplayServer() {
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

  private:
    pid_t pid_ = 0;
};

class Capture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fs::create_directories(directory());
        ASSERT_EQ(startSession(), CORVO_OK);
    }
    static void TearDownTestSuite() {
        c().corvo_stop();
        fs::remove_all(directory());
    }
    static fs::path directory() {
        return fs::temp_directory_path() / ("corvo-capture-" + std::to_string(::getpid()));
    }

    static std::string record(const char* code) {
        HandedOut text;
        return c().corvo_symbol_record(code, &text.text, &text.length) == CORVO_OK ? text.str()
                                                                                   : "";
    }
    static std::string member(const Message& message) {
        return "{\"" + message.topic + "\":" + message.payload + "}";
    }

    static std::vector<corvo::capture::Record> readCapture(const fs::path& path) {
        corvo::capture::CaptureReader reader(path.string());
        std::vector<corvo::capture::Record> records;
        while (auto next = reader.next()) {
            records.push_back(std::move(*next));
        }
        EXPECT_FALSE(reader.endedTorn());
        return records;
    }

    // Captures into `path` a session fed the known messages, a publisher restart between them.
    static void recordKnownSession(const fs::path& path) {
        c().corvo_stop();  // a session of its own, on this suite's server
        ASSERT_EQ(startSession(), CORVO_OK);
        HandedOut snapshot;
        // The catch-all first: it would empty the list of instruments subscribed by code.
        ASSERT_EQ(c().corvo_subscribe("", &snapshot.text, nullptr), CORVO_OK);
        // In force before the capture starts: a marker, published anew until its latest value
        // is filed, so that none is still on its way.
        static int marker = 0;
        bool filtered = false;
        for (int attempt = 0; attempt < 50 && !filtered; ++attempt) {
            std::string const value = std::to_string(++marker);
            services().publisher.publish("M_Corvo", value);
            filtered =
                eventually([&] { return record("M") == "{\"M_Corvo\":" + value + "}"; }, 200ms);
        }
        ASSERT_TRUE(filtered);
        ASSERT_EQ(c().corvo_capture(path.c_str()), CORVO_OK);
        HandedOut members;
        ASSERT_EQ(c().corvo_subscribe("CA", &members.text, nullptr), CORVO_OK);
        services().answer("/getiaa", Reply::text(R"({"iaa":"CA"})"));
        HandedOut answered;
        ASSERT_EQ(c().corvo_query(CORVO_QUERY_IAA, "CA", &answered.text, nullptr), CORVO_OK);
        services().reset();
        auto const messages = status()["messages"].get<int>();
        for (auto const& message : kBeforeRestart) {
            services().publisher.publish(message.topic, message.payload);
        }
        // Counted in this session, which earlier tests' records outlive.
        ASSERT_TRUE(eventually([&] { return status()["messages"] == messages + 4; }));
        auto const gaps = status()["gaps"].get<int>();
        auto const recovered = status()["recovered"].get<int>();
        services().publisher.restart();
        ASSERT_TRUE(eventually([&] { return status()["gaps"] == gaps + 1; }));
        // The restart forgot the filters it had seen: this waits for the session's own.
        ASSERT_TRUE(services().publisher.waitForSubscription("", 5s));
        services().publisher.publish(kAfterRestart.topic, kAfterRestart.payload);
        ASSERT_TRUE(eventually([&] { return status()["messages"] == messages + 5; }));
        ASSERT_TRUE(eventually([&] { return status()["recovered"] == recovered + 1; }))
            << "CA after the gap";
        ASSERT_EQ(c().corvo_capture(nullptr), CORVO_OK);
    }
};

TEST_F(Capture, ASessionIsCapturedWholeByteForByteAndInOrder) {
    auto const path = directory() / "session.cap";
    ASSERT_NO_FATAL_FAILURE(recordKnownSession(path));
    auto const records = readCapture(path);
    std::vector<Message> streamed;
    std::vector<std::string> others;
    for (auto const& captured : records) {
        if (captured.kind == RecordKind::streamMessage) {
            streamed.push_back({captured.topic, captured.payload});
        } else {
            auto details = nlohmann::json::parse(captured.payload);
            // A disconnect carries the lost connection's last sign of life, before it.
            if (captured.topic == "disconnected") {
                EXPECT_LE(details["last_sign_of_life_ns"].get<std::int64_t>(), captured.timeNs);
                details.erase("last_sign_of_life_ns");
            }
            others.push_back(std::to_string(static_cast<int>(captured.kind)) + " " +
                             captured.topic + " " + details.dump());
        }
    }
    auto expected = kBeforeRestart;
    expected.push_back(kAfterRestart);
    EXPECT_EQ(streamed, expected);
    std::string const endpoint = services().publisher.endpoint();
    EXPECT_EQ(others, (std::vector<std::string>{
                          "2 CA_Corvo {\"snapshot\":\"CA\"}",
                          "4 /getiaa|CA {\"iaa\":\"CA\"}",
                          "3 disconnected {\"endpoint\":\"" + endpoint + "\"}",
                          "3 connected {\"endpoint\":\"" + endpoint + "\"}",
                          "2 CA_Corvo {\"snapshot\":\"CA\"}",
                      }));
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_LE(records[i - 1].timeNs, records[i].timeNs) << "in order of arrival";
    }
    auto const report = status()["capture"];
    EXPECT_EQ(report["path"], path.string());
    EXPECT_FALSE(report["active"]);
    EXPECT_EQ(report["records"], records.size());
    EXPECT_EQ(report["bytes"], fs::file_size(path));
    EXPECT_TRUE(report["error"].is_null());
    EXPECT_EQ(freshness()["CA_Corvo"]["source"], "snapshot") << "filed after the gap";
}

TEST_F(Capture, ACaptureReplaysThroughCorvoSimIntoASecondSession) {
#ifndef CORVO_SIM_PATH
    GTEST_SKIP() << "built without the tools";
#else
    auto const path = directory() / "replayed.cap";
    ASSERT_NO_FATAL_FAILURE(recordKnownSession(path));
    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
    auto const ports = directory() / "ports";
    auto const log = directory() / "replay.log";
    ReplayServer const server(
        CORVO_SIM_PATH,
        {"--replay", path.string(), "--speed", "max", "--ports-file", ports.string(), "--quiet"},
        log);
    int apiPort = 0;
    ASSERT_TRUE(eventually([&] {
        std::string api;
        if (!(std::ifstream(ports) >> api) || api.rfind("api=", 0) != 0) {
            return false;
        }
        apiPort = std::stoi(api.substr(4));
        return true;
    }));
    ASSERT_EQ(c().corvo_start("demo-key", 1001, "127.0.0.1", apiPort), CORVO_OK) << lastError();
    HandedOut snapshot;
    ASSERT_EQ(c().corvo_subscribe("", &snapshot.text, nullptr), CORVO_OK);
    // Counted per session: the last message of the replay has arrived in this one.
    ASSERT_TRUE(eventually([] { return freshness()["A_Corvo"]["updates"] == 1; }))
        << std::ifstream(log).rdbuf();
    std::vector<char> buffer(CORVO_REFRESH_CAPACITY);
    ASSERT_EQ(c().corvo_refresh(buffer.data(), buffer.size(), nullptr), CORVO_OK);
    EXPECT_EQ(buffer.data(), "{\"N_Corvo\":" + kBeforeRestart[1].payload +
                                 ",\"A_Corvo\":" + kAfterRestart.payload + "}");
    for (auto const& [code, message] :
         {std::pair{"Z", kBeforeRestart[0]}, std::pair{"B", kBeforeRestart[2]}}) {
        EXPECT_EQ(record(code), member(message)) << "read alone: no refresh serves it";
        EXPECT_EQ(freshness()[message.topic]["updates"], 1) << "replayed";
    }
    std::string replayed;
    EXPECT_TRUE(eventually([&] {
        std::getline(std::ifstream(log), replayed, '\0');
        return replayed.find("replay ended after 5 stream messages") != std::string::npos;
    })) << replayed;
    HandedOut top20;
    ASSERT_EQ(c().corvo_top20(&top20.text, &top20.length), CORVO_OK);
    EXPECT_EQ(top20.str(), kBeforeRestart[3].payload);
    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
#endif
}

TEST_F(Capture, AFailedWriteEndsTheCaptureWithItsReasonAndTheSessionGoesOn) {
    c().corvo_stop();  // a session of this suite's own server, whatever came before
    ASSERT_EQ(startSession(), CORVO_OK);
    HandedOut snapshot;
    ASSERT_EQ(c().corvo_subscribe("", &snapshot.text, nullptr), CORVO_OK);
    auto const path = directory() / "full.cap";
    ASSERT_EQ(c().corvo_capture(path.c_str()), CORVO_OK);
    // The file may grow by one record (35 bytes) and a part of the next: as a full disk, a write
    // fails midway through a record.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = fs::file_size(path) + 45;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Published until the capture ends: the first may reach the feed before the filter does.
    bool const ended = eventually([] {
        services().publisher.publish("F_Corvo", "{\"f\":1}");
        return !status()["capture"]["error"].is_null();
    });
    ::setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_TRUE(ended);
    auto const report = status()["capture"];
    EXPECT_FALSE(report["active"]);
    EXPECT_NE(report["error"].get<std::string>().find("write"), std::string::npos) << report;
    // The part of a record is cut off again: the report counts what the file holds.
    EXPECT_EQ(report["records"], 1);
    EXPECT_EQ(report["records"], readCapture(path).size());
    EXPECT_EQ(report["bytes"], fs::file_size(path));

    services().publisher.publish("F_Corvo", "{\"f\":2}");
    EXPECT_TRUE(eventually([] { return record("F") == "{\"F_Corvo\":{\"f\":2}}"; }))
        << "the session goes on";
    EXPECT_EQ(status()["state"], "running");
}

}  // namespace

namespace {

TEST_F(Capture, TheEnvironmentCapturesEverySessionFromItsStartToItsStop) {
    auto const path = directory() / "environment.cap";
    ::setenv("CORVO_CAPTURE", path.c_str(), 1);
    c().corvo_stop();
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(startSession(), CORVO_OK);
        EXPECT_EQ(status()["capture"]["path"], path.string());
        EXPECT_TRUE(status()["capture"]["active"]);
        ASSERT_EQ(c().corvo_stop(), CORVO_OK);
        EXPECT_FALSE(status()["capture"]["active"]) << "the stop ends it";
    }
    ::unsetenv("CORVO_CAPTURE");
    std::vector<std::string> events;
    for (auto const& captured : readCapture(path)) {
        if (captured.kind == RecordKind::event) {
            events.push_back(captured.topic);
        }
    }
    // One file, appended to: each session from its start to its stop.
    EXPECT_EQ(events, (std::vector<std::string>{"session-start", "connected", "session-stop",
                                                "session-start", "connected", "session-stop"}));

    // Started while no session runs, a capture covers the next one.
    auto const before = directory() / "before-start.cap";
    ASSERT_EQ(c().corvo_capture(before.c_str()), CORVO_OK);
    ASSERT_EQ(startSession(), CORVO_OK);
    ASSERT_EQ(c().corvo_stop(), CORVO_OK);
    EXPECT_EQ(readCapture(before).front().topic, "session-start");
    EXPECT_EQ(readCapture(before).back().topic, "session-stop");
}

}  // namespace
