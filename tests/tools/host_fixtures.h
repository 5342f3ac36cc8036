// The peers and folders corvo-host's tests run against: corvo-sim as a child process, and a
// host's Libraries/Files layout in the temporary directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace corvo::testing {

// corvo-sim as a child process stopped with SIGTERM at the end.
class SimProcess {
  public:
    SimProcess();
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
