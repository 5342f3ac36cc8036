// corvo-host as a user runs it: the help text, command-line and load errors, the diagnostics
// against the real built library, and a whole session against corvo-sim.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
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

// The trace's stamp for `now`, made with the C library's own UTC conversion.
std::string utcStamp(std::chrono::system_clock::time_point now) {
    // Stamps are truncated to whole milliseconds. For example, 1797154200123 ms splits into
    // 1797154200 seconds for gmtime_r and the suffix ".123Z".
    auto const millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t const seconds = millis / 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    // strftime returns the number of characters it wrote, so snprintf appends the milliseconds
    // right after them within the 40 bytes.
    std::size_t const length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis % 1000));
    return text;
}

TEST(CorvoHost, HelpListsEveryOptionAndAction) {
    HostRun const run = runHost({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Only presence is checked, so the help text's order and wording around these words can change
    // freely.
    for (const char* word : {"--library",
                             "--family",
                             "--key",
                             "--login",
                             "--server",
                             "--api-port",
                             "--stale-after MS",
                             "--help",
                             "subscribe LIST",
                             "unsubscribe CODE",
                             "watch [SECONDS]",
                             "refresh",
                             "symbol CODE",
                             "top20",
                             "query NAME",
                             "fundamental CODE",
                             "fundamental-all",
                             "iaa CODE",
                             "iaa-all",
                             "key-stats",
                             "volume CODE",
                             "feedback MESSAGE",
                             "files [SET]",
                             "speed",
                             "test",
                             "stop",
                             "status",
                             "freshness",
                             "--family c|cs|ea",
                             "default c",
                             "CORVO_TRACE=stderr"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

TEST(CorvoHost, AMissingLibraryExitsOneNamingThePath) {
    HostRun const run =
        runHost({"--library", "/nonexistent/Libraries/libCorvoStreaming_DLL.so", "test"});
    // A load failure exits 1 with nothing on stdout, and names the path on stderr.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("library not found: /nonexistent/Libraries/libCorvoStreaming_DLL.so"),
              std::string::npos)
        << run.err;
}

TEST(CorvoHost, AFileThatIsNoLibraryExitsOne) {
    auto const path = std::filesystem::temp_directory_path() /
                      ("corvo-host-not-a-library-" + std::to_string(::getpid()) + ".so");
    // A text file with a .so name exercises the loader's refusal rather than a missing file.
    std::ofstream(path) << "not a shared object\n";
    HostRun const run = runHost({"--library", path.string(), "test"});
    // Removed before the expectations run, so a failed check does not leave the file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot load library " + path.string()), std::string::npos) << run.err;
}

TEST(CorvoHost, SpeedAndTestRunAgainstTheRealLibraryInEveryFamily) {
    for (const char* family : {"c", "cs", "ea"}) {
        // speed and test each print one JSON line; the speed figures vary between runs, so only
        // their types are checked.
        HostRun const run =
            runHost({"--library", CORVO_LIBRARY_PATH, "--family", family, "speed", "test"});
        EXPECT_EQ(run.status, 0) << family << ": " << run.err;
        auto const lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_TRUE(lines[0]["speed"]["milliseconds"].is_number_unsigned()) << run.out;
        EXPECT_TRUE(lines[0]["speed"]["integer_sum"].is_number_unsigned()) << run.out;
        EXPECT_EQ(lines[1], nlohmann::json({{"test", 6}})) << run.out;
    }
}

TEST(CorvoHost, WithoutActionsTheLibraryIsLoadedAndItsExportsFound) {
    HostRun const run = runHost({"--library", CORVO_LIBRARY_PATH});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, nlohmann::json({{"loaded", CORVO_LIBRARY_PATH}}).dump() + "\n");
    // CORVO_LIBRARY stands in for a missing --library.
    RunOptions options;
    // With no --library on the command line, the same path taken from the environment must give
    // identical output.
    options.environment = {std::string("CORVO_LIBRARY=") + CORVO_LIBRARY_PATH};
    HostRun const fromEnvironment = runHost({}, options);
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.out, run.out);
}

TEST(CorvoHost, FilesChecksTheLibrariesLayoutBeforeAnySessionStarts) {
    enum class Layout { buildTree, noFiles, filesIsAFile };
    struct Case {
        Layout layout;
        std::string fragment;
    };
    // buildTree loads the library straight from the build output, which sits in no Libraries
    // folder. noFiles appears twice so each of its two fragments is checked.
    std::vector<Case> const cases = {
        {Layout::buildTree, "must sit in a directory named Libraries with a directory Files"},
        {Layout::noFiles, "Files, beside the library's directory"},
        {Layout::noFiles, "it does not exist: create it (mkdir "},
        {Layout::filesIsAFile, "it is not a directory"}};
    for (const Case& c : cases) {
        // The Terminal is rebuilt for each case: its constructor clears any leftover folder, and
        // its destructor removes it before the next case.
        Terminal const terminal("layout", c.layout != Layout::noFiles);
        if (c.layout == Layout::filesIsAFile) {
            fs::remove(terminal.base() / "Files");
            std::ofstream(terminal.base() / "Files") << "not a directory\n";
        }
        std::string const library =
            c.layout == Layout::buildTree ? CORVO_LIBRARY_PATH : terminal.library();
        // Nothing listens on port 1: a session started before the check would fail first.
        HostRun const run =
            runHost({"--library", library, "--api-port", "1", "subscribe", "AAA", "files"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
        // No corvo_start in stderr shows the layout was rejected before any session was attempted.
        EXPECT_EQ(run.err.find("corvo_start"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(CorvoHost, FamilyCSubscribesWatchesQueriesAndReportsStatusAgainstCorvoSim) {
    SimProcess sim;
    ASSERT_FALSE(sim.apiPort.empty());
    // Family c is the default, so no --family.
    HostRun const run =
        runHost({"--library", CORVO_LIBRARY_PATH, "--api-port", sim.apiPort, "subscribe", "AAA,AAB",
                 "watch", "1.5", "query", "fundamental", "AAA", "status", "freshness"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The first line answers subscribe. The watch lines follow, then the query, status and
    // freshness lines as the last three.
    auto const lines = jsonLines(run.out);
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines.front()["AAA_Corvo"]["symbol"], "AAA") << run.out;
    std::size_t updates = 0;
    nlohmann::json lastHealth;
    // Walks only the watch lines: it skips the first line and stops before the last three. Each
    // line is either a topic update or a health report.
    for (std::size_t i = 1; i + 3 < lines.size(); ++i) {
        if (lines[i].contains("topic")) {
            EXPECT_TRUE(lines[i]["topic"] == "AAA_Corvo" || lines[i]["topic"] == "AAB_Corvo");
            EXPECT_TRUE(lines[i]["record"].contains("last")) << lines[i];
            ++updates;
        } else {
            lastHealth = lines[i]["health"];
        }
    }
    EXPECT_GT(updates, 0u) << run.out;
    EXPECT_EQ(lastHealth["connected"], true) << run.out;
    EXPECT_GT(lastHealth["messages"].get<long>(), 0) << run.out;
    double const rate = lastHealth["messages_per_second"].get<double>();
    EXPECT_GT(rate, 0.0) << run.out;
    // A rate rounded to tenths becomes a whole number when multiplied by ten; for example, 12.3
    // gives 123.
    EXPECT_NEAR(rate * 10.0, std::round(rate * 10.0), 1e-6) << "rounded to tenths: " << rate;
    EXPECT_EQ(lines[lines.size() - 3]["Symbol"], "AAA") << run.out;
    EXPECT_TRUE(lines[lines.size() - 3].contains("eps")) << run.out;
    auto const& status = lines[lines.size() - 2];
    EXPECT_EQ(status["state"], "running") << run.out;
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["subscriptions"], 2);
    // Status comes after the last health line, so its message count cannot be lower.
    EXPECT_GE(status["messages"].get<long>(), lastHealth["messages"].get<long>());
    // An unbroken stream: no gap, nothing to repair.
    EXPECT_EQ(status["gaps"], 0) << run.out;
    EXPECT_TRUE(status["last_gap_ms"].is_null()) << run.out;
    EXPECT_EQ(status["recovered"], 0) << run.out;
    EXPECT_EQ(status["recovery_failures"], 0) << run.out;
    auto const& freshness = lines.back();
    for (const char* topic : {"AAA_Corvo", "AAB_Corvo"}) {
        EXPECT_EQ(freshness[topic]["source"], "stream") << run.out;
        EXPECT_GT(freshness[topic]["updates"].get<long>(), 0) << run.out;
        EXPECT_GE(freshness[topic]["age_ms"].get<long>(), 0) << run.out;
    }

    // A failed call names the action and instrument, its result and the library's reason, not
    // the trace hint.
    HostRun const unknown =
        runHost({"--library", CORVO_LIBRARY_PATH, "--api-port", sim.apiPort, "symbol", "ZZZ"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("symbol ZZZ: corvo_symbol_record failed: not found"),
              std::string::npos)
        << unknown.err;
    HostRun const refused =
        runHost({"--library", CORVO_LIBRARY_PATH, "--api-port", "1", "subscribe", "AAA"});
    EXPECT_EQ(refused.status, 1);
    // The reason in parentheses must not be empty; what it says depends on the system's connection
    // error.
    EXPECT_TRUE(
        std::regex_search(refused.err, std::regex("corvo_start failed: start failed \\(.+\\)")))
        << refused.err;
    EXPECT_EQ(refused.err.find("CORVO_TRACE"), std::string::npos) << refused.err;
}

TEST(CorvoHost, EveryQueryAnswersAlikeInEveryFamily) {
    SimProcess sim;
    ASSERT_FALSE(sim.apiPort.empty());
    std::vector<std::string> answers;
    for (const char* family : {"c", "cs", "ea"}) {
        std::vector<std::string> line{"--library", CORVO_LIBRARY_PATH, "--family", family};
        line.insert(line.end(), {"--api-port", sim.apiPort});
        for (const char* query : {"fundamental AAA", "fundamental-all", "iaa AAA", "iaa-all",
                                  "key-stats", "volume AAA"}) {
            // Splits each query text into words, so "fundamental AAA" becomes two separate
            // arguments after "query".
            std::istringstream words(std::string("query ") + query);
            line.insert(line.end(), std::istream_iterator<std::string>(words), {});
        }
        HostRun const run = runHost(line);
        ASSERT_EQ(run.status, 0) << family << ": " << run.err;
        // corvo-sim's statistics and volumes move, so each answer is known by its shape: the
        // member names of the object, or of an array's first element.
        std::string shapes;
        for (const auto& line : jsonLines(run.out)) {
            // An empty array has no first element, so it is described by its own members, which
            // are none.
            auto const& object = line.is_array() && !line.empty() ? line.front() : line;
            shapes += line.is_array() ? "[" : "{";
            for (const auto& member : object.items()) {
                shapes += member.key() + " ";
            }
            shapes += "\n";
        }
        answers.push_back(shapes);
    }
    // Six newlines mean all six queries answered with one line each.
    EXPECT_EQ(std::count(answers[0].begin(), answers[0].end(), '\n'), 6) << answers[0];
    EXPECT_EQ(answers[1], answers[0]) << "cs";
    EXPECT_EQ(answers[2], answers[0]) << "ea";
}

TEST(CorvoHost, UnknownActionsAndBadOptionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> line;
        std::string fragment;  // what the error line must say
    };
    std::vector<Case> const cases = {
        {{"--library", CORVO_LIBRARY_PATH, "frobnicate"}, "unknown action \"frobnicate\""},
        {{"--library", CORVO_LIBRARY_PATH, "--family", "xx", "test"}, "--family wants c, cs or ea"},
        {{"--library", CORVO_LIBRARY_PATH, "status", "now"}, "unknown action \"now\""},
        {{"--library", CORVO_LIBRARY_PATH, "--login", "many", "test"}, "--login wants"},
        {{"--library", CORVO_LIBRARY_PATH, "--api-port", "70000", "test"}, "--api-port wants"},
        {{"--library", CORVO_LIBRARY_PATH, "--colour", "test"}, "unknown option --colour"},
        {{"--library", CORVO_LIBRARY_PATH, "watch", "-1"}, "watch wants a positive number"},
        {{"--library", CORVO_LIBRARY_PATH, "watch", "status"},
         "watch without SECONDS runs until Ctrl-C, so \"status\" after it would never run"},
        {{"--library", CORVO_LIBRARY_PATH, "--stale-after", "0", "test"},
         "--stale-after wants a positive number of milliseconds"},
        {{"--library", CORVO_LIBRARY_PATH, "query", "nonsense"},
         "unknown query \"nonsense\"; the queries are fundamental CODE, fundamental-all, iaa "
         "CODE, iaa-all, key-stats, volume CODE, feedback MESSAGE"},
        {{"--library", CORVO_LIBRARY_PATH, "subscribe"}, "subscribe needs a value"},
        {{"test"}, "--library PATH is required"}};
    RunOptions options;
    // An empty CORVO_LIBRARY keeps the final case from taking a library path from the environment.
    options.environment = {"CORVO_LIBRARY="};  // whatever the suite's environment holds
    for (const Case& c : cases) {
        HostRun const run = runHost(c.line, options);
        EXPECT_EQ(run.status, 2) << c.line.back();
        EXPECT_EQ(run.out, "");
        // rfind at position 0 checks that stderr begins with the prefixed fragment.
        EXPECT_EQ(run.err.rfind("corvo-host: " + c.fragment, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: corvo-host [--library PATH]"), std::string::npos) << run.err;
    }
}

TEST(CorvoHost, PipedOutputIsJsonLinesThroughoutTheFilesSummaryIncluded) {
    SimProcess sim;
    ASSERT_FALSE(sim.apiPort.empty());
    Terminal const terminal("piped");
    HostRun const run =
        runHost({"--library", terminal.library(), "--api-port", sim.apiPort, "subscribe", "AAA",
                 "unsubscribe", "AAA", "query", "feedback", "hello", "files", "speed", "test"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto const lines = jsonLines(run.out);
    // Eight lines: subscribe, unsubscribe, feedback, three files summaries, speed and test.
    ASSERT_EQ(lines.size(), 8u) << run.out;
    for (const auto& line : lines) {
        EXPECT_FALSE(line.is_discarded()) << run.out;
    }
    EXPECT_EQ(lines[1], nlohmann::json({{"unsubscribed", "AAA"}}));
    EXPECT_EQ(lines[2], nlohmann::json({{"feedback", "sent"}}));
    const char* const sets[] = {"fundamental", "iaa", "volume"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto const& files = lines[3 + i]["files"];
        EXPECT_EQ(files["set"], sets[i]) << run.out;
        // Each set's directory is made under the Terminal's Files folder, which sits beside the
        // library's Libraries folder.
        EXPECT_EQ(files["directory"], (terminal.base() / "Files" / sets[i]).string());
        EXPECT_EQ(files["written"], 30) << "one file per instrument of corvo-sim";
        EXPECT_EQ(files["names"].size(), 30u);
    }
    EXPECT_EQ(lines[7], nlohmann::json({{"test", 6}}));
}

TEST(CorvoHost, TraceLinesCarryAUtcIsoStampAndTheThreadId) {
    Terminal const terminal("trace");
    fs::path const trace = terminal.base() / "trace.txt";
    RunOptions options;
    options.environment = {"CORVO_TRACE=" + trace.string()};
    // Fixed-width ISO stamps sort as text in time order, so the string comparisons below bound
    // each trace stamp between these two.
    std::string const before = utcStamp(std::chrono::system_clock::now());
    HostRun const run = runHost({"--library", terminal.library(), "test"}, options);
    std::string const after = utcStamp(std::chrono::system_clock::now());
    ASSERT_EQ(run.status, 0) << run.err;
    std::regex const shape(
        "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z) \\[([0-9]+)\\] (.*)");
    std::vector<std::string> texts;
    // The trace file lives in the Terminal's folder and is removed along with it.
    std::istringstream lines(readAll(trace));
    for (std::string line; std::getline(lines, line);) {
        std::smatch parts;
        // The groups are the stamp, the thread id and the library's own text, in that order.
        ASSERT_TRUE(std::regex_match(line, parts, shape)) << line;
        EXPECT_LE(before, parts[1].str()) << line;
        EXPECT_GE(after, parts[1].str()) << line;
        texts.push_back(parts[3]);
    }
    // The library's own texts, unchanged behind the stamp and the thread id.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Started DLL(DLL_PROCESS_ATTACH)"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "fnTest"), texts.end());
}

}  // namespace
