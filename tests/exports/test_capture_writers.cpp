// One writer per capture file, across processes, and a capture that fails says so: a file
// deleted or replaced while recorded, a refused start (which leaves the running capture
// running). In capture_tests, beside test_capture.cpp.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "capture/capture_reader.h"
#include "exports/c_exports.h"

namespace {

using namespace corvo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// This program again, as a second process running CaptureSecondProcess's test, given the
// capture's file, the file for its answer and the file whose appearance ends its capture.
// Waited for when the test is done with it, and killed should it not end.
class SecondProcess {
  public:
    SecondProcess(const fs::path& capture, const fs::path& answer, const fs::path& release) {
        ::setenv("CORVO_TEST_CAPTURE", capture.c_str(), 1);
        ::setenv("CORVO_TEST_ANSWER", answer.c_str(), 1);
        ::setenv("CORVO_TEST_RELEASE", release.c_str(), 1);
        const char* const argv[] = {"/proc/self/exe", "--gtest_filter=CaptureSecondProcess.*",
                                    "--gtest_also_run_disabled_tests", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SecondProcess() {
        if (pid_ > 0 &&
            !eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 60s)) {
            ADD_FAILURE() << "the second process did not end";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SecondProcess(const SecondProcess&) = delete;
    SecondProcess& operator=(const SecondProcess&) = delete;

  private:
    pid_t pid_ = 0;
};

class CaptureWriters : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fs::create_directories(directory()); }
    static void TearDownTestSuite() {
        c().corvo_capture(nullptr);
        c().corvo_stop();
        fs::remove_all(directory());
    }
    static fs::path directory() {
        return fs::temp_directory_path() / ("corvo-capture-writers-" + std::to_string(::getpid()));
    }
    static std::string contents(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(CaptureWriters, AFileDeletedOrReplacedWhileRecordedEndsTheCaptureWithItsReason) {
    auto const path = directory() / "moved.cap";
    for (bool const replaced : {false, true}) {
        ASSERT_EQ(c().corvo_capture(path.c_str()), CORVO_OK);
        fs::remove(path);
        if (replaced) {
            std::ofstream(path) << "another file";
        }
        ASSERT_TRUE(eventually([] { return status()["capture"]["active"] == false; }));
        EXPECT_NE(status()["capture"]["error"].get<std::string>().find("deleted or replaced"),
                  std::string::npos)
            << status()["capture"];
        fs::remove(path);
    }
}

TEST_F(CaptureWriters, ARefusedStartSaysWhyAndLeavesTheRunningCaptureRunning) {
    auto const notes = directory() / "notes.txt";
    std::ofstream(notes) << "the host's own notes";
    auto const missing = directory() / "missing";
    std::vector<std::pair<fs::path, std::string>> const refusals = {
        {notes, "is not a capture"},
        {missing / "x.cap", "there is no directory \"" + missing.string() + "\""},
        {directory(), "is a directory"},
    };
    auto const running = directory() / "running.cap";
    ASSERT_EQ(c().corvo_capture(running.c_str()), CORVO_OK);
    for (const auto& [path, reason] : refusals) {
        EXPECT_EQ(c().corvo_capture(path.c_str()), CORVO_BAD_ARGUMENT) << path;
        EXPECT_NE(lastError().find(reason), std::string::npos) << lastError();
        EXPECT_EQ(status()["capture"]["path"], running.string());
        EXPECT_TRUE(status()["capture"]["active"]) << path;
    }
    EXPECT_EQ(c().corvo_capture(running.c_str()), CORVO_OK) << "its own file: taken over";
    ASSERT_EQ(c().corvo_capture(nullptr), CORVO_OK);
    // With none running the status shows the refusal: CORVO_CAPTURE's too, the first at the
    // start of a session of an older family.
    for (const auto& [path, reason] : refusals) {
        ::setenv("CORVO_CAPTURE", path.c_str(), 1);
        c().corvo_stop();
        ASSERT_TRUE(path == notes ? ensureSession() : startSession() == CORVO_OK);
        auto const report = status()["capture"];
        EXPECT_EQ(report["path"], path.string());
        EXPECT_FALSE(report["active"]);
        EXPECT_NE(report["error"].get<std::string>().find(reason), std::string::npos) << report;
    }
    ::unsetenv("CORVO_CAPTURE");
    c().corvo_stop();
    std::string kept;
    std::getline(std::ifstream(notes), kept);
    EXPECT_EQ(kept, "the host's own notes");
    EXPECT_FALSE(fs::exists(missing));
}

// The second process of the one-writer test: this program again, given the capture's path, the
// file for its answer and the file whose appearance ends its capture.
TEST(CaptureSecondProcess, DISABLED_CapturesUntilReleased) {
    auto const variable = [](const char* name) { return fs::path(std::getenv(name)); };
    int const result = c().corvo_capture(variable("CORVO_TEST_CAPTURE").c_str());
    auto const answer = variable("CORVO_TEST_ANSWER");
    std::ofstream(answer.string() + ".partial")
        << c().corvo_result_name(static_cast<corvo_result>(result)) << ": " << lastError();
    fs::rename(answer.string() + ".partial", answer);
    EXPECT_TRUE(eventually([&] { return fs::exists(variable("CORVO_TEST_RELEASE")); }, 60s));
    c().corvo_capture(nullptr);
}

TEST_F(CaptureWriters, AFileHasOneWriterAcrossProcesses) {
    auto const release = directory() / "release";
    auto const second = [&](const fs::path& path, const std::string& name) {
        return std::make_unique<SecondProcess>(path, directory() / name, release);
    };
    auto const answer = [&](const std::string& name) {
        std::string text;
        EXPECT_TRUE(eventually([&] { return fs::exists(directory() / name); }, 60s)) << name;
        std::getline(std::ifstream(directory() / name), text);
        return text;
    };
    // A file this process records: the other is refused and changes nothing.
    auto const held = directory() / "held.cap";
    ASSERT_EQ(c().corvo_capture(held.c_str()), CORVO_OK);
    std::string const heldBefore = contents(held);
    {
        auto const other = second(held, "refused");
        EXPECT_EQ(answer("refused"),
                  "bad argument: another process (or another capture) records \"" + held.string() +
                      "\": a capture file has one writer");
        std::ofstream{release};
    }
    EXPECT_EQ(contents(held), heldBefore);
    EXPECT_TRUE(status()["capture"]["active"]);
    ASSERT_EQ(c().corvo_capture(nullptr), CORVO_OK);
    fs::remove(release);

    // Two processes start on one new file at once: one holds it, and it has one header.
    auto const fresh = directory() / "fresh.cap";
    {
        auto const first = second(fresh, "first");
        auto const other = second(fresh, "other");
        std::multiset<std::string> const codes = {answer("first").substr(0, 2),
                                                  answer("other").substr(0, 2)};
        EXPECT_EQ(codes, (std::multiset<std::string>{"ba", "ok"}));
        std::ofstream{release};
    }
    corvo::capture::CaptureReader reader(fresh.string());
    EXPECT_FALSE(reader.next()) << "one header, nothing after it";
    EXPECT_FALSE(reader.endedTorn());
}

}  // namespace
