// The reference server against the library, end to end, so the demo can never silently rot:
// corvo-sim runs as its own process and the library is loaded the way a host loads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api_post.h"
#include "child_process.h"
#include "common/eventually.h"
#include "corvo/build_constants.h"
#include "exports/loaded_library.h"
#include "exports/scripted_api.h"
#include "peer/wire_protocol.h"

// The test's own environment, passed to posix_spawn so corvo-sim inherits it.
extern char** environ;

namespace {

using namespace corvo::testing;
namespace fs = std::filesystem;

// corvo-sim as a child process, stopped with SIGTERM at the end.
class SimProcess {
  public:
    // The ports file is named after this test process's pid. It is removed first so that a file
    // left by an earlier run cannot be read as this run's ports.
    SimProcess() {
        portsFile_ = fs::temp_directory_path() / ("corvo-sim-ports-" + std::to_string(::getpid()));
        fs::remove(portsFile_);
        // corvo-sim is started with 30 instruments, 500 messages per second and a Top20 ranking
        // every 200 ms. The session test below waits for each of these.
        std::vector<std::string> args{
            CORVO_SIM_PATH, "--ports-file", portsFile_.string(), "--instruments",       "30",
            "--rate",       "500",          "--quiet",           "--top20-interval-ms", "200"};
        // The argv pointers point into the strings in args, so args must outlive the spawn call.
        // The array ends with nullptr, as posix_spawn requires.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, CORVO_SIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
            // If the spawn fails, pid_ stays 0 and both ports stay 0. Every test then stops at its
            // ASSERT_GT on apiPort, and the destructor sends no signal.
            pid_ = 0;
            return;
        }
        // The result of eventually is not checked here. If the ports never appear, apiPort stays 0
        // and the tests' own assertion reports it.
        eventually([&] { return readPorts(); });
    }
    // SIGTERM and then a blocking waitpid, so the child has ended and been reaped before the next
    // test starts its own server. The ports file is removed in either case.
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        fs::remove(portsFile_);
    }
    // Copying is deleted because each copy would signal and wait on the same pid.
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Both ports stay 0 until readPorts succeeds.
    int apiPort = 0;
    int streamPort = 0;

  private:
    // Reads two whitespace-separated tokens and skips the first four characters of the first and
    // the first seven of the second. It parses what remains as the API and stream ports. It
    // returns false while the file is missing or holds fewer than two tokens, so eventually keeps
    // polling. std::stoi throws if the rest is not a number.
    bool readPorts() {
        std::ifstream file(portsFile_);
        std::string api;
        std::string stream;
        if (!(file >> api >> stream)) {
            return false;
        }
        apiPort = std::stoi(api.substr(4));
        streamPort = std::stoi(stream.substr(7));
        return true;
    }

    pid_t pid_ = 0;
    fs::path portsFile_;
};

// A balancer request with the right key and client secret gets 200 and the stream port as its
// body. A wrong AES key (every byte 7) or a wrong client secret gets a status of 400 or more and
// the body "0". An unknown path gets 400. An authen request with "|999" appended gets the body
// "0".
TEST(ReferenceServer, ChecksKeysAndCredentials) {
    SimProcess sim;
    ASSERT_GT(sim.apiPort, 0);
    auto const good =
        post(sim.apiPort, "/balancer", encrypt(demoBlock("demo-key", corvo::build::kClientSecret)));
    EXPECT_EQ(good, (std::pair<int, std::string>{200, std::to_string(sim.streamPort)}));
    corvo::peer::AesBlock otherKey{};
    otherKey.fill(7);
    auto const wrongKey =
        post(sim.apiPort, "/balancer",
             encrypt(demoBlock("demo-key", corvo::build::kClientSecret), otherKey));
    EXPECT_EQ(wrongKey.second, "0");
    EXPECT_GE(wrongKey.first, 400);
    auto const wrongSecret =
        post(sim.apiPort, "/balancer", encrypt(demoBlock("demo-key", "otherclient")));
    EXPECT_EQ(wrongSecret.second, "0");
    EXPECT_GE(wrongSecret.first, 400);
    EXPECT_EQ(post(sim.apiPort, "/nowhere", "garbage").first, 400);
    EXPECT_EQ(post(sim.apiPort, "/authen",
                   encrypt(demoBlock("demo-key", corvo::build::kClientSecret) + "|999"))
                  .second,
              "0");
}

