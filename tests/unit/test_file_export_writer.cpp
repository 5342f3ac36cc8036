#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/platform.h"
#include "session/file_export_writer.h"
#include "session/file_placement.h"

namespace {

namespace fs = std::filesystem;
using namespace corvo::session;

constexpr char kRunLock[] = ".corvo-export.lock";

constexpr FileExportPlan kLines{
    "fundamental",        "Symbol", ".txt", FileMode::appendLine, AnswerShape::arrayOfObjects,
    OtherEntries::removed};
constexpr FileExportPlan kLast{
    "iaa", "symbol", ".json", FileMode::replace, AnswerShape::arrayOfObjects, OtherEntries::kept};
constexpr FileExportPlan kKeyed{
    "volume",          "Symbol", ".txt", FileMode::appendLine, AnswerShape::objectOfObjects,
    OtherEntries::kept};

class FileExportWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() /
            ("corvo-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string out() const { return (root_ / "out").string(); }
    static std::string read(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The entries of the output directory but the lock file through which runs hold it.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root_ / "out")) {
            if (entry.path().filename() != kRunLock) {
                found.push_back(entry.path().filename().string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // Every entry below the output directory, with the contents of the files.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "out")) {
            if (entry.path().filename() != kRunLock) {
                found[entry.path().string()] =
                    entry.is_regular_file() ? read(entry.path()) : "<dir>";
            }
        }
        return found;
    }

    // Plans and writes `text`; false when the answer was refused.
    bool write(const std::string& text, const FileExportPlan& plan) {
        auto const files = planFiles(text, plan);
        return files && writeFiles(out(), files.value(), plan.others).ok();
    }

    fs::path root_;
};

TEST(FilesDirectory, IsTheSiblingOfALibrariesDirectoryAndNothingElse) {
    char const s = corvo::platform::kPathSeparator;
    auto const path = [s](std::string text) {
        std::replace(text.begin(), text.end(), '/', s);
        return text;
    };
    EXPECT_EQ(filesDirectoryOf(path("/terminal/MQL5/Libraries/libCorvo.so")),
              path("/terminal/MQL5/Files"));
    EXPECT_EQ(filesDirectoryOf(path("Libraries/libCorvo.so")), "Files");
    // An installed PREFIX/lib, a Python package, look-alikes: no default to make up.
    for (auto const* elsewhere :
         {"/usr/local/lib/libCorvo.so", "/venv/site-packages/corvo/lib/libCorvo.so",
          "/x/Somewheres/lib.so", "/x/MyLibraries/lib.so", "/x/Libraries/sub/lib.so",
          "/short/lib.so", "lib.so"}) {
        EXPECT_EQ(filesDirectoryOf(path(elsewhere)), std::nullopt) << elsewhere;
    }
    EXPECT_EQ(filesDirectoryOf(path("/x/libraries/lib.so")).has_value(),
              corvo::platform::kFileNamesIgnoreCase);
}

TEST(FileNames, DeviceNamesGetAnUnderscoreAndUnusableCodesAreRefused) {
    for (auto const& [code, name] : std::vector<std::pair<std::string, std::string>>{
             {"COM7", "COM7_.txt"},
             {"com7", "com7_.txt"},
             {"CON", "CON_.txt"},
             {"prn", "prn_.txt"},
             {"Aux", "Aux_.txt"},
             {"nUl", "nUl_.txt"},
             {"COM1", "COM1_.txt"},
             {"LPT9", "LPT9_.txt"},
             {"NUL.x", "NUL_.x.txt"},
             {"CON .a", "CON _.a.txt"},
             {"COM\xC2\xB9", "COM\xC2\xB9_.txt"},
             {"COM0", "COM0.txt"},
             {"COM10", "COM10.txt"},
             {"CONX", "CONX.txt"},
             {"XCON", "XCON.txt"},
             {"LPT", "LPT.txt"},
             {"PTT", "PTT.txt"},
         }) {
        EXPECT_EQ(instrumentFileName(code, ".txt"), name) << code;
    }
    for (auto const* refused : {".", "..", "../escape", "a\\b", "a/b", "a:b", "A*", "A?", "<A>",
                                "A|B", "A\"B", "a\x01"}) {
        EXPECT_FALSE(isSafeFileCode(refused)) << refused;
    }
    EXPECT_TRUE(isSafeFileCode("PTT"));
    EXPECT_TRUE(isSafeFileCode("BRK.B"));
}

TEST_F(FileExportWriter, AppendsOneSortedLinePerElementWithTheSameCode) {
    ASSERT_TRUE(write(R"([{"Symbol":"PTT","b":2,"a":1},{"Symbol":"PTT","a":3}])", kLines));
    EXPECT_EQ(names(), std::vector<std::string>{"PTT.txt"});
    std::string const lineEnd = corvo::platform::kPathSeparator == '\\' ? "\r\n" : "\n";
    EXPECT_EQ(read(root_ / "out" / "PTT.txt"), "{\"Symbol\":\"PTT\",\"a\":1,\"b\":2}" + lineEnd +
                                                   "{\"Symbol\":\"PTT\",\"a\":3}" + lineEnd);
}

TEST_F(FileExportWriter, ReplaceModeKeepsTheLastElementWithoutLineEnd) {
    ASSERT_TRUE(write(R"([{"symbol":"PTT","b":2,"a":1},{"symbol":"PTT","a":3}])", kLast));
    EXPECT_EQ(read(root_ / "out" / "PTT.json"), "{\"a\":3,\"symbol\":\"PTT\"}");
}

TEST_F(FileExportWriter, NamesFilesFromTheCodesJsonText) {
    ASSERT_TRUE(write(
        R"({"k1":{"Symbol":"COM7"},"k2":{"Symbol":42},"k3":{"x":1},"k5":{"Symbol":"../escape"},"k6":{"Symbol":"a/b"},"k7":{"Symbol":"a\u0001b"},"k8":{"Symbol":"\n"}})",
        kKeyed));
    EXPECT_EQ(names(), (std::vector<std::string>{"42.txt", "COM7_.txt", "null.txt"}));
    EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
}

TEST_F(FileExportWriter, AnswersOfAnotherShapeAreRefusedWholeAndWriteNothing) {
    struct Case {
        const char* text;
        const FileExportPlan* plan;
        const char* reason;
    };
    for (auto const& c : std::vector<Case>{
             {R"([{"Symbol":"A"},5,{"Symbol":"B"}])", &kLines,
              "element 1 of the answer is not an object"},
             {R"([{"Symbol":"A"},null])", &kLines, "element 1 of the answer is not an object"},
             {R"({"k":{"Symbol":"A"}})", &kLines, "the answer is not an array of objects"},
             {R"([{"Symbol":"A"}])", &kKeyed, "the answer is not an object of objects"},
             {"0", &kLast, "the answer is not an array of objects"},
             {"", &kLast, "the answer is not JSON"},
             {"{\"a\":1} trailing", &kKeyed, "the answer is not JSON"},
         }) {
        auto const files = planFiles(c.text, *c.plan);
        ASSERT_FALSE(files) << c.text;
        EXPECT_EQ(files.failure().kind, corvo::api::FailureKind::badAnswer);
        EXPECT_EQ(files.failure().reason.rfind(c.reason, 0), 0u) << files.failure().reason;
    }
    EXPECT_THROW(parseAnswer(std::string(100000, '[') + std::string(100000, ']')), AnswerTooDeep);
    EXPECT_FALSE(planFiles(std::string(100000, '[') + std::string(100000, ']'), kLast));
    EXPECT_TRUE(names().empty());
}

TEST_F(FileExportWriter, FilesAreRenamedIntoPlaceAndNothingIsLeftBehind) {
    std::ofstream(root_ / "out" / "OLD.json") << "old";
    std::ofstream(root_ / "out" / "GONE.json") << "gone";
    ASSERT_TRUE(writeFiles(out(), {{"OLD.json", "new"}, {"N.json", "n"}}, OtherEntries::kept));
    EXPECT_EQ(read(root_ / "out" / "OLD.json"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"GONE.json", "N.json", "OLD.json"}));
    ASSERT_TRUE(writeFiles(out(), {{"N.json", "m"}}, OtherEntries::removed));
    EXPECT_EQ(names(), (std::vector<std::string>{"N.json"})) << "no staging is left behind";
    EXPECT_EQ(read(root_ / "out" / "N.json"), "m");
}

