// File exports: the library loaded from ".../Libraries/" writes below the sibling "Files", all
// of its files or none; anywhere else there is no default directory.
#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "corvo.h"
#include "exports/directory_holder.h"
#include "exports/export_session.h"

namespace {

using namespace corvo::testing;
namespace fs = std::filesystem;

// Drives the library's three all-symbols exports (fundamental, IAA and volume) against stubbed
// HTTP targets and checks what lands under the Files directory. Each test sets answers with
// services().answer or answerAll, runs exports through lib() or runAll, then compares sorted
// listings, file contents or whole-tree snapshots. SetUp resets the stub services and removes the
// three kind directories, so each test starts with empty output. namesIn hides the lock file, and
// snapshotOfFiles records paths and bytes so before and after can be compared. SmallFileSystem,
// LibraryCopy and DirectoryHolder add what the normal session lacks: a nearly full disk, a library
// loaded from another location, and another holder of a directory.
constexpr char kFundaTarget[] = "/getfundalastyearallsym";
constexpr char kIaaTarget[] = "/get_iaa_all_symbols";
constexpr char kVolumeTarget[] = "/getvolumeallsymbols";

// A file system of 160 KiB mounted over a directory for one test, unmounted at its end. Mounting
// needs privileges that a test run may lack: `mounted()` says whether it took.
class SmallFileSystem {
  public:
    // The mount point is created first because mount needs an existing directory. strerror(errno)
    // is read at once on failure, before a later call can change errno, so the skip message names
    // the real cause.
    explicit SmallFileSystem(const fs::path& where) : where_(where) {
        fs::create_directories(where_);
        mounted_ = ::mount("corvo-small", where_.c_str(), "tmpfs", 0, "size=160k") == 0;
        reason_ = mounted_ ? "" : std::strerror(errno);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        // Nothing is unmounted when the mount never took. MNT_DETACH unmounts lazily, so the
        // destructor does not fail when something in the mount is still open.
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string reason_;
};

// Another copy of the library, loaded from `path` with a session of its own against the same
// services; ended and unloaded with its scope.
class LibraryCopy {
  public:
    // RTLD_NOW makes unresolved symbols fail here rather than at first call. RTLD_LOCAL keeps this
    // copy's symbols apart from the copy the suite already loaded. A failed load throws with
    // dlerror's text.
    explicit LibraryCopy(const fs::path& path)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        }
// Fills each Exports member listed in export_names.inc with the same-named symbol of this copy, so
// exports() reaches this copy and not the one linked into the test.
#define CORVO_EXPORT_ENTRY(name) \
    exports_.name = reinterpret_cast<decltype(&::name)>(dlsym(handle_, #name));
#include "exports/export_names.inc"
#undef CORVO_EXPORT_ENTRY
        exportFiles =
            reinterpret_cast<decltype(&::corvo_export_files)>(dlsym(handle_, "corvo_export_files"));
        lastError =
            reinterpret_cast<decltype(&::corvo_last_error)>(dlsym(handle_, "corvo_last_error"));
        auto const start =
            reinterpret_cast<decltype(&::corvo_start)>(dlsym(handle_, "corvo_start"));
        // Uses the same stub HTTP port as the suite's own session. started_ only records whether
        // corvo_start returned CORVO_OK, and tests assert it before calling any export.
        started_ = start("copy-key", 77, "127.0.0.1", services().http.port()) == CORVO_OK;
    }
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;
    // cs_Deinitial ends the copy's session before dlclose unloads its code. It is called whether
    // or not the start succeeded.
    ~LibraryCopy() {
        exports_.cs_Deinitial();
        dlclose(handle_);
    }
    bool started() const {
        return started_;
    }
    const Exports& exports() const {
        return exports_;
    }

    // Bound by dlsym in the constructor and left public, so tests call the copy's
    // corvo_export_files and corvo_last_error directly.
    decltype(&::corvo_export_files) exportFiles = nullptr;
    decltype(&::corvo_last_error) lastError = nullptr;

  private:
    void* handle_;
    Exports exports_;
    bool started_ = false;
};

// `count` elements of codes I0, I1, ... for every export, each carrying `size` bytes of filler.
std::string instruments(int count, std::size_t size) {
    // For example, instruments(2, 3) dumps
    // [{"Symbol":"I0","f":"fff","symbol":"I0"},{"Symbol":"I1","f":"fff","symbol":"I1"}];
    // nlohmann's default object type keeps keys sorted.
    nlohmann::json elements = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        std::string const code = "I" + std::to_string(i);
        // Both Symbol and symbol are set, so one body serves the exports that read either spelling
        // when answerAll sends it to all three.
        elements.push_back({{"Symbol", code}, {"symbol", code}, {"f", std::string(size, 'f')}});
    }
    return elements.dump();
}

class FileExports : public ::testing::Test {
  protected:
    // The session is made once for the whole suite; if it cannot be made, the ASSERT fails every
    // test in the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(ensureSession()); }
    void SetUp() override {
        // Only the three kind directories are removed, so Files itself and the lock files it holds
        // elsewhere stay between tests.
        services().reset();
        for (auto const* name : {"fundamental", "iaa", "volume"}) {
            fs::remove_all(files() / name);
        }
    }
    static fs::path files() { return LoadedLibrary::instance().filesDirectory(); }
    static std::string read(const fs::path& path) {
        // Binary mode returns the bytes unchanged. A missing file reads as an empty string rather
        // than an error.
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The files of a directory, but the lock file through which runs hold it, which stays.
    static std::vector<std::string> namesIn(const fs::path& directory) {
        std::vector<std::string> names;
        // A directory that does not exist lists as empty, so tests can check a kind before its
        // first run. Names are sorted because directory_iterator order is unspecified.
        if (fs::exists(directory)) {
            for (const auto& entry : fs::directory_iterator(directory)) {
                if (entry.path().filename() != kRunLock) {
                    names.push_back(entry.path().filename().string());
                }
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The same elements to all three: an array to fundamental and IAA, an object keyed by
    // position to volume. A text that is no array goes to all three as it is.
    static void answerAll(const std::string& body) {
        services().answer(kFundaTarget, Reply::text(body));
        services().answer(kIaaTarget, Reply::text(body));
        // Parsing without exceptions turns a body that is not JSON into a discarded value. That
        // value fails is_array, so the body is sent to volume unchanged.
        auto const parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_array()) {
            services().answer(kVolumeTarget, Reply::text(body));
            return;
        }
        nlohmann::json keyed = nlohmann::json::object();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            // Keys start at k100000 so that sorting them as text keeps element order. Element 0
            // gets k100000 and element 12 gets k100012, whereas plain k9 would sort after k12.
            keyed["k" + std::to_string(100000 + i)] = parsed[i];
        }
        services().answer(kVolumeTarget, Reply::text(keyed.dump()));
    }
    // Every file and directory below Files, with the contents of the files.
    static std::map<std::string, std::string> snapshotOfFiles() {
        std::map<std::string, std::string> found;
        // Keys are full path strings, and directories map to "<dir>". An added empty directory, a
        // removed file or changed bytes each make two snapshots differ. The iterator throws if
        // Files does not exist.
        for (const auto& entry : fs::recursive_directory_iterator(files())) {
            found[entry.path().string()] = entry.is_regular_file() ? read(entry.path()) : "<dir>";
        }
        return found;
    }
    static bool runAll() {
        // All three exports are called before the results are combined, so a failing export does
        // not stop the later ones from running.
        bool const fundamental = lib().ea_FundamentalAllLastYearFile();
        bool const iaa = lib().ea_IAAAllSymbolsFile();
        bool const volume = lib().ea_VolumeAllSymbolsFile();
        return fundamental && iaa && volume;
    }
};

TEST_F(FileExports, OneFilePerCodeWithMembersInKeyOrder) {
    services().answer(kFundaTarget,
                      Reply::text(R"([{"Symbol":"PTT","b":2,"a":1},{"Symbol":"PTT","a":3}])"));
    services().answer(kIaaTarget,
                      Reply::text(R"([{"symbol":"PTT","b":2,"a":1},{"symbol":"PTT","a":3}])"));
    services().answer(kVolumeTarget, Reply::text(R"({"x":{"Symbol":"V","n":1.5}})"));
    ASSERT_TRUE(runAll());
    // Fundamental keeps one line per element, in arrival order with keys sorted. IAA and volume
    // hold only the last element of the code, as one object with no newline.
    EXPECT_EQ(namesIn(files() / "fundamental"), std::vector<std::string>{"PTT.txt"});
    EXPECT_EQ(read(files() / "fundamental" / "PTT.txt"),
              "{\"Symbol\":\"PTT\",\"a\":1,\"b\":2}\n{\"Symbol\":\"PTT\",\"a\":3}\n");
    EXPECT_EQ(read(files() / "iaa" / "PTT.json"), "{\"a\":3,\"symbol\":\"PTT\"}");
    EXPECT_EQ(read(files() / "volume" / "V.json"), "{\"Symbol\":\"V\",\"n\":1.5}");
}

TEST_F(FileExports, CodesNameTheFilesAlikeOnEveryPlatform) {
    // Windows takes CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (any case, before any extension) for
    // devices, and "a:b" for a stream of "a": device names get "_", such codes are skipped.
    std::string answer = "[";
    for (auto const* code : {"COM7", "com7", "COM1", "CON", "prn", "Aux", "NUL.x", "LPT9", "lpt1",
                             "COM0", "CONX", "a:b", "A*B", "Q?"}) {
        answer += std::string(R"({"Symbol":")") + code + R"(","symbol":")" + code + R"("},)";
    }
    answer += R"({"Symbol":42,"symbol":42},{"other":1}])";
    answerAll(answer);
    ASSERT_TRUE(runAll());
    // Reserved device names gain "_" before any extension, so NUL.x becomes NUL_.x, while COM0 and
    // CONX stay as they are. The numeric code 42 becomes "42", the element with neither key
    // becomes "null", and a:b, A*B and Q? produce no file.
    std::vector<std::string> expected{"42",   "COM0",   "COM1_", "COM7_", "CONX", "CON_", "LPT9_",
                                      "Aux_", "NUL_.x", "com7_", "lpt1_", "null", "prn_"};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> fundamental;
    std::vector<std::string> iaa;
    for (auto const& stem : expected) {
        fundamental.push_back(stem + ".txt");
        iaa.push_back(stem + ".json");
    }
    EXPECT_EQ(namesIn(files() / "fundamental"), fundamental);
    EXPECT_EQ(namesIn(files() / "iaa"), iaa);
}

TEST_F(FileExports, AnEmptyAnswerEmptiesFundamentalAndLeavesTheOthers) {
    answerAll(R"([{"Symbol":"KEEP","symbol":"KEEP"}])");
    ASSERT_TRUE(runAll());
    answerAll("[]");
    // An empty array still succeeds. Fundamental is emptied to match it, while IAA and volume keep
    // KEEP.json from the first run.
    EXPECT_TRUE(runAll());
    EXPECT_TRUE(fs::is_directory(files() / "fundamental"));
    EXPECT_TRUE(namesIn(files() / "fundamental").empty()) << "no instrument is left";
    EXPECT_EQ(namesIn(files() / "iaa"), std::vector<std::string>{"KEEP.json"});
    EXPECT_EQ(namesIn(files() / "volume"), std::vector<std::string>{"KEEP.json"});
}

TEST_F(FileExports, ANameThatFitsIsWrittenAndOneThatDoesNotLeavesEveryFileAsItWas) {
    // 245 + ".json" fits the 255 bytes of a name; 252 + ".txt" does not.
    std::string const fits(245, 'F');
    std::string const tooLong(252, 'T');
    answerAll(R"([{"Symbol":"KEEP","symbol":"KEEP"},{"Symbol":")" + fits + R"(","symbol":")" +
              fits + R"("}])");
    ASSERT_TRUE(runAll());
    EXPECT_EQ(namesIn(files() / "fundamental"),
              (std::vector<std::string>{fits + ".txt", "KEEP.txt"}));
    EXPECT_EQ(namesIn(files() / "iaa"), (std::vector<std::string>{fits + ".json", "KEEP.json"}));
    EXPECT_EQ(namesIn(files() / "volume"), (std::vector<std::string>{fits + ".json", "KEEP.json"}));

