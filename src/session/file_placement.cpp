#include "session/file_placement.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/exclusive_file.h"

namespace corvo::session {
namespace {

namespace fs = std::filesystem;

// The file system's path of a UTF-8 path.
fs::path pathOf(const std::string& utf8) {
    return fs::u8path(utf8);
}

api::Failure localFailure(std::string reason) {
    return {api::FailureKind::local, std::move(reason)};
}

// A run holds its output directory against runs of other processes through this file, locked
// for the run: a run that dies lets it go with its process.
constexpr char kRunLockName[] = ".corvo-export.lock";
constexpr char kStagingPrefix[] = ".corvo-staging-";
// As long as an export's own exchange may take; a run of another process ends well within it.
constexpr std::chrono::seconds kRunLockWait{30};
constexpr std::chrono::milliseconds kRunLockPoll{20};

api::Outcome<platform::ExclusiveFile> holdDirectory(const std::string& directory) {
    std::string const path = (pathOf(directory) / kRunLockName).u8string();
    auto const deadline = std::chrono::steady_clock::now() + kRunLockWait;
    while (true) {
        auto opened = platform::ExclusiveFile::open(path);
        if (auto* const held = std::get_if<platform::ExclusiveFile>(&opened)) {
            return std::move(*held);
        }
        auto const& refused = std::get<platform::ExclusiveFile::Refused>(opened);
        if (refused.refusal != platform::ExclusiveFile::Refusal::heldElsewhere) {
            return localFailure("the output directory \"" + directory +
                                "\" cannot be held for the run: " + refused.reason);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return localFailure("the output directory \"" + directory +
                                "\" is being written by another run, which did not end within " +
                                std::to_string(kRunLockWait.count()) + " s");
        }
        std::this_thread::sleep_for(kRunLockPoll);
    }
}

// Removes the staging that runs which died left behind; only a run that holds the directory
// calls it, so no live run's staging is among them.
void removeDeadStaging(const std::string& directory) {
    std::error_code error;
    std::vector<fs::path> dead;
    for (fs::directory_iterator entry(pathOf(directory), error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().u8string().rfind(kStagingPrefix, 0) == 0) {
            dead.push_back(entry->path());
        }
    }
    for (const auto& path : dead) {
        fs::remove_all(path, error);
    }
}

// A directory of one run's files inside the output directory, removed with all it holds when
// the run ends, whatever its outcome.
class Staging {
  public:
    explicit Staging(fs::path path) : path_(std::move(path)) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A new directory with a short name inside `directory`, so that a path that fits there fits in
// it too. Names left by a run that never ended (the process died) are passed over.
api::Outcome<fs::path> makeStaging(const std::string& directory) {
    static std::atomic<unsigned> made{0};
    std::error_code error;
    for (int attempt = 0; attempt < 1000 && !error; ++attempt) {
        fs::path path = pathOf(directory) / (kStagingPrefix + std::to_string(made++));
        if (fs::create_directory(path, error)) {
            return path;
        }
    }
    return localFailure("no staging directory could be made in \"" + directory +
                        "\": " + (error ? error.message() : "every name is taken"));
}

// Writes `content` whole to `path`; the reason when it cannot.
std::optional<std::string> writeWhole(const fs::path& path, const std::string& content) {
    errno = 0;
    // Text mode: a line end becomes the platform's own.
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    file << content;
    file.close();
    if (!file.fail()) {
        return std::nullopt;
    }
    return errno != 0 ? std::generic_category().message(errno) : "the write failed";
}

// Makes room for each file where a directory holds its place: fails naming the first such
// place when other entries are kept, removes them when they go anyway.
api::Outcome<api::Done> clearPlaces(const std::string& directory,
                                    const std::vector<PlannedFile>& files, OtherEntries others) {
    for (const auto& file : files) {
        fs::path const place = pathOf(directory) / pathOf(file.name);
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(place, error))) {
            continue;
        }
        if (others == OtherEntries::kept) {
            return localFailure("\"" + file.name + "\" in \"" + directory +
                                "\" is a directory, so the file cannot take its place");
        }
        fs::remove_all(place, error);
        if (error) {
            return localFailure("the directory \"" + file.name + "\" in \"" + directory +
                                "\" could not be removed: " + error.message());
        }
    }
    return api::Done{};
}

// Removes every entry of `directory` that is neither one of `files` nor the staging.
api::Outcome<api::Done> removeOthers(const std::string& directory,
                                     const std::vector<PlannedFile>& files,
                                     const fs::path& staging) {
    std::set<std::string> kept{fileNameKey(staging.filename().u8string()),
                               fileNameKey(kRunLockName)};
    for (const auto& file : files) {
        kept.insert(fileNameKey(file.name));
    }
    std::vector<fs::path> others;
    std::error_code error;
    for (fs::directory_iterator entry(pathOf(directory), error), end; !error && entry != end;
         entry.increment(error)) {
        if (kept.count(fileNameKey(entry->path().filename().u8string())) == 0) {
            others.push_back(entry->path());
        }
    }
    for (std::size_t i = 0; i < others.size() && !error; ++i) {
        fs::remove_all(others[i], error);
    }
    if (error) {
        return localFailure("the output directory \"" + directory +
                            "\" could not be emptied of instruments that left: " + error.message());
    }
    return api::Done{};
}

}  // namespace

api::Outcome<api::Done> ensureDirectory(const std::string& directory) {
    std::error_code error;
    fs::path const path = pathOf(directory);
    fs::create_directories(path, error);
    if (!error && fs::is_directory(path, error)) {
        return api::Done{};
    }
    return localFailure("the output directory \"" + directory + "\" cannot be used: " +
                        (error ? error.message() : "it is not a directory"));
}

api::Outcome<api::Done> writeFiles(const std::string& directory,
                                   const std::vector<PlannedFile>& files, OtherEntries others) {
    auto const held = holdDirectory(directory);
    if (!held) {
        return held.failure();
    }
    removeDeadStaging(directory);
    auto const made = makeStaging(directory);
    if (!made) {
        return made.failure();
    }
    Staging const staging(made.value());
    for (const auto& file : files) {
        if (auto const reason = writeWhole(staging.path() / pathOf(file.name), file.content)) {
            return localFailure("the file \"" + file.name + "\" could not be written in \"" +
                                directory + "\": " + *reason);
        }
    }
    auto const cleared = clearPlaces(directory, files, others);
    if (!cleared) {
        return cleared;
    }
    for (const auto& file : files) {
        std::error_code error;
        fs::rename(staging.path() / pathOf(file.name), pathOf(directory) / pathOf(file.name),
                   error);
        if (error) {
            return localFailure("the file \"" + file.name + "\" could not be renamed into \"" +
                                directory + "\": " + error.message());
        }
    }
    return others == OtherEntries::removed ? removeOthers(directory, files, staging.path())
                                           : api::Outcome<api::Done>(api::Done{});
}

}  // namespace corvo::session
