#include "capture/capture_format.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace corvo::capture {
namespace {

// Eight tables, so the checksum takes eight bytes a step (the stream's thread pays for it on
// every message captured): table k holds the CRC of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (std::size_t k = 1; k < tables.size(); ++k) {
            std::uint32_t const previous = tables[k - 1][n];
            tables[k][n] = tables[0][previous & 0xFFu] ^ (previous >> 8);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

// Bytes written one by one, lowest first, so the file is the same on every host.
template <class Unsigned>
void putLittleEndian(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
    }
}

template <class Unsigned>
void storeLittleEndian(char* at, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        at[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

template <class Unsigned>
Unsigned getLittleEndian(const char* at) {
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        value |= static_cast<Unsigned>(static_cast<std::uint8_t>(at[i])) << (8 * i);
    }
    return value;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t running) {
    std::uint32_t c = running ^ 0xFFFFFFFFu;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    auto const byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(at[i]); };
    for (; left >= 8; at += 8, left -= 8) {
        std::uint32_t const low =
            c ^ (byteAt(0) | byteAt(1) << 8 | byteAt(2) << 16 | std::uint32_t{byteAt(3)} << 24);
        c = kCrcTables[7][low & 0xFFu] ^ kCrcTables[6][(low >> 8) & 0xFFu] ^
            kCrcTables[5][(low >> 16) & 0xFFu] ^ kCrcTables[4][low >> 24] ^
            kCrcTables[3][byteAt(4)] ^ kCrcTables[2][byteAt(5)] ^ kCrcTables[1][byteAt(6)] ^
            kCrcTables[0][byteAt(7)];
    }
    for (std::size_t i = 0; i < left; ++i) {
        c = kCrcTables[0][(c ^ byteAt(i)) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::string encodeHeader(std::string_view headerJson) {
    if (headerJson.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("capture header of " + std::to_string(headerJson.size()) +
                                " bytes does not fit its u32 length");
    }
    std::string out(kMagic, sizeof kMagic);
    putLittleEndian(out, kVersion);
    putLittleEndian(out, std::uint16_t{0});
    putLittleEndian(out, static_cast<std::uint32_t>(headerJson.size()));
    out.append(headerJson);
    return out;
}

void appendRecord(std::string& out, RecordKind kind, std::int64_t timeNs, std::string_view topic,
                  std::string_view payload) {
    std::uint64_t const length = kBodyFixedSize + std::uint64_t{topic.size()} + payload.size();
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("capture record of " + std::to_string(length) +
                                " bytes does not fit its u32 length");
    }
    // The fixed fields go in with one append: the stream's thread writes a record per message.
    char fixed[4 + kBodyFixedSize];
    storeLittleEndian(fixed, static_cast<std::uint32_t>(length));
    fixed[4] = static_cast<char>(kind);
    storeLittleEndian(fixed + 5, static_cast<std::uint64_t>(timeNs));
    storeLittleEndian(fixed + 13, static_cast<std::uint32_t>(topic.size()));
    std::size_t const body = out.size() + 4;
    out.reserve(out.size() + kRecordFrameSize + length);
    out.append(fixed, sizeof fixed);
    out.append(topic);
    out.append(payload);
    putLittleEndian(out, crc32(std::string_view(out).substr(body)));
}

bool isRecordKind(std::uint8_t kind) {
    return kind >= static_cast<std::uint8_t>(RecordKind::streamMessage) &&
           kind <= static_cast<std::uint8_t>(RecordKind::queryReply);
}

std::uint16_t readU16(const char* at) {
    return getLittleEndian<std::uint16_t>(at);
}

std::uint32_t readU32(const char* at) {
    return getLittleEndian<std::uint32_t>(at);
}

std::int64_t readI64(const char* at) {
    return static_cast<std::int64_t>(getLittleEndian<std::uint64_t>(at));
}

}  // namespace corvo::capture