    auto const before = snapshotOfFiles();
    answerAll(R"([{"Symbol":"NEW","symbol":"NEW"},{"Symbol":")" + tooLong + R"(","symbol":")" +
              tooLong + R"("}])");
    // One name that is too long fails all three exports, and NEW is not written either: each
    // export writes all of its files or none.
    EXPECT_FALSE(lib().ea_FundamentalAllLastYearFile());
    EXPECT_FALSE(lib().ea_IAAAllSymbolsFile());
    EXPECT_FALSE(lib().ea_VolumeAllSymbolsFile());
    EXPECT_EQ(snapshotOfFiles(), before) << "nothing written, removed or left behind";
}

TEST_F(FileExports, AFullFileSystemFailsTheRunAndLeavesEveryFileAsItWas) {
    struct Case {
        const char* directory;
        bool (*run)();
    };
    // Only fundamental and IAA are run on the small file system.
    for (auto const& c : std::vector<Case>{
             {"fundamental", [] { return lib().ea_FundamentalAllLastYearFile(); }},
             {"iaa", [] { return lib().ea_IAAAllSymbolsFile(); }},
         }) {
        // A fresh mount per case over that kind's directory, so the directory starts empty and is
        // unmounted when the iteration ends. GTEST_SKIP ends the whole test, not just this case.
        SmallFileSystem const small(files() / c.directory);
        if (!small.mounted()) {
            GTEST_SKIP() << "no file system can be mounted here: " << small.reason();
        }
        // 20 files of one page fit; 20 of three pages do not fit beside them.
        answerAll(instruments(20, 3000));
        ASSERT_TRUE(c.run()) << c.directory;
        ASSERT_EQ(namesIn(files() / c.directory).size(), 20u);
        // Taken while the mount is in place, so the snapshot includes the 20 files on the small
        // file system.
        auto const before = snapshotOfFiles();
        answerAll(instruments(20, 10000));
        EXPECT_FALSE(c.run()) << c.directory;
        EXPECT_EQ(snapshotOfFiles(), before) << c.directory << ": nothing changed or left behind";
    }
}

