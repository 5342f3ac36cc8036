// The capture file on its own: the bytes of headers and records against vectors computed by
// Python's struct and zlib, round trips of awkward payloads, and how the reader treats a torn
// tail, a flipped byte (a damaged length included: whole records after it tell it from a torn
// tail), a bad header and an append to an existing file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "capture/capture_format.h"
#include "capture/capture_reader.h"
#include "support/known_answers.h"

namespace {

namespace fs = std::filesystem;
using namespace corvo::capture;
using corvo::testing::fromHex;
using corvo::testing::knownAnswers;

std::vector<corvo::testing::KnownAnswer> casesOf(const std::string& name) {
    std::vector<corvo::testing::KnownAnswer> cases;
    for (auto& known : knownAnswers("capture.txt")) {
        if (known.at("case") == name) {
            cases.push_back(std::move(known));
        }
    }
    return cases;
}

Record recordOf(const corvo::testing::KnownAnswer& known) {
    return {static_cast<RecordKind>(std::stoi(known.at("kind"))), std::stoll(known.at("time")),
            fromHex(known.at("topic")), fromHex(known.at("payload"))};
}

std::string encoded(const Record& record) {
    std::string out;
    appendRecord(out, record.kind, record.timeNs, record.topic, record.payload);
    return out;
}

class CaptureFile : public ::testing::Test {
  protected:
    ~CaptureFile() override { fs::remove(path); }

    void write(const std::string& bytes) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // Every record up to the end, and whether the end was a torn record.
    std::pair<std::vector<Record>, bool> readAll() const {
        CaptureReader reader(path.string());
        std::vector<Record> records;
        while (auto record = reader.next()) {
            records.push_back(std::move(*record));
        }
        return {records, reader.endedTorn()};
    }

    // The offset the reader's error names, or -1 when it read to the end without one.
    long long failingOffset() const {
        try {
            readAll();
        } catch (const CaptureError& error) {
            return static_cast<long long>(error.offset());
        }
        return -1;
    }

    fs::path path =
        fs::temp_directory_path() / ("corvo-capture-unit-" + std::to_string(::getpid()) + ".cap");
    std::string const header = encodeHeader(R"({"library":"test"})");
};

TEST(CaptureFormat, Crc32MatchesZlib) {
    for (const auto& known : casesOf("crc")) {
        std::string const data = fromHex(known.at("data"));
        EXPECT_EQ(crc32(data), std::stoul(known.at("crc"), nullptr, 16)) << known.at("data");
        // Taken in two pieces, the running value carries over.
        std::size_t const half = data.size() / 2;
        EXPECT_EQ(crc32(std::string_view(data).substr(half), crc32(data.substr(0, half))),
                  crc32(data));
    }
}

TEST(CaptureFormat, RecordsAreTheKnownBytes) {
    auto const cases = casesOf("record");
    ASSERT_EQ(cases.size(), 5u);
    for (const auto& known : cases) {
        EXPECT_EQ(encoded(recordOf(known)), fromHex(known.at("bytes"))) << known.at("bytes");
    }
}

TEST_F(CaptureFile, TheDocumentedFileIsWrittenAndReadBack) {
    auto const records = casesOf("record");
    auto const file = casesOf("file").at(0);
    std::string const headerJson = fromHex(file.at("header"));
    std::string bytes = encodeHeader(headerJson);
    std::vector<Record> expected;
    for (int i = 0; i < std::stoi(file.at("records")); ++i) {
        expected.push_back(recordOf(records.at(i)));
        bytes += encoded(expected.back());
    }
    // The documented file is a version-1 file; a writer now writes version 2, and readers read
    // both.
    std::string const documented = fromHex(file.at("bytes"));
    std::string versionTwo = documented;
    versionTwo[8] = 2;
    ASSERT_EQ(bytes, versionTwo);

    write(documented);
    CaptureReader reader(path.string());
    EXPECT_EQ(reader.version(), 1);
    EXPECT_EQ(reader.headerJson(), headerJson);
    EXPECT_EQ(reader.offset(), 16 + headerJson.size());
    EXPECT_EQ(readAll(), std::make_pair(expected, false));
}

TEST_F(CaptureFile, AwkwardPayloadsComeBackByteForByte) {
    std::string large(4 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 131 % 251);
    }
    std::vector<Record> const records = {
        {RecordKind::streamMessage, 1, "ZERO_Corvo", std::string("a\0b\0", 4)},
        {RecordKind::streamMessage, 2, std::string("T\0\xff", 3), "\xff\xfe\x80\xc3("},
        {RecordKind::snapshotMember, -5, "BIG_Corvo", large},
        {RecordKind::event, 3, "session-stop", ""},
    };
    std::string bytes = header;
    for (const auto& record : records) {
        bytes += encoded(record);
    }
    write(bytes);
    EXPECT_EQ(readAll(), std::make_pair(records, false));
}

TEST_F(CaptureFile, EveryTruncationOfTheLastRecordStopsQuietlyAfterTheOthers) {
    std::vector<Record> const whole = {{RecordKind::streamMessage, 10, "AAA_Corvo", "{\"p\":1}"},
                                       {RecordKind::event, 11, "connected", "{}"}};
    std::string const last = encoded({RecordKind::streamMessage, 12, "AAB_Corvo", "{\"p\":2}"});
    std::string const before = header + encoded(whole[0]) + encoded(whole[1]);
    for (std::size_t kept = 0; kept < last.size(); ++kept) {
        write(before + last.substr(0, kept));
        EXPECT_EQ(readAll(), std::make_pair(whole, kept > 0)) << kept << " bytes kept";
    }
}

