// What corvo-host's tests share: the host run as a user runs it, corvo-sim as a child process,
// a host's Libraries/Files layout in the temporary directory, and readers of what they leave.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace corvo::testing {

ProgramRun runHost(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Each line of `text` parsed; a line that is not JSON is a discarded value.
std::vector<nlohmann::json> jsonLines(const std::string& text);

std::string readAll(const std::filesystem::path& path);

// corvo-sim as a child process stopped with SIGTERM at the end; `options` are corvo-sim's.
class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string>& options = {"--rate", "500"});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // A frozen server keeps its connections open and sends nothing, as a hung process does.
    void freeze() const;
    void resume() const;

    std::string apiPort;  // empty when it did not start listening in time

  private:
    std::filesystem::path portsFile_;
    pid_t pid_ = 0;
};

// A host's folder in the temporary directory: the library copied into Libraries, and a
// Files directory beside it unless `withFiles` is false.
class Terminal {
  public:
    explicit Terminal(const std::string& name, bool withFiles = true);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::filesystem::path base() const { return base_; }
    std::string library() const;

  private:
    std::filesystem::path base_;
};

}  // namespace corvo::testing