TEST_F(FileExportWriter, AFileThatCannotBeWrittenLeavesEveryEntryAsItWas) {
    std::ofstream(root_ / "out" / "OLD.json") << "old";
    std::ofstream(root_ / "out" / "GONE.json") << "gone";
    fs::create_directories(root_ / "out" / "DIR.json" / "inside");
    std::string const tooLong = std::string(252, 'T') + ".json";
    auto const before = tree();
    struct Case {
        std::vector<PlannedFile> files;
        OtherEntries others;
        std::string reason;  // what the reason starts with
    };
    for (auto const& c : std::vector<Case>{
             {{{"OLD.json", "new"}, {tooLong, "x"}, {"N.json", "n"}},
              OtherEntries::kept,
              "the file \"" + tooLong + "\" could not be written in \"" + out() + "\": "},
             {{{"OLD.json", "new"}, {tooLong, "x"}},
              OtherEntries::removed,
              "the file \"" + tooLong + "\" could not be written"},
             {{{"OLD.json", "new"}, {"DIR.json", "x"}},
              OtherEntries::kept,
              "\"DIR.json\" in \"" + out() + "\" is a directory"},
         }) {
        auto const written = writeFiles(out(), c.files, c.others);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.failure().reason.rfind(c.reason, 0), 0u) << written.failure().reason;
        EXPECT_EQ(tree(), before) << c.reason;
    }
    // Where other entries go anyway, a directory in a file's place goes with them.
    ASSERT_TRUE(writeFiles(out(), {{"DIR.json", "x"}}, OtherEntries::removed));
    EXPECT_EQ(names(), std::vector<std::string>{"DIR.json"});
    EXPECT_EQ(read(root_ / "out" / "DIR.json"), "x");
}

TEST_F(FileExportWriter, CodesMakingOneFileNameMakeOneFile) {
    // "COM7" and "COM7_" are both COM7_.txt; where names ignore case, so are "ab" and "AB".
    ASSERT_TRUE(write(
        R"([{"Symbol":"COM7","n":1},{"Symbol":"COM7_","n":2},{"Symbol":"ab"},{"Symbol":"AB"}])",
        kLines));
    EXPECT_EQ(read(root_ / "out" / "COM7_.txt"),
              "{\"Symbol\":\"COM7\",\"n\":1}\n"
              "{\"Symbol\":\"COM7_\",\"n\":2}\n");
    EXPECT_EQ(names().size(), corvo::platform::kFileNamesIgnoreCase ? 2u : 3u);
}

TEST_F(FileExportWriter, OutputDirectoriesAreCreatedWithTheirParentsOrNamed) {
    EXPECT_TRUE(ensureDirectory((root_ / "a" / "b" / "c").string()));
    EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
    std::ofstream(root_ / "plain") << "a file";
    for (auto const& path : {root_ / "plain", root_ / "plain" / "below"}) {
        auto const used = ensureDirectory(path.string());
        ASSERT_FALSE(used);
        EXPECT_NE(used.failure().reason.find(path.string()), std::string::npos);
    }
}

}  // namespace
