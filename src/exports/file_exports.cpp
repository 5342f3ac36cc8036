// File exports: fetch an answer for all instruments, check the whole of it, and only then write
// one file per instrument below the Files directory beside the library's Libraries directory
// (or a directory the caller names, through the C interface), all of them or none. A failure
// leaves every file as it was.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "exports/conventions.h"
#include "exports/file_export_runs.h"
#include "exports/query_targets.h"
#include "platform/platform.h"
#include "session/file_export_writer.h"
#include "session/file_placement.h"

namespace corvo::exports {
namespace {

using api::Done;
using api::Failure;
using api::FailureKind;
using api::Outcome;
using session::AnswerShape;
using session::FileExportPlan;
using session::FileMode;
using session::OtherEntries;

constexpr FileExportPlan kFundamental{
    "fundamental",        "Symbol", ".txt", FileMode::appendLine, AnswerShape::arrayOfObjects,
    OtherEntries::removed};
constexpr FileExportPlan kIAA{
    "iaa", "symbol", ".json", FileMode::replace, AnswerShape::arrayOfObjects, OtherEntries::kept};
constexpr FileExportPlan kVolume{
    "volume",          "Symbol", ".json", FileMode::replace, AnswerShape::objectOfObjects,
    OtherEntries::kept};

const FileExportPlan& planOf(FileKind kind) {
    switch (kind) {
        case FileKind::fundamental:
            return kFundamental;
        case FileKind::iaa:
            return kIAA;
        case FileKind::volume:
            break;
    }
    return kVolume;
}

// The fundamental and IAA files are the answers of their queries for every instrument; the
// volume of every instrument is no query kind.
api::PostOutcome fetch(session::Processor& session, FileKind kind) {
    switch (kind) {
        case FileKind::fundamental:
            return runQuery(session, queryEntry<CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR>(), {});
        case FileKind::iaa:
            return runQuery(session, queryEntry<CORVO_QUERY_IAA_ALL_SYMBOLS>(), {});
        case FileKind::volume:
            break;
    }
    return session.calls().getVolumeAllSymbols();
}

// The output directory of `plan` below `base`, or below the library's Files directory, which
// exists only for a library in a directory named Libraries: anywhere else (an installed
// PREFIX/lib, a Python package) a made-up sibling would be written into.
Outcome<std::string> outputDirectory(const char* base, const FileExportPlan& plan) {
    std::string root;
    if (base != nullptr) {
        root = base;
    } else {
        auto const modulePath =
            platform::modulePathOf(reinterpret_cast<const void*>(&runFileExport));
        if (!modulePath) {
            return Failure{FailureKind::local, "the library's own path is unknown"};
        }
        auto const files = session::filesDirectoryOf(*modulePath);
        if (!files) {
            return Failure{FailureKind::badArgument,
                           "no directory was given, and the library (" + *modulePath +
                               ") does not sit in a directory named \"Libraries\" with the "
                               "default \"Files\" beside it: pass a directory"};
        }
        root = *files;
    }
    return root + platform::kPathSeparator + plan.directoryName;
}

// Runs of one output directory go one after another, whichever export or family they come
// from: two of them emptying and writing the same directory at once would mix their files.
std::mutex& directoryLock(const std::string& directory) {
    static std::mutex registry;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code error;
    auto path = std::filesystem::absolute(std::filesystem::u8path(directory), error);
    std::string const key = error ? directory : path.lexically_normal().u8string();
    std::lock_guard<std::mutex> lock(registry);
    auto& slot = locks[key];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

}  // namespace

Outcome<Done> runFileExport(session::Processor& session, FileKind kind, const char* base,
                            api::ErrorStatus errorStatus) {
    FileExportPlan const& plan = planOf(kind);
    auto const directory = outputDirectory(base, plan);
    if (!directory) {
        return directory.failure();
    }
    auto reply = fetch(session, kind);
    std::string const exchange = reply ? reply.value().exchange : std::string();
    auto const text = api::replyBody(std::move(reply), errorStatus);
    if (!text) {
        return text.failure();
    }
    if (kind != FileKind::volume) {
        trace::text("FK: ", text.value().size());
    }
    auto const files = session::planFiles(text.value(), plan);
    if (!files) {
        return Failure{files.failure().kind, exchange + ": " + files.failure().reason};
    }
    std::lock_guard<std::mutex> lock(directoryLock(directory.value()));
    auto const usable = session::ensureDirectory(directory.value());
    if (!usable) {
        return usable;
    }
    return session::writeFiles(directory.value(), files.value(), plan.others);
}

}  // namespace corvo::exports

namespace {

using corvo::exports::FileKind;
using corvo::session::Processor;

bool fileExport(const char* name, FileKind kind) {
    return corvo::exports::whileRunning(false, [&](Processor& session) {
        corvo::trace::text(name);
        return corvo::exports::tracingFailures("Error exception:", [&] {
            auto const outcome = corvo::exports::runFileExport(session, kind, nullptr,
                                                               corvo::api::ErrorStatus::asReply);
            if (!outcome) {
                corvo::trace::text("Error exception:", outcome.failure().reason);
            }
            return outcome.ok();
        });
    });
}

}  // namespace

CORVO_API bool ea_FundamentalAllLastYearFile() {
    return fileExport("ea_FundamentalAllLastYearFile", FileKind::fundamental);
}

CORVO_API bool ea_IAAAllSymbolsFile() {
    return fileExport("ea_IAAAllSymbolsFile", FileKind::iaa);
}

CORVO_API bool ea_VolumeAllSymbolsFile() {
    return fileExport("ea_VolumeAllSymbolsFile", FileKind::volume);
}