// The library is loaded as a host loads it and runs a whole session. It initialises against the
// sim's API port, subscribes and refreshes, then queries and writes files, and finally
// deinitialises.
TEST(ReferenceServer, TheLibraryRunsAWholeSessionAgainstIt) {
    SimProcess sim;
    ASSERT_GT(sim.apiPort, 0);
    auto const& lib = LoadedLibrary::instance().exports();
    ASSERT_TRUE(lib.cs_Initial("demo-key", 1001, "127.0.0.1", std::to_string(sim.apiPort).c_str()));

    std::string snapshot;
    ASSERT_TRUE(lib.cs_Subscribe("AAA,AAB", &snapshot));
    EXPECT_NE(snapshot.find("\"AAA_Corvo\":{"), std::string::npos) << snapshot;
    std::string updates;
    // Refresh output is accumulated across polls until an AAB update has arrived. That same text
    // is then checked for the absence of the unsubscribed AAC.
    EXPECT_TRUE(eventually([&] {
        std::string out;
        if (lib.cs_Refresh(&out)) {
            updates += out;
        }
        return updates.find("AAB_Corvo") != std::string::npos;
    }));
    EXPECT_EQ(updates.find("AAC_Corvo"), std::string::npos) << "only subscribed instruments flow";
    std::string top20;
    EXPECT_TRUE(eventually([&] { return lib.cs_getTop20(&top20); }));

    std::string text;
    ASSERT_TRUE(lib.cs_Fundamental("AAA", &text));
    EXPECT_NE(text.find("\"Symbol\":\"AAA\""), std::string::npos);
    ASSERT_TRUE(lib.cs_FundamentalAllLastYear(&text));
    EXPECT_EQ(text.front(), '[');
    // A buffer of 1 << 20, that is 1,048,576, UTF-16 units shared by all the ea_ queries. It is
    // zeroed before each query so readBack sees only that query's text.
    std::u16string buffer(1 << 20, u'\0');
    auto const code = u16("AAB");
    for (auto* query : {lib.ea_IAA, lib.ea_Volume, lib.ea_Fundamental}) {
        std::fill(buffer.begin(), buffer.end(), u'\0');
        ASSERT_TRUE(query(code.c_str(), buffer.data()));
        EXPECT_NE(readBack(buffer).find("AAB"), std::string::npos);
    }
    for (auto* query : {lib.ea_IAAAllSymbols, lib.ea_KeyMarketStatisticsPerformance,
                        lib.ea_FundamentalAllLastYear}) {
        std::fill(buffer.begin(), buffer.end(), u'\0');
        ASSERT_TRUE(query(buffer.data()));
        EXPECT_NE(readBack(buffer), "0");
    }
    auto const message = u16("works|well");
    EXPECT_TRUE(lib.ea_Feedback(1001, 1, 2, 3, message.c_str()));

    ASSERT_TRUE(lib.ea_FundamentalAllLastYearFile());
    ASSERT_TRUE(lib.ea_IAAAllSymbolsFile());
    ASSERT_TRUE(lib.ea_VolumeAllSymbolsFile());
    auto const files = LoadedLibrary::instance().filesDirectory();
    // Each export writes under its own directory in the library's files directory. One known file
    // from each is checked: AAA for fundamental and iaa, AAC for volume.
    for (auto const& [directory, name] : std::vector<std::pair<const char*, const char*>>{
             {"fundamental", "AAA.txt"}, {"iaa", "AAA.json"}, {"volume", "AAC.json"}}) {
        EXPECT_TRUE(fs::exists(files / directory / name)) << directory << "/" << name;
    }
    EXPECT_TRUE(lib.cs_Deinitial());
}

