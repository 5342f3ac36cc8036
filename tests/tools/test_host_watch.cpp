// corvo-host's watch as a user sees it against corvo-sim: Ctrl-C, and a server that freezes
// and resumes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_fixtures.h"

namespace {

using corvo::testing::jsonLines;
using corvo::testing::ProgramRun;
using corvo::testing::readAll;
using corvo::testing::runHost;
using corvo::testing::RunOptions;
using corvo::testing::SimProcess;
using corvo::testing::Terminal;
namespace fs = std::filesystem;

using HostRun = ProgramRun;

TEST(CorvoHost, CtrlCDuringAWatchStopsTheSessionEndsTheLibraryAndExits130) {
    SimProcess sim;
    ASSERT_FALSE(sim.apiPort.empty());
    struct Case {
        std::vector<std::string> actions;
        std::string interruptAfter;
    };
    std::vector<Case> const cases = {
        // At the first update: the session streams.
        {{"subscribe", "AAA", "watch", "50", "status"}, "\"topic\""},
        // At the first health line, with nothing subscribed: the watch waits for updates that
        // never come, and still hears Ctrl-C long before it would end.
        {{"watch", "50", "status"}, "\"health\""}};
    for (const Case& c : cases) {
        Terminal const terminal("interrupt");
        fs::path const trace = terminal.base() / "trace.txt";
        RunOptions options;
        options.environment = {"CORVO_TRACE=" + trace.string()};
        options.interruptAfter = c.interruptAfter;
        options.deadline = std::chrono::seconds(20);
        std::vector<std::string> line = {"--library", terminal.library(), "--api-port",
                                         sim.apiPort};
        line.insert(line.end(), c.actions.begin(), c.actions.end());
        HostRun const run = runHost(line, options);
        EXPECT_EQ(run.status, 130) << c.interruptAfter << run.err;
        EXPECT_EQ(run.err,
                  "corvo-host: interrupted: the session is stopped and the library ended\n");
        // The watch's last line is its health; the status action after it never ran.
        auto const lines = jsonLines(run.out);
        ASSERT_FALSE(lines.empty()) << c.interruptAfter;
        EXPECT_TRUE(lines.back().contains("health")) << run.out;
        // The library's own trace shows the session stopped and its stream thread ended.
        std::string const traced = readAll(trace);
        EXPECT_NE(traced.find("] Deinitialized\n"), std::string::npos) << traced;
        EXPECT_NE(traced.find("] [Thread] ZMQ Subscriber stopped\n"), std::string::npos) << traced;
    }
}

// The server freezes once the watch has shown AAA's updates for a second: from then on its record
// ages and the watch marks it. Once the stream is noticed lost the server resumes, and the watch
// shows the gap; Ctrl-C then ends it.
TEST(CorvoHost, AWatchMarksStaleTopicsAndShowsTheGapOfAFrozenServer) {
    struct Case {
        bool terminal;
        std::string health;  // each health line holds it
        std::string lost;
        std::string gap;
    };
    std::vector<Case> const cases = {{false, "\"health\"", "\"connected\":false", "\"gaps\":1,"},
                                     {true, " msg/s", "NOT CONNECTED", "gaps 1 (recovered "}};
    for (const Case& c : cases) {
        SimProcess sim;
        ASSERT_FALSE(sim.apiPort.empty());
        std::size_t frozenAt = std::string::npos;
        std::size_t resumedAt = std::string::npos;
        RunOptions options;
        options.terminal = c.terminal;
        options.interruptAfter = c.gap;
        options.onOutput = [&](const std::string& out) {
            auto const first = out.find(c.health);
            // The first health is drawn as the watch begins, the second after a second of updates.
            if (frozenAt == std::string::npos && first != std::string::npos &&
                out.find(c.health, first + 1) != std::string::npos) {
                sim.freeze();
                frozenAt = out.size();
            } else if (frozenAt != std::string::npos && resumedAt == std::string::npos &&
                       out.find(c.lost, frozenAt) != std::string::npos) {
                sim.resume();
                resumedAt = out.size();
            }
        };
        HostRun const run = runHost({"--library", CORVO_LIBRARY_PATH, "--api-port", sim.apiPort,
                                     "--stale-after", "500", "subscribe", "AAA", "watch", "30"},
                                    options);
        ASSERT_EQ(run.status, 130) << c.terminal << run.err << run.out;
        ASSERT_NE(resumedAt, std::string::npos) << c.terminal << run.out;
        std::string const before = run.out.substr(0, frozenAt);
        std::string const frozen = run.out.substr(frozenAt, resumedAt - frozenAt);
        if (c.terminal) {
            std::regex const marked("AAA_Corvo +[0-9]+  STALE [0-9]+\\.[0-9] s  ask=");
            EXPECT_FALSE(std::regex_search(before, marked)) << before;
            EXPECT_TRUE(std::regex_search(frozen, marked)) << frozen;
            EXPECT_TRUE(std::regex_search(run.out.substr(resumedAt),
                                          std::regex("gaps 1 \\(recovered [0-9]+, failed 0\\)")))
                << run.out;
            continue;
        }
        std::vector<nlohmann::json> health;
        for (const auto& line : jsonLines(before)) {
            if (line.contains("health")) {
                health.push_back(line["health"]);
            }
        }
        // Updating while the server ran: shown, not stale.
        ASSERT_EQ(health.size(), 2u) << before;
        EXPECT_EQ(health.back()["stale"], nlohmann::json::object()) << before;
        auto const lost = jsonLines(frozen.substr(frozen.rfind('\n', frozen.size() - 2) + 1));
        ASSERT_EQ(lost.size(), 1u) << frozen;
        EXPECT_GE(lost[0]["health"]["stale"]["AAA_Corvo"].get<long>(), 500) << frozen;
        auto const last = jsonLines(run.out).back()["health"];
        EXPECT_EQ(last["gaps"], 1) << run.out;
        EXPECT_GT(last["last_gap_ms"].get<long>(), 0) << run.out;
    }
}

}  // namespace
