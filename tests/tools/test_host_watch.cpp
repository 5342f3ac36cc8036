// corvo-host's watch as a user sees it against corvo-sim: Ctrl-C, quiet instruments, and a server
// that freezes and resumes.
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
        // Without a number it watches until Ctrl-C.
        {{"subscribe", "AAA", "watch"}, "\"topic\""},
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
        std::string shown;  // each health line, or drawing of AAA's record, holds it
        std::string lost;
        std::string gap;
    };
    std::vector<Case> const cases = {{false, "\"health\"", "\"connected\":false", "\"gaps\":1,"},
                                     {true, "  ask=", "NOT CONNECTED", "gaps 1 (recovered "}};
    for (const Case& c : cases) {
        SimProcess sim;
        ASSERT_FALSE(sim.apiPort.empty());
        std::size_t frozenAt = std::string::npos;
        std::size_t resumedAt = std::string::npos;
        RunOptions options;
        options.terminal = c.terminal;
        options.interruptAfter = c.gap;
        options.onOutput = [&](const std::string& out) {
            auto const first = out.find(c.shown);
            // Piped, the first health is written as the watch begins, the second after a second of
            // updates; in a terminal, AAA's record is drawn twice once it has updates.
            if (frozenAt == std::string::npos && first != std::string::npos &&
                out.find(c.shown, first + 1) != std::string::npos) {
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
            std::regex const marked("AAA_Corvo +[0-9]+  STALE [0-9]+\\.[0-9] s +ask=");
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

// Against a server that sends a Top20 ranking every 2.5 s and next to no quotes, the piped health
// tells the quiet instruments from the flowing ranking: AAA, whose snapshot record ages, and an
// unknown code, which has no record at all, are stale. The rate, over the last seconds, never
// reads 0 between two rankings once one arrived.
TEST(CorvoHost, AWatchCountsQuietInstrumentsStaleWhileTheRankingFlows) {
    SimProcess sim({"--rate", "0.001", "--top20-interval-ms", "2500"});
    ASSERT_FALSE(sim.apiPort.empty());
    HostRun const run = runHost({"--library", CORVO_LIBRARY_PATH, "--api-port", sim.apiPort,
                                 "--stale-after", "300", "subscribe", "AAA,zzz", "watch", "6.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::json> health;
    for (const auto& line : jsonLines(run.out)) {
        if (line.contains("health")) {
            health.push_back(line["health"]);
        }
    }
    ASSERT_GE(health.size(), 7u) << run.out;
    // From 4 s on each line's window holds a ranking; of three one-second counts in a row, one
    // never does.
    for (std::size_t i = 4; i < health.size(); ++i) {
        EXPECT_GT(health[i]["messages_per_second"].get<double>(), 0.0) << i << run.out;
    }
    auto last = health.back();  // a copy: a member missing reads as null
    EXPECT_EQ(last["stale_count"], 2) << run.out;
    EXPECT_GE(last["stale"].value("AAA_Corvo", 0), 6000) << run.out;
    EXPECT_TRUE(last["stale"].contains("zzz") && last["stale"]["zzz"].is_null()) << run.out;
    EXPECT_GT(last["last_record_age_ms"], last["top20_age_ms"]) << run.out;
}

// In a terminal the stale rows come first: the unknown code, stale without a record, above AAA.
TEST(CorvoHost, AWatchDrawsStaleRowsFirst) {
    SimProcess sim;
    ASSERT_FALSE(sim.apiPort.empty());
    RunOptions options;
    options.terminal = true;
    HostRun const run = runHost({"--library", CORVO_LIBRARY_PATH, "--api-port", sim.apiPort,
                                 "subscribe", "AAA,zzz", "watch", "1"},
                                options);
    ASSERT_EQ(run.status, 0) << run.err;
    // Each line of a drawing is cleared before it is drawn.
    std::string const last = run.out.substr(run.out.rfind("\x1b[2Kstream ") + 1);
    EXPECT_NE(last.find("  stale 1 of 2"), std::string::npos) << last;
    EXPECT_LT(last.find("\x1b[2Kzzz "), last.find("\x1b[2KAAA_Corvo ")) << last;
}

}  // namespace
