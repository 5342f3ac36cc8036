// POSIX side of the exclusive file: open with O_EXCL, then flock, then a check that the path
// still names what was locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/exclusive_file.h"

namespace corvo::platform {
namespace {

std::string systemMessage(int error) {
    return std::generic_category().message(error);
}

ExclusiveFile::Refused refusedFor(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return {ExclusiveFile::Refusal::missingDirectory, systemMessage(error)};
        case EISDIR:
            return {ExclusiveFile::Refusal::directory, systemMessage(error)};
        case ENXIO:  // a pipe with no reader
            return {ExclusiveFile::Refusal::notRegular, systemMessage(error)};
        default:
            return {ExclusiveFile::Refusal::system, systemMessage(error)};
    }
}

// A descriptor closed unless it is handed on.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::variant<ExclusiveFile, ExclusiveFile::Refused> ExclusiveFile::open(
    const std::string& utf8Path) {
    const char* const path = utf8Path.c_str();
    // A path deleted or replaced between the open and the lock is opened again, a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int const common = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int fd = ::open(path, common | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(path, common);
            if (fd < 0 && errno == ENOENT) {
                continue;
            }
        }
        if (fd < 0) {
            return refusedFor(errno);
        }
        Descriptor file(fd);
        struct stat held {};
        if (::fstat(file.get(), &held) != 0) {
            return refusedFor(errno);
        }
        if (!S_ISREG(held.st_mode)) {
            return Refused{S_ISDIR(held.st_mode) ? Refusal::directory : Refusal::notRegular,
                           "not a regular file"};
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            int const error = errno;
            return Refused{error == EWOULDBLOCK ? Refusal::heldElsewhere : Refusal::system,
                           systemMessage(error)};
        }
        struct stat named {};
        if (::stat(path, &named) == 0 && sameFile(held, named)) {
            // Absolute, so the checks while it is held name the same file after a chdir.
            std::error_code error;
            auto const absolute = std::filesystem::absolute(utf8Path, error);
            return ExclusiveFile(file.release(), error ? utf8Path : absolute.string());
        }
    }
    return Refused{Refusal::system, "the path kept naming another file as it was opened"};
}

void ExclusiveFile::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));  // the lock goes with the last descriptor
        handle_ = -1;
    }
}

bool ExclusiveFile::append(std::string_view bytes, std::size_t& written, std::string& reason) {
    written = 0;
    while (written < bytes.size()) {
        ssize_t const put =
            ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            reason = put < 0 ? systemMessage(errno) : "the file system took nothing";
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

bool ExclusiveFile::truncate(std::uint64_t size, std::string& reason) {
    if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
        reason = systemMessage(errno);
        return false;
    }
    return true;
}

bool ExclusiveFile::stillAtItsPath() const {
    struct stat held {};
    struct stat named {};
    if (::fstat(static_cast<int>(handle_), &held) != 0) {
        return true;  // nothing known against it
    }
    if (::stat(path_.c_str(), &named) != 0) {
        return errno != ENOENT && errno != ENOTDIR;
    }
    return sameFile(held, named);
}

}  // namespace corvo::platform
