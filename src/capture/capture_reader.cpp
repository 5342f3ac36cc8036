#include "capture/capture_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

namespace corvo::capture {
namespace {

namespace fs = std::filesystem;

// The bytes read at a time while searching for a whole record.
constexpr std::uint64_t kSearchWindow = std::uint64_t{1} << 20;

// Paths are UTF-8 on every platform, as the library's own are: on Windows a path outside the
// system code page stays whole.
fs::path pathOf(const std::string& utf8) {
    return fs::u8path(utf8);
}

// Whether the header's text is one JSON object. accept() parses without building anything, in a
// loop rather than by recursion, so no nesting costs the stack.
bool isJsonObject(std::string_view text) {
    std::size_t const first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{' && nlohmann::json::accept(text);
}

}  // namespace

CaptureError::CaptureError(const std::string& path, const std::string& fault, std::uint64_t offset)
    : std::runtime_error(path + ": " + fault + " at byte offset " + std::to_string(offset)),
      offset_(offset),
      fault_(fault) {}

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
    throw CaptureError(path_, what, at);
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
    version_ = readU16(fixed + 8);
    if (version_ < kOldestVersion || version_ > kVersion) {
        fail("capture version " + std::to_string(version_) + " is not supported", 8);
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
    if (!isJsonObject(headerJson_)) {
        fail("bad capture header: its JSON does not parse as an object", kHeaderFixedSize);
    }
    offset_ = kHeaderFixedSize + length;
}

struct CaptureReader::Parsed {
    std::optional<Record> record;
    std::uint64_t end = 0;     // just past the record
    std::string fault;         // why the bytes at the offset are no record
    bool runsPastEnd = false;  // the file ends before the record does
};

void CaptureReader::seekTo(std::uint64_t at) {
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(at));
}

// Reads from the stream's position, which is `at`.
CaptureReader::Parsed CaptureReader::parseAt(std::uint64_t at) {
    Parsed parsed;
    std::uint64_t const remaining = size_ - at;
    char lengthBytes[4];
    if (remaining < sizeof lengthBytes) {
        parsed.runsPastEnd = true;
        return parsed;
    }
    if (!file_.read(lengthBytes, sizeof lengthBytes)) {
        fail("cannot read the record", at);
    }
    std::uint64_t const length = readU32(lengthBytes);
    std::string const lengthText = "corrupt capture: a record length of " + std::to_string(length);
    if (length < kBodyFixedSize) {
        parsed.fault = lengthText + " is below its fixed fields";
        return parsed;
    }
    if (remaining < kRecordFrameSize + length) {
        parsed.runsPastEnd = true;
        parsed.fault = lengthText + " runs past the end of the file";
        return parsed;
    }
    std::string body(length, '\0');
    char crcBytes[4];
    if (!file_.read(body.data(), static_cast<std::streamsize>(length)) ||
        !file_.read(crcBytes, sizeof crcBytes)) {
        fail("cannot read the record", at);
    }
    auto const kind = static_cast<std::uint8_t>(body[0]);
    std::uint64_t const topicLength = readU32(body.data() + 9);
    if (crc32(body) != readU32(crcBytes)) {
        parsed.fault = "corrupt capture: checksum mismatch in the record";
    } else if (!isRecordKind(kind)) {
        parsed.fault = "corrupt capture: unknown record kind " + std::to_string(kind);
    } else if (topicLength > length - kBodyFixedSize) {
        parsed.fault = "corrupt capture: a topic of " + std::to_string(topicLength) +
                       " bytes runs past its record";
    } else {
        parsed.end = at + kRecordFrameSize + length;
        parsed.record = Record{static_cast<RecordKind>(kind), readI64(body.data() + 1),
                               body.substr(kBodyFixedSize, topicLength),
                               body.substr(kBodyFixedSize + topicLength)};
    }
    return parsed;
}

std::optional<Record> CaptureReader::next() {
    std::uint64_t const at = offset_;
    endedTorn_ = false;
    if (at == size_) {
        return std::nullopt;
    }
    Parsed parsed = parseAt(at);
    if (parsed.record) {
        offset_ = parsed.end;
        return std::move(parsed.record);
    }
    seekTo(at);  // so asking again answers the same
    if (parsed.runsPastEnd) {
        // A writer that stopped mid-record leaves nothing whole after it; a damaged length does.
        auto const search = findWholeRecord(at + 1);
        if (!search.found && search.searchedAll) {
            endedTorn_ = true;
            return std::nullopt;
        }
        parsed.fault += search.found ? ", over whole records"
                                     : ", over bytes too tangled to search for whole records";
    }
    fail(parsed.fault, at);
}

bool CaptureReader::checksumMatches(std::uint64_t at, std::uint64_t length) {
    seekTo(at + 4);
    std::string chunk(std::min<std::uint64_t>(length, kSearchWindow), '\0');
    std::uint32_t crc = 0;
    for (std::uint64_t left = length; left > 0;) {
        auto const piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!file_.read(chunk.data(), static_cast<std::streamsize>(piece))) {
            return false;
        }
        crc = crc32(std::string_view(chunk).substr(0, piece), crc);
        left -= piece;
    }
    char crcBytes[4];
    return file_.read(crcBytes, sizeof crcBytes) && readU32(crcBytes) == crc;
}

CaptureReader::Search CaptureReader::findWholeRecord(std::uint64_t from) {
    // Only where the fixed fields agree (a length the file holds, a kind, a topic within) is a
    // checksum taken, and those checksums cover at most about eight times the bytes searched.
    std::uint64_t budget = 8 * (size_ - std::min(from, size_)) + (std::uint64_t{64} << 20);
    std::size_t const fixedFields = 4 + kBodyFixedSize;
    std::string window;
    std::uint64_t windowAt = from;
    Search search;
    for (std::uint64_t at = from; at + kRecordFrameSize + kBodyFixedSize <= size_; ++at) {
        if (at + fixedFields > windowAt + window.size()) {
            windowAt = at;
            window.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(kSearchWindow, size_ - at)));
            seekTo(at);
            if (!file_.read(window.data(), static_cast<std::streamsize>(window.size()))) {
                fail("cannot read the capture", at);
            }
        }
        const char* const fixed = window.data() + (at - windowAt);
        std::uint64_t const length = readU32(fixed);
        std::uint64_t const topicLength = readU32(fixed + 13);
        if (length < kBodyFixedSize || length > size_ - at - kRecordFrameSize ||
            !isRecordKind(static_cast<std::uint8_t>(fixed[4])) ||
            topicLength > length - kBodyFixedSize) {
            continue;
        }
        if (length > budget) {
            search.searchedAll = false;
            break;
        }
        budget -= length;
        if (checksumMatches(at, length)) {
            search.found = at;
            break;
        }
    }
    seekTo(offset_);
    return search;
}

void CaptureReader::resumeAt(std::uint64_t offset) {
    offset_ = offset;
    endedTorn_ = false;
    seekTo(offset);
}

AppendPoint findAppendPoint(const std::string& path) {
    std::error_code error;
    fs::path const file = pathOf(path);
    if (!fs::exists(file, error) && !error) {
        return {ExistingFile::none, 0, kVersion, ""};
    }
    if (fs::is_regular_file(file, error) && fs::file_size(file, error) == 0 && !error) {
        return {ExistingFile::none, 0, kVersion, ""};
    }
    try {
        CaptureReader reader(path);
        while (reader.next()) {
        }
        return {ExistingFile::capture, reader.offset(), reader.version(), ""};
    } catch (const std::exception& failure) {
        return {ExistingFile::refused, 0, kVersion, failure.what()};
    }
}

}  // namespace corvo::capture
