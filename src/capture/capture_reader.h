// Reading a capture file: its header, then its records one by one, checked against their
// checksums. A torn last record (a writer that died mid-record) ends the reading quietly; a
// bad header or a record that fails its checks is an error naming its byte offset. One reader
// per thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "capture/capture_format.h"

namespace corvo::capture {

// A file that is not a readable capture; what() names the file and the byte offset.
class CaptureError : public std::runtime_error {
  public:
    CaptureError(const std::string& message, std::uint64_t offset);
    // Where the bad header field or the bad record starts.
    std::uint64_t offset() const noexcept { return offset_; }

  private:
    std::uint64_t offset_;
};

class CaptureReader {
  public:
    // Opens `path` (UTF-8) and reads its header. Throws CaptureError for a bad header (a file too
    // short for one included) and std::runtime_error when the file cannot be opened.
    explicit CaptureReader(const std::string& path);

    const std::string& path() const { return path_; }
    // The header's JSON text as written.
    const std::string& headerJson() const { return headerJson_; }
    // The byte offset of the next record: after the header, then after each record read.
    std::uint64_t offset() const { return offset_; }

    // The next record, or nothing at the end of the file and at a torn last record. Throws
    // CaptureError naming the record's offset on a checksum mismatch, an unknown kind or
    // lengths that contradict each other.
    std::optional<Record> next();
    // Whether reading stopped at a torn last record rather than at the end of the file.
    bool endedTorn() const { return endedTorn_; }

  private:
    void readHeader();
    [[noreturn]] void fail(const std::string& what, std::uint64_t at) const;
    std::optional<Record> tornAt(std::uint64_t at);

    std::string path_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::string headerJson_;
    bool endedTorn_ = false;
};

// What an existing path holds, for a capture that is to be appended to it.
enum class ExistingFile {
    none,     // absent or empty: write a header first
    capture,  // a capture: append at `end`, cutting off a torn last record beyond it
    refused,  // anything else, or a capture that fails its checks: `reason` says why
};

struct AppendPoint {
    ExistingFile state = ExistingFile::none;
    std::uint64_t end = 0;  // for a capture: the offset just past its last whole record
    std::string reason;     // for a refusal
};

// Reads the whole file at `path` (every checksum) and says where a capture may go on. Never
// throws for what the file holds; the refusal's reason is the reader's message.
AppendPoint findAppendPoint(const std::string& path);

}  // namespace corvo::capture