TEST_F(FileExports, WithoutALibrariesDirectoryThereIsNoDefaultAndNothingIsMadeUp) {
    auto const root =
        fs::temp_directory_path() / ("corvo-no-default-" + std::to_string(::getpid()));
    // The name includes the process id so that parallel runs use separate roots. The root is
    // cleared first so that leftovers from an earlier run with the same id cannot count.
    fs::remove_all(root);
    // An installed PREFIX/lib, and a Python package's corvo/lib.
    std::vector<fs::path> const libraries{root / "install" / "prefix" / "lib",
                                          root / "site-packages" / "corvo" / "lib"};
    for (auto const& directory : libraries) {
        fs::create_directories(directory);
        // Each copy of the library under test sits in a directory not named Libraries, which is
        // the case where the overview says no default directory exists.
        fs::copy_file(CORVO_LIBRARY_PATH, directory / "libCorvoStreaming_DLL.so");
    }
    // Names only: the libraries are too large to hold twice and print.
    auto const paths = [&] {
        std::vector<fs::path> found(fs::recursive_directory_iterator(root), {});
        std::sort(found.begin(), found.end());
        return found;
    };
    auto const before = paths();
    answerAll(R"([{"Symbol":"X","symbol":"X"}])");
    for (auto const& directory : libraries) {
        LibraryCopy const copy(directory / "libCorvoStreaming_DLL.so");
        ASSERT_TRUE(copy.started()) << directory;
        EXPECT_FALSE(copy.exports().ea_FundamentalAllLastYearFile()) << directory;
        EXPECT_FALSE(copy.exports().ea_IAAAllSymbolsFile()) << directory;
        // With a null directory, the volume export returns CORVO_BAD_ARGUMENT, and the copy's last
        // error asks for a directory.
        EXPECT_EQ(copy.exportFiles(CORVO_FILES_VOLUME, nullptr), CORVO_BAD_ARGUMENT) << directory;
        EXPECT_NE(std::string(copy.lastError()).find("pass a directory"), std::string::npos)
            << copy.lastError();
    }
    // Each copy's destructor has already run, so the listing covers everything the copies did.
    EXPECT_EQ(paths(), before) << "no directory was made up";
    fs::remove_all(root);
}

