// Another process holding a file export's output directory, for the tests of runs across
// processes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvo::testing {

// The file through which a run holds its output directory.
inline constexpr char kRunLock[] = ".corvo-export.lock";

// Another process holding a file export's directory, as a run of another host would: flock(1)
// holds the directory's lock file until it is killed (its command, in its process group, does
// not hold the file).
class DirectoryHolder {
  public:
    explicit DirectoryHolder(const std::filesystem::path& directory) {
        int ready[2];
        if (::pipe(ready) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(ready[1], STDOUT_FILENO);
            std::string const lock = (directory / kRunLock).string();
            ::execlp("flock", "flock", "-o", lock.c_str(), "sh", "-c", "echo held; exec sleep 600",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char line[8] = {};
        held_ = ::read(ready[0], line, 4) == 4 && std::string(line) == "held";
        ::close(ready[0]);
    }
    DirectoryHolder(const DirectoryHolder&) = delete;
    DirectoryHolder& operator=(const DirectoryHolder&) = delete;
    ~DirectoryHolder() { kill(); }
    bool held() const { return held_; }
    // Dies as a killed host does: the lock goes with the process.
    void kill() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace corvo::testing