// Each bad value must exit with status 2, write nothing to stdout and write exactly two stderr
// lines. The first line starts with "corvo-sim: " and the fragment, since rfind(..., 0) == 0 tests
// for a prefix. The second line is the help hint.
TEST(ReferenceServer, ABadOptionValueIsOneLineNamingTheOptionAndAHint) {
    struct Case {
        std::string option;
        std::string value;
        std::string fragment;
    };
    std::vector<Case> const cases = {
        {"--api-port", "abc", "--api-port wants a port 0-65535"},
        {"--api-port", "70000", "--api-port wants a port 0-65535"},
        {"--stream-port", "-1", "--stream-port wants a port 0-65535"},
        {"--rate", "1e20", "--rate wants messages per second"},
        {"--rate", "0", "--rate wants messages per second"},
        {"--rate", "nan", "--rate wants messages per second"},
        {"--instruments", "0", "--instruments wants a count"},
        {"--instruments", "5x", "--instruments wants a count"},
        {"--seed", "-1", "--seed wants an unsigned 64-bit seed"},
        {"--top20-interval-ms", "0", "--top20-interval-ms wants milliseconds"},
        {"--day-key-offset", "99999999999", "--day-key-offset wants signed 32-bit seconds"},
        {"--account", "demo-key", "--account wants KEY:LOGIN"},
        {"--account", "demo-key:many", "--account wants KEY:LOGIN"},
        {"--aes-key", "00ff", "--aes-key wants 32 hexadecimal digits"},
        {"--curve-secret", "short", "--curve-secret wants a CURVE secret key"},
        {"--curve-secret", "#####00000000000000000000000000000000000",
         "--curve-secret wants a CURVE secret key"},
        {"--curve-secret-file", "/nonexistent/server.secret",
         "cannot read the CURVE secret file /nonexistent/server.secret"},
        {"--curve-public-key", "/nonexistent/server.secret",
         "cannot read the CURVE secret file /nonexistent/server.secret"},
        {"--new-curve-key", "/nonexistent/server.secret",
         "cannot create /nonexistent/server.secret"},
        {"--speed", "0", "--speed wants a factor from 0.001 to 1000000 or max"},
        {"--speed", "2", "--speed, --from and --loop go with --replay FILE"},
        {"--from", "yesterday", "--from wants a time"},
        {"--colour", "blue", "unknown option --colour"}};
    for (const Case& c : cases) {
        auto const run = runProgram(CORVO_SIM_PATH, {c.option, c.value});
        EXPECT_EQ(run.status, 2) << c.option << " " << c.value;
        EXPECT_EQ(run.out, "");
        auto const lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind("corvo-sim: " + c.fragment, 0), 0u) << lines[0];
        // A refused value is quoted back.
        if (c.fragment.find(" wants ") != std::string::npos) {
            EXPECT_NE(lines[0].find("not \"" + c.value + "\""), std::string::npos) << lines[0];
        }
        EXPECT_EQ(lines[1], "run corvo-sim --help for the options");
    }
}

TEST(ReferenceServer, ABusyPortIsNamedWithItsOption) {
    // A listener of our own holds the port.
    boost::asio::io_context context;
    // Binding port 0 lets the OS pick a free port. The acceptor holds it for the whole loop, so
    // corvo-sim's listen on it fails for both options.
    boost::asio::ip::tcp::acceptor busy(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    std::string const port = std::to_string(busy.local_endpoint().port());
    for (std::string const option : {"--api-port", "--stream-port"}) {
        // A listen failure exits with 1 rather than the 2 of a bad value. It writes a single line
        // naming the address, the option with its port, and a reason containing "in use".
        auto const run = runProgram(CORVO_SIM_PATH, {option, port, "--quiet"});
        EXPECT_EQ(run.status, 1) << option;
        auto const lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("corvo-sim: cannot listen on 127.0.0.1:" + port + " (" + option +
                                     " " + port + "): ",
                                 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find("in use"), std::string::npos) << lines[0];
    }
}

}  // namespace