TEST_F(FileExports, AFailureOfAnyKindLeavesEveryFileAsItWas) {
    answerAll(R"([{"Symbol":"KEEP","symbol":"KEEP"}])");
    ASSERT_TRUE(runAll());
    // The nested empty directories become part of the snapshot, so a failing run may neither
    // remove them nor add anything beside them.
    fs::create_directories(files() / "fundamental" / "sub" / "deeper");
    auto const before = snapshotOfFiles();
    struct Case {
        const char* what;
        Reply reply;
    };
    for (auto const& c : std::vector<Case>{
             {"a failed exchange", Reply::closeWithoutReply()},
             {"an answer that is not JSON", Reply::text("<html>not json</html>")},
             {"an empty answer", Reply::text("")},
             {"an answer of another shape", Reply::text("7")},
             {"an element that is not an object", Reply::text(R"([{"Symbol":"A"},7])")},
             {"a null element", Reply::text(R"({"k":{"Symbol":"A"},"n":null})")},
             {"hostile nesting", Reply::text(std::string(200000, '[') + std::string(200000, ']'))},
         }) {
        // The same reply goes to all three targets, so each export meets the same failure.
        for (auto const* target : {kFundaTarget, kIaaTarget, kVolumeTarget}) {
            services().answer(target, c.reply);
        }
        EXPECT_FALSE(lib().ea_FundamentalAllLastYearFile()) << c.what;
        EXPECT_FALSE(lib().ea_IAAAllSymbolsFile()) << c.what;
        EXPECT_FALSE(lib().ea_VolumeAllSymbolsFile()) << c.what;
        EXPECT_EQ(snapshotOfFiles(), before) << c.what;
    }
}

