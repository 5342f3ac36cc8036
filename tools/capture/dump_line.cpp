/*
 * Turns one capture record into a JSON object for dump. kindName gives the kind's word, isUtf8
 * decides whether bytes can go in as a JSON string, and base64 encodes bytes that cannot. dumpLine
 * tries the payload as JSON first, then as UTF-8 text, then as base64, and records which in
 * payload_as.
 */
#include "dump_line.h"

#include <cstdint>

#include "capture/capture_time.h"

namespace corvo::capture_tool {

using capture::formatTime;

const char* kindName(capture::RecordKind kind) {
    switch (kind) {
        case capture::RecordKind::streamMessage:
            return "stream";
        case capture::RecordKind::snapshotMember:
            return "snapshot";
        case capture::RecordKind::event:
            return "event";
        case capture::RecordKind::queryReply:
            return "reply";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

bool isUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto const lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut short by the end of the input.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto const next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            point = (point << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        bool const overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every 3 input bytes give 4 digits, rounded up: 4 bytes give 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        }
        out.push_back(kDigits[(group >> 18) & 63]);
        out.push_back(kDigits[(group >> 12) & 63]);
        // Missing input bytes become '=': a single last byte gives two digits and "==".
        out.push_back(i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[group & 63] : '=');
    }
    return out;
}

nlohmann::ordered_json dumpLine(const capture::Record& record) {
    nlohmann::ordered_json line{{"kind", kindName(record.kind)},
                                {"time", formatTime(record.timeNs)},
                                {"time_ns", record.timeNs}};
    if (isUtf8(record.topic)) {
        line["topic"] = record.topic;
    } else {
        line["topic"] = base64(record.topic);
        line["topic_as"] = "base64";
    }
    // The parser checks UTF-8 inside strings, so what it accepts can be written back.
    auto parsed = nlohmann::ordered_json::parse(record.payload, nullptr, false);
    if (!parsed.is_discarded()) {
        line["payload_as"] = "json";
        line["payload"] = std::move(parsed);
    } else if (isUtf8(record.payload)) {
        line["payload_as"] = "text";
        line["payload"] = record.payload;
    } else {
        line["payload_as"] = "base64";
        line["payload"] = base64(record.payload);
    }
    return line;
}

}  // namespace corvo::capture_tool
