/*
 * Gives corvo-host's tests their shared helpers. runHost runs the host binary through runProgram.
 * jsonLines and readAll turn output and files into values. SimProcess spawns corvo-sim and waits
 * until its ports file names the API port. Terminal builds a throwaway Libraries/Files folder
 * holding a copy of the library. SimProcess and Terminal put this process's id in their paths so
 * concurrent test processes keep apart, and each removes its path in its destructor.
 */
#include "host_fixtures.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

// posix_spawn takes the environment explicitly; passing environ hands corvo-sim the suite's own
// environment.
extern char** environ;

namespace corvo::testing {

namespace fs = std::filesystem;

ProgramRun runHost(const std::vector<std::string>& arguments, const RunOptions& options) {
    return runProgram(CORVO_HOST_PATH, arguments, options);
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

std::string readAll(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

SimProcess::SimProcess(const std::vector<std::string>& options)
    : portsFile_(fs::temp_directory_path() /
                 ("corvo-host-sim-ports-" + std::to_string(::getpid()))) {
    std::vector<std::string> args{fs::path(CORVO_SIM_PATH).string(),
                                  "--ports-file",
                                  portsFile_.string(),
                                  "--instruments",
                                  "30",
                                  "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    // argv points into the strings of args, so args must outlive the spawn call; the trailing
    // nullptr ends the list as exec requires.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Removing a leftover file first keeps the poll below from reading a port written by an
    // earlier run that had the same pid.
    fs::remove(portsFile_);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = 0;
        return;
    }
    // It writes the file once both services listen.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms for at most 20 s and reads only the first word; a file that is missing or
    // does not start with api= counts as not written yet. For example, api=5555 leaves apiPort as
    // "5555".
    while (apiPort.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(portsFile_);
        std::string api;
        if (file >> api && api.rfind("api=", 0) == 0) {
            apiPort = api.substr(4);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        // A stopped process would hold its SIGTERM until continued.
        resume();
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    fs::remove(portsFile_);
}

void SimProcess::freeze() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
    }
}

void SimProcess::resume() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
    }
}

Terminal::Terminal(const std::string& name, bool withFiles)
    : base_(fs::temp_directory_path() / ("corvo-host-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(base_);
    fs::create_directories(base_ / "Libraries");
    if (withFiles) {
        fs::create_directories(base_ / "Files");
    }
    fs::copy_file(CORVO_LIBRARY_PATH, library());
}

Terminal::~Terminal() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

std::string Terminal::library() const {
    return (base_ / "Libraries" / "libCorvoStreaming_DLL.so").string();
}

}  // namespace corvo::testing
