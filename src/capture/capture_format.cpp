#include "capture/capture_format.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace corvo::capture {
namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

// Bytes written one by one, lowest first, so the file is the same on every host.
template <class Unsigned>
void putLittleEndian(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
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
    for (char const byte : bytes) {
        c = kCrcTable[(c ^ static_cast<std::uint8_t>(byte)) & 0xFFu] ^ (c >> 8);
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
    out.reserve(out.size() + kRecordFrameSize + length);
    putLittleEndian(out, static_cast<std::uint32_t>(length));
    std::size_t const body = out.size();
    out.push_back(static_cast<char>(kind));
    putLittleEndian(out, static_cast<std::uint64_t>(timeNs));
    putLittleEndian(out, static_cast<std::uint32_t>(topic.size()));
    out.append(topic);
    out.append(payload);
    putLittleEndian(out, crc32(std::string_view(out).substr(body)));
}

bool isRecordKind(std::uint8_t kind) {
    return kind >= static_cast<std::uint8_t>(RecordKind::streamMessage) &&
           kind <= static_cast<std::uint8_t>(RecordKind::event);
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