TEST_F(CaptureFile, AFlippedByteIsAnErrorNamingItsRecordsOffset) {
    std::string const first = encoded({RecordKind::streamMessage, 10, "AAA_Corvo", "{\"p\":1}"});
    std::string const second = encoded({RecordKind::streamMessage, 11, "AAB_Corvo", "xyz"});
    std::string const clean = header + first + second + first;
    std::size_t const at = header.size() + first.size();
    // Every byte: length, kind, time, topic length, topic, payload, checksum.
    for (std::size_t i = 0; i < second.size(); ++i) {
        std::string bytes = clean;
        bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x10);
        write(bytes);
        EXPECT_EQ(failingOffset(), static_cast<long long>(at)) << "byte " << i;
        try {
            readAll();
        } catch (const CaptureError& error) {
            EXPECT_NE(std::string(error.what()).find("at byte offset " + std::to_string(at)),
                      std::string::npos)
                << error.what();
        }
    }
    write(clean);
    EXPECT_EQ(failingOffset(), -1);
}

TEST_F(CaptureFile, ABadHeaderIsAnErrorNamingTheField) {
    std::string const json = R"({"library":"test"})";
    auto const changed = [&](std::size_t at, char value) {
        std::string bytes = header;
        bytes[at] = value;
        return bytes;
    };
    std::vector<std::pair<std::string, long long>> const cases = {
        {"", 0},
        {header.substr(0, 15), 0},
        {changed(0, 'X'), 0},
        {changed(8, 3), 8},
        {changed(8, 0), 8},
        {changed(11, 1), 10},
        {header.substr(0, header.size() - 1), 12},
        {"not a capture at all, but long enough", 0},
        {encodeHeader(R"({"library":)"), 16},
        {encodeHeader("[]"), 16},
    };
    for (const auto& [bytes, offset] : cases) {
        write(bytes);
        EXPECT_EQ(failingOffset(), offset) << bytes.size() << " bytes";
    }
    write(header);
    EXPECT_EQ(readAll(), std::make_pair(std::vector<Record>{}, false));
    EXPECT_EQ(CaptureReader(path.string()).headerJson(), json);
}

TEST_F(CaptureFile, AnAppendGoesOnPastTheLastWholeRecordWithoutASecondHeader) {
    EXPECT_EQ(findAppendPoint(path.string()).state, ExistingFile::none) << "absent";
    write("");
    EXPECT_EQ(findAppendPoint(path.string()).state, ExistingFile::none) << "empty";

    Record const first{RecordKind::streamMessage, 1, "AAA_Corvo", "1"};
    Record const appended{RecordKind::event, 2, "session-start", "{}"};
    std::string const whole = header + encoded(first);
    std::string const torn = encoded(appended).substr(0, 9);
    write(whole + torn);
    auto const point = findAppendPoint(path.string());
    ASSERT_EQ(point.state, ExistingFile::capture) << point.reason;
    EXPECT_EQ(point.end, whole.size());

    // What the writer does: cut the torn tail, then append records alone.
    fs::resize_file(path, point.end);
    std::ofstream(path, std::ios::binary | std::ios::app) << encoded(appended);
    EXPECT_EQ(readAll(), std::make_pair(std::vector<Record>{first, appended}, false));
    EXPECT_EQ(findAppendPoint(path.string()).end, fs::file_size(path));

    write("some other file");
    auto const foreign = findAppendPoint(path.string());
    EXPECT_EQ(foreign.state, ExistingFile::refused);
    EXPECT_NE(foreign.reason.find("not a capture file"), std::string::npos) << foreign.reason;
    std::string corrupt = whole + encoded(appended);
    corrupt.back() = static_cast<char>(corrupt.back() ^ 1);
    write(corrupt);
    auto const damaged = findAppendPoint(path.string());
    EXPECT_EQ(damaged.state, ExistingFile::refused);
    EXPECT_NE(damaged.reason.find("offset " + std::to_string(whole.size())), std::string::npos)
        << damaged.reason;
    // A length that runs past the end over a whole record is damage, not a tail to cut.
    std::string overWhole = whole + encoded(appended) + encoded(first);
    overWhole[whole.size() + 2] = 1;
    write(overWhole);
    EXPECT_EQ(findAppendPoint(path.string()).state, ExistingFile::refused);
}

TEST_F(CaptureFile, OnlyAJsonObjectIsAHeader) {
    std::vector<std::pair<std::string, bool>> const cases = {
        {" {\"a\":[1,-2.5e+3,0.5E-1,true,false,null,\"\\u00e9\\n\\\"\",{}]}\r\n", true},
        {"{\"\xc3\xa9\xf0\x9f\x98\x80\":\"\"}", true},
        {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true},
        {"[]", false},
        {R"({"a":01})", false},
        {R"({"a":1,})", false},
        {R"({"a":NaN})", false},
        {R"({"a":"\x"})", false},
        {"{\"a\":\"\x01\"}", false},
        {"{\"a\":\"\xed\xa0\x80\"}", false},
        {"{} {}", false},
    };
    for (const auto& [text, valid] : cases) {
        write(encodeHeader(text));
        EXPECT_EQ(failingOffset(), valid ? -1 : 16) << text;
    }
}

}  // namespace
