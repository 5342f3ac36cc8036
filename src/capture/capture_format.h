// The capture file's bytes: the header, one record, and the CRC-32 that guards each record.
// Pure functions of their arguments; little-endian on every host. The reader is in
// capture_reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvo::capture {

// A query reply (since version 2): its topic is the target and the instrument, "/getiaa|AAA"
// (nothing after the bar for a query of every instrument), its payload the reply's body.
enum class RecordKind : std::uint8_t {
    streamMessage = 1,
    snapshotMember = 2,
    event = 3,
    queryReply = 4
};

struct Record {
    RecordKind kind;
    std::int64_t timeNs;  // nanoseconds since the Unix epoch, UTC
    std::string topic;    // for an event: its name
    std::string payload;  // for an event: JSON details
};

inline bool operator==(const Record& a, const Record& b) {
    return a.kind == b.kind && a.timeNs == b.timeNs && a.topic == b.topic && a.payload == b.payload;
}

inline constexpr char kMagic[8] = {'C', 'O', 'R', 'V', 'O', 'C', 'A', 'P'};
// What a writer writes; readers read every version from 1 on (1 has no query replies).
inline constexpr std::uint16_t kVersion = 2;
inline constexpr std::uint16_t kOldestVersion = 1;
// Magic, version, a reserved zero and the length of the header's JSON.
inline constexpr std::size_t kHeaderFixedSize = 16;
// The length field before a record's body and the checksum after it.
inline constexpr std::size_t kRecordFrameSize = 8;
// What a body holds besides topic and payload: kind, time and topic length.
inline constexpr std::size_t kBodyFixedSize = 13;

// The zlib CRC-32 (polynomial 0xEDB88320 reflected, init and final xor 0xFFFFFFFF). `running`
// is the result over the bytes before these, so a checksum can be taken piece by piece.
std::uint32_t crc32(std::string_view bytes, std::uint32_t running = 0);

// "CORVOCAP", u16 version, u16 zero, u32 N, N bytes of JSON.
std::string encodeHeader(std::string_view headerJson);

// Appends one record (u32 L, u8 kind, i64 time, u32 T, topic, payload, u32 CRC of the L bytes).
// Throws std::length_error when the record would not fit the u32 length.
void appendRecord(std::string& out, RecordKind kind, std::int64_t timeNs, std::string_view topic,
                  std::string_view payload);

// Whether a byte is one of the kinds a record may carry.
bool isRecordKind(std::uint8_t kind);

// Little-endian reads of the fixed fields; `at` must hold enough bytes.
std::uint16_t readU16(const char* at);
std::uint32_t readU32(const char* at);
std::int64_t readI64(const char* at);

}  // namespace corvo::capture
