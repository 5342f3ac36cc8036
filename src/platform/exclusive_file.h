// A regular file that one holder at a time writes, across processes and within one: on POSIX an
// flock taken for the handle's whole life (an open file description's, so a second open in the
// same process is another holder), on Windows a share mode that admits no other writer. Readers
// open the file by its path as usual. Closing the handle, when it is destroyed, lets it go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvo::platform {

class ExclusiveFile {
  public:
    enum class Refusal {
        heldElsewhere,     // another holder writes it
        missingDirectory,  // no directory to hold it
        directory,         // the path names a directory
        notRegular,        // a device, a pipe or a socket
        system,            // anything else; the reason says what
    };
    struct Refused {
        Refusal refusal;
        std::string reason;  // the system's words
    };

    // Opens `utf8Path` for appending and holds it; an absent file is created exclusively, so of
    // two that create it at once one makes it and the other opens what it made. An existing file
    // is left as it was when it is refused.
    static std::variant<ExclusiveFile, Refused> open(const std::string& utf8Path);

    ExclusiveFile(ExclusiveFile&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, -1);
            path_ = std::move(other.path_);
        }
        return *this;
    }
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile() { close(); }

    // Appends `bytes`; false with the system's reason when it stopped short, `written` telling
    // how many went in.
    bool append(std::string_view bytes, std::size_t& written, std::string& reason);
    // Cuts the file to its first `size` bytes.
    bool truncate(std::uint64_t size, std::string& reason);
    // Whether the path it was opened by still names this file: false once it was deleted,
    // renamed or replaced, when what is written here reaches no reader of the path.
    bool stillAtItsPath() const;

  private:
    ExclusiveFile(std::intptr_t handle, std::string path)
        : handle_(handle), path_(std::move(path)) {}
    void close();

    std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
    std::string path_;
};

}  // namespace corvo::platform
