#include "capture/capture_reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace corvo::capture {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 on every platform, as the library's own are: on Windows a path outside the
// system code page stays whole.
fs::path pathOf(const std::string& utf8) {
    return fs::u8path(utf8);
}

}  // namespace

CaptureError::CaptureError(const std::string& message, std::uint64_t offset)
    : std::runtime_error(message), offset_(offset) {}

CaptureReader::CaptureReader(const std::string& path)
    : path_(path), file_(pathOf(path), std::ios::binary) {
    int const openError = errno;
    std::error_code error;
    if (!fs::is_regular_file(pathOf(path), error)) {
        throw std::runtime_error("cannot open capture " + path + ": " +
                                 (error ? error.message() : "not a regular file"));
    }
    if (!file_) {
        throw std::runtime_error("cannot open capture " + path + ": " + std::strerror(openError));
    }
    size_ = fs::file_size(pathOf(path));
    readHeader();
}

void CaptureReader::fail(const std::string& what, std::uint64_t at) const {
    throw CaptureError(path_ + ": " + what + " at byte offset " + std::to_string(at), at);
}

void CaptureReader::readHeader() {
    char fixed[kHeaderFixedSize];
    if (size_ < kHeaderFixedSize || !file_.read(fixed, sizeof fixed)) {
        fail("not a capture file: " + std::to_string(size_) + " bytes are too short for the header",
             0);
    }
    if (std::memcmp(fixed, kMagic, sizeof kMagic) != 0) {
        fail("not a capture file: no CORVOCAP", 0);
    }
    if (auto const version = readU16(fixed + 8); version != kVersion) {
        fail("capture version " + std::to_string(version) + " is not supported", 8);
    }
    if (readU16(fixed + 10) != 0) {
        fail("bad capture header: the reserved field is not zero", 10);
    }
    std::uint64_t const length = readU32(fixed + 12);
    if (length > size_ - kHeaderFixedSize) {
        fail("bad capture header: its JSON of " + std::to_string(length) +
                 " bytes runs past the end of the file",
             12);
    }
    headerJson_.resize(length);
    if (!file_.read(headerJson_.data(), static_cast<std::streamsize>(length))) {
        fail("cannot read the capture header", kHeaderFixedSize);
    }
    offset_ = kHeaderFixedSize + length;
}

std::optional<Record> CaptureReader::tornAt(std::uint64_t at) {
    endedTorn_ = at < size_;
    // Back to the record's start, so asking again answers the same.
    file_.seekg(static_cast<std::streamoff>(at));
    return std::nullopt;
}

std::optional<Record> CaptureReader::next() {
    std::uint64_t const at = offset_;
    std::uint64_t const remaining = size_ - at;
    char lengthBytes[4];
    if (remaining < sizeof lengthBytes) {
        return tornAt(at);
    }
    file_.read(lengthBytes, sizeof lengthBytes);
    std::uint64_t const length = readU32(lengthBytes);
    if (length < kBodyFixedSize) {
        fail("corrupt capture: a record length of " + std::to_string(length) +
                 " is below its fixed fields",
             at);
    }
    // A record the file does not hold whole is where a writer stopped.
    if (remaining < kRecordFrameSize + length) {
        return tornAt(at);
    }
    std::string body(length, '\0');
    char crcBytes[4];
    if (!file_.read(body.data(), static_cast<std::streamsize>(length)) ||
        !file_.read(crcBytes, sizeof crcBytes)) {
        fail("cannot read the record", at);
    }
    if (crc32(body) != readU32(crcBytes)) {
        fail("corrupt capture: checksum mismatch in the record", at);
    }
    auto const kind = static_cast<std::uint8_t>(body[0]);
    std::uint64_t const topicLength = readU32(body.data() + 9);
    if (!isRecordKind(kind)) {
        fail("corrupt capture: unknown record kind " + std::to_string(kind), at);
    }
    if (topicLength > length - kBodyFixedSize) {
        fail("corrupt capture: a topic of " + std::to_string(topicLength) +
                 " bytes runs past its record",
             at);
    }
    offset_ = at + kRecordFrameSize + length;
    return Record{static_cast<RecordKind>(kind), readI64(body.data() + 1),
                  body.substr(kBodyFixedSize, topicLength),
                  body.substr(kBodyFixedSize + topicLength)};
}

AppendPoint findAppendPoint(const std::string& path) {
    std::error_code error;
    fs::path const file = pathOf(path);
    if (!fs::exists(file, error) && !error) {
        return {ExistingFile::none, 0, ""};
    }
    if (fs::is_regular_file(file, error) && fs::file_size(file, error) == 0 && !error) {
        return {ExistingFile::none, 0, ""};
    }
    try {
        CaptureReader reader(path);
        while (reader.next()) {
        }
        return {ExistingFile::capture, reader.offset(), ""};
    } catch (const std::exception& failure) {
        return {ExistingFile::refused, 0, failure.what()};
    }
}

}  // namespace corvo::capture