TEST_F(FileExports, MissingDirectoriesAreCreatedWithTheirParents) {
    // Removes Files itself, not just the kind directories, so the run must create Files and then
    // each kind below it.
    fs::remove_all(files());
    answerAll(R"([{"Symbol":"NEW","symbol":"NEW"}])");
    ASSERT_TRUE(runAll());
    EXPECT_EQ(namesIn(files() / "fundamental"), std::vector<std::string>{"NEW.txt"});
    EXPECT_EQ(namesIn(files() / "volume"), std::vector<std::string>{"NEW.json"});
}

TEST_F(FileExports, CodesCannotLeaveTheOutputDirectory) {
    answerAll(R"([{"Symbol":"../escape","symbol":"../escape"},{"Symbol":"a/b","symbol":"a/b"},
                  {"Symbol":"..","symbol":".."},{"Symbol":"x\u0001y","symbol":"ok"}])");
    // Unusable codes are skipped rather than failing the run. Nothing escapes into Files, and
    // fundamental gets no file at all. IAA writes only ok.json because it takes the code from
    // symbol, while Symbol holds the control character.
    EXPECT_TRUE(runAll());
    EXPECT_FALSE(fs::exists(files() / "escape.txt"));
    EXPECT_FALSE(fs::exists(files() / "escape.json"));
    EXPECT_TRUE(namesIn(files() / "fundamental").empty());
    EXPECT_EQ(namesIn(files() / "iaa"), std::vector<std::string>{"ok.json"});
}

TEST_F(FileExports, LargeAnswersOfOneCodeAreWrittenWhole) {
    std::string duplicates = "[";
    for (int i = 0; i < 5000; ++i) {
        duplicates += R"({"Symbol":"DUP","symbol":"DUP","i":)" + std::to_string(i) + "},";
    }
    // That makes 5001 elements of one code, the last with a 1 MiB string, and all of them go into
    // a single DUP file per kind.
    duplicates += R"({"Symbol":"DUP","symbol":"DUP","s":")" + std::string(1 << 20, 'h') + "\"}]";
    answerAll(duplicates);
    EXPECT_TRUE(runAll());
    EXPECT_EQ(namesIn(files() / "fundamental"), std::vector<std::string>{"DUP.txt"});
}

