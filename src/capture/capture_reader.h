// Reading a capture file: its header, then its records one by one, checked against their
// checksums. A torn last record (a writer that died mid-record: the file ends before the record
// does, and nothing whole follows) ends the reading quietly; a bad header, or a record that fails
// its checks, is an error naming its byte offset. One reader per thread.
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
    CaptureError(const std::string& path, const std::string& fault, std::uint64_t offset);
    // Where the bad header field or the bad record starts.
    std::uint64_t offset() const noexcept { return offset_; }
    // What is wrong there, without the file and the offset.
    const std::string& fault() const noexcept { return fault_; }

  private:
    std::uint64_t offset_;
    std::string fault_;
};

class CaptureReader {
  public:
    // Opens `path` (UTF-8) and reads its header. Throws CaptureError for a bad header (a file too
    // short for one included) and std::runtime_error when the file cannot be opened.
    explicit CaptureReader(const std::string& path);

    const std::string& path() const { return path_; }
    // The header's JSON text as written.
    const std::string& headerJson() const { return headerJson_; }
    std::uint16_t version() const { return version_; }
    // The byte offset of the next record: after the header, then after each record read.
    std::uint64_t offset() const { return offset_; }

    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }

    // The next record, or nothing at the end of the file and at a torn last record. Throws
    // CaptureError naming the record's offset on a checksum mismatch, an unknown kind,
    // lengths that contradict each other, or a length that runs past the end of the file while
    // a whole record follows (a damaged length, not a writer that stopped).
    std::optional<Record> next();
    // Whether reading stopped at a torn last record rather than at the end of the file.
    bool endedTorn() const { return endedTorn_; }

    // Where the search for a whole record ended.
    struct Search {
        std::optional<std::uint64_t> found;  // the first whole record's offset
        bool searchedAll = true;             // false: the search gave up on a pathological tail
    };
    // Looks from `from` on for the first offset where a whole record with a matching checksum
    // lies. Bounded: it gives up once its checksums would cover more than eight times the bytes
    // searched, plus 64 MiB.
    Search findWholeRecord(std::uint64_t from);
    // Goes on reading at `offset`, a record's start (as findWholeRecord answers).
    void resumeAt(std::uint64_t offset);

  private:
    struct Parsed;
    void readHeader();
    [[noreturn]] void fail(const std::string& what, std::uint64_t at) const;
    void seekTo(std::uint64_t at);
    Parsed parseAt(std::uint64_t at);
    bool checksumMatches(std::uint64_t at, std::uint64_t length);

    std::string path_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::string headerJson_;
    std::uint16_t version_ = kVersion;
    bool endedTorn_ = false;
};

// What an existing path holds, for a capture that is to be appended to it.
enum class ExistingFile {
    none,     // absent or empty: write a header first
    capture,  // a capture: append at `end`, cutting off a torn last record beyond it
    refused,  // anything else, or a capture that fails its checks (damaged, not torn): `reason`
              // says why
};

struct AppendPoint {
    ExistingFile state = ExistingFile::none;
    std::uint64_t end = 0;             // for a capture: the offset just past its last whole record
    std::uint16_t version = kVersion;  // for a capture: the version its header names
    std::string reason;                // for a refusal
};

// Reads the whole file at `path` (every checksum) and says where a capture may go on. Never
// throws for what the file holds; the refusal's reason is the reader's message.
AppendPoint findAppendPoint(const std::string& path);

}  // namespace corvo::capture