TEST_F(FileExports, AnEightMebibyteAnswerOf2000InstrumentsIsWrittenWhole) {
    std::string answer = "[";
    std::string const filler(4000, 'f');
    for (int i = 0; i < 2000; ++i) {
        answer += R"({"Symbol":"I)" + std::to_string(i) + R"(","symbol":"I)" + std::to_string(i) +
                  R"(","f":")" + filler + "\"},";
    }
    // Turns the trailing comma after the last element into the closing bracket.
    answer.back() = ']';
    ASSERT_LT(answer.size(), 8u << 20);
    answerAll(answer);
    EXPECT_TRUE(runAll());
    EXPECT_EQ(namesIn(files() / "fundamental").size(), 2000u);
    EXPECT_EQ(namesIn(files() / "iaa").size(), 2000u);
    // The volume file holds one element: 4000 filler bytes plus 42 bytes of braces, quotes,
    // colons, commas, the keys Symbol, f and symbol, and I1999 twice.
    EXPECT_EQ(read(files() / "volume" / "I1999.json").size(), 4000u + 42);
}

TEST_F(FileExports, ConcurrentCallsOfOneExportRunOneAfterAnother) {
    answerAll(R"([{"Symbol":"C","symbol":"C"}])");
    std::vector<std::thread> hosts;
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads call the same export at once. All must succeed, and the file must hold the
        // one element exactly once.
        hosts.emplace_back([&] { succeeded += lib().ea_FundamentalAllLastYearFile(); });
    }
    for (auto& host : hosts) {
        host.join();
    }
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_EQ(read(files() / "fundamental" / "C.txt"), "{\"Symbol\":\"C\",\"symbol\":\"C\"}\n")
        << "exactly one line per element";
}

TEST_F(FileExports, ARunWaitsForAnotherProcessesRunAndClearsWhatDeadRunsLeft) {
    answerAll(R"([{"Symbol":"W","symbol":"W"}])");
    // What runs killed mid-way leave in each kind's directory.
    for (auto const* name : {"fundamental", "iaa", "volume"}) {
        fs::create_directories(files() / name / ".corvo-staging-41");
        std::ofstream(files() / name / ".corvo-staging-41" / "X.json") << "{}";
    }
    // Holds the iaa directory from outside this process, so the IAA run below must wait for it.
    DirectoryHolder other(files() / "iaa");
    ASSERT_TRUE(other.held());
    std::atomic<bool> iaaDone{false};
    std::thread host([&] {
        EXPECT_TRUE(lib().ea_IAAAllSymbolsFile());
        iaaDone = true;
    });
    // Waits until the IAA run has sent its request, so what it waits for afterwards is the
    // directory and not the stub service.
    ASSERT_TRUE(eventually([] { return !services().requestsTo(kIaaTarget).empty(); }));
    // A whole run of another directory, after the IAA run had its answer: that one still waits.
    EXPECT_TRUE(lib().ea_VolumeAllSymbolsFile());
    EXPECT_FALSE(iaaDone) << "it went ahead while another process held its directory";
    // The dead run's staging in iaa is still present because the waiting IAA run has not yet taken
    // the directory.
    EXPECT_EQ(namesIn(files() / "iaa"), std::vector<std::string>{".corvo-staging-41"});
    // Killing the holder lets the IAA run go ahead, so host.join returns.
    other.kill();
    host.join();
    EXPECT_TRUE(lib().ea_FundamentalAllLastYearFile());
    // Each kind ends with W alone, so the .corvo-staging-41 left in each directory has been
    // removed by that kind's run.
    for (auto const* name : {"fundamental", "iaa", "volume"}) {
        EXPECT_EQ(namesIn(files() / name),
                  std::vector<std::string>{name == std::string("fundamental") ? "W.txt" : "W.json"})
            << name << ": the dead runs' staging is gone";
    }
}

}  // namespace
