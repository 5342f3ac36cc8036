#include "session/stream_capture.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <variant>

#include "capture/capture_reader.h"
#include "corvo_version.h"
#include "trace/trace.h"

namespace corvo::session {
namespace {

namespace fs = std::filesystem;

// How often the writer writes what was recorded.
constexpr std::chrono::milliseconds kWriteInterval{50};
// Unwritten records beyond this mean the file cannot keep up with the stream: the capture ends
// rather than take the host's memory.
constexpr std::size_t kMostUnwritten = std::size_t{64} << 20;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

api::Failure localFailure(std::string reason) {
    return {api::FailureKind::local, std::move(reason)};
}

api::Failure badArgument(std::string reason) {
    return {api::FailureKind::badArgument, std::move(reason)};
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Why the file at `path` cannot be held, in the words a host shows.
api::Failure openFailure(const std::string& path, const platform::ExclusiveFile::Refused& refused) {
    using Refusal = platform::ExclusiveFile::Refusal;
    switch (refused.refusal) {
        case Refusal::heldElsewhere:
            return badArgument("another process (or another capture) records " + quoted(path) +
                               ": a capture file has one writer");
        case Refusal::missingDirectory: {
            std::string const directory = fs::u8path(path).parent_path().u8string();
            return badArgument("cannot capture into " + quoted(path) + ": there is no directory " +
                               quoted(directory.empty() ? "." : directory) + " to hold it");
        }
        case Refusal::directory:
            return badArgument(quoted(path) + " is a directory, not a capture file");
        case Refusal::notRegular:
            return badArgument(quoted(path) + " is not a regular file, so not a capture file");
        case Refusal::system:
            break;
    }
    return localFailure("the capture " + quoted(path) + " cannot be opened: " + refused.reason);
}

struct WholeRecords {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

// The whole records among the first `written` bytes of `batch`, which holds records alone.
WholeRecords wholeRecordsIn(const std::string& batch, std::size_t written) {
    WholeRecords whole;
    while (written - whole.bytes >= 4) {
        std::uint64_t const end =
            whole.bytes + capture::kRecordFrameSize + capture::readU32(batch.data() + whole.bytes);
        if (end > written) {
            break;
        }
        whole.bytes = end;
        ++whole.records;
    }
    return whole;
}

}  // namespace

api::Outcome<StreamCapture::Prepared> StreamCapture::prepare(const std::string& path) const {
    if (path.empty()) {
        return badArgument("a capture needs the path of a file");
    }
    auto opened = platform::ExclusiveFile::open(path);
    if (auto const* refused = std::get_if<platform::ExclusiveFile::Refused>(&opened)) {
        return openFailure(path, *refused);
    }
    auto& file = std::get<platform::ExclusiveFile>(opened);
    // Held from here on, so what the file holds stays as read until the capture ends.
    auto const existing = capture::findAppendPoint(path);
    if (existing.state == capture::ExistingFile::refused) {
        return badArgument(quoted(path) + " is not a capture to append to: " + existing.reason);
    }
    std::string reason;
    if (existing.state == capture::ExistingFile::capture) {
        // A torn last record, left by a writer that died, is cut off.
        std::error_code error;
        if (fs::file_size(fs::u8path(path), error) > existing.end &&
            !file.truncate(existing.end, reason)) {
            return localFailure("the capture " + quoted(path) +
                                " cannot be appended to: " + reason);
        }
        return Prepared{std::move(file), existing.end, 0, existing.version >= 2};
    }
    std::string const header = capture::encodeHeader(
        std::string("{\"library\":\"") + CORVO_VERSION_TEXT + "\",\"started_utc\":\"" +
        trace::utcStamp(std::chrono::system_clock::now()) + "\"}");
    std::size_t written = 0;
    if (!file.append(header, written, reason)) {
        std::string ignored;
        file.truncate(0, ignored);  // no part of a header: the file stays one to start anew
        return localFailure("the capture " + quoted(path) + " cannot be written: " + reason);
    }
    return Prepared{std::move(file), header.size(), header.size(), true};
}

bool StreamCapture::runsOn(const std::string& path) const {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    std::error_code error;
    return report_ && report_->active &&
           fs::equivalent(fs::u8path(report_->path), fs::u8path(path), error);
}

api::Outcome<api::Done> StreamCapture::start(const std::string& path) {
    std::lock_guard<std::mutex> control(controlMutex_);
    auto prepared = prepare(path);
    // The running capture's own file: that capture ends, and this one appends to it.
    if (!prepared && runsOn(path)) {
        stopLocked();
        prepared = prepare(path);
    }
    if (!prepared) {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        if (!active()) {
            report_ = Report{path, false, 0, 0, prepared.failure().reason};
        }
        trace::text("No capture into ", path, ": ", prepared.failure().reason);
        return prepared.failure();
    }
    stopLocked();
    Prepared ready = std::move(prepared).value();
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        report_ = Report{path, true, 0, ready.headerBytes, std::nullopt};
        unwritten_.clear();
        unwrittenRecords_ = 0;
        ending_ = false;
        takesReplies_ = ready.takesReplies;
    }
    try {
        writer_ = std::thread([this, file = std::move(ready.file), end = ready.end]() mutable {
            runWriter(std::move(file), end);
        });
    } catch (const std::system_error& error) {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        report_->active = false;
        report_->error = std::string("no writer thread: ") + error.what();
        return localFailure(*report_->error);
    }
    active_ = true;
    trace::text("Capturing the stream into ", path);
    return api::Done{};
}

void StreamCapture::stop() {
    std::lock_guard<std::mutex> control(controlMutex_);
    stopLocked();
}

void StreamCapture::stopLocked() {
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        ending_ = true;
    }
    bufferChanged_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
    active_ = false;
}

void StreamCapture::record(capture::RecordKind kind, std::string_view topic,
                           std::string_view payload) {
    if (!active()) {
        return;
    }
    std::int64_t const time = nowNs();
    std::lock_guard<std::mutex> lock(bufferMutex_);
    if (!report_ || !report_->active || ending_ ||
        (kind == capture::RecordKind::queryReply && !takesReplies_)) {
        return;
    }
    try {
        capture::appendRecord(unwritten_, kind, time, topic, payload);
        ++unwrittenRecords_;
    } catch (const std::exception& error) {
        failLocked(std::string("a record could not be kept: ") + error.what());
        return;
    }
    if (unwritten_.size() > kMostUnwritten) {
        failLocked("the file fell behind the stream by more than 64 MiB");
    }
}

void StreamCapture::failLocked(std::string reason) {
    trace::text("The capture ended: ", reason);
    report_->active = false;
    report_->error = std::move(reason);
    unwritten_.clear();
    unwritten_.shrink_to_fit();
    unwrittenRecords_ = 0;
    active_ = false;
}

std::optional<StreamCapture::Report> StreamCapture::report() const {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    return report_;
}

void StreamCapture::runWriter(platform::ExclusiveFile file, std::uint64_t fileSize) {
    std::string writing;
    std::unique_lock<std::mutex> lock(bufferMutex_);
    std::string const path = report_->path;
    while (true) {
        bufferChanged_.wait_for(lock, kWriteInterval, [this] { return ending_; });
        if (!report_->active) {
            break;
        }
        writing.swap(unwritten_);
        WholeRecords kept{unwrittenRecords_, writing.size()};
        unwrittenRecords_ = 0;
        bool const last = ending_;
        lock.unlock();
        // Records written after the path came to name another file, or none, reach no reader.
        bool const inPlace = file.stillAtItsPath();
        std::size_t written = 0;
        std::string reason;
        bool const wrote = inPlace && (writing.empty() || file.append(writing, written, reason));
        if (inPlace && !wrote) {
            // Whole records alone stay, so the file remains a capture and the report counts
            // what it holds; a part that cannot be cut off is counted as it stands.
            kept = wholeRecordsIn(writing, written);
            std::string ignored;
            if (written > kept.bytes && !file.truncate(fileSize + kept.bytes, ignored)) {
                kept.bytes = written;
            }
        }
        lock.lock();
        if (!inPlace) {
            failLocked("the capture file was deleted or replaced: " + quoted(path) +
                       " no longer names the file being written");
            break;
        }
        report_->records += kept.records;
        report_->bytes += kept.bytes;
        fileSize += kept.bytes;
        writing.clear();
        if (!wrote) {
            failLocked("a write failed: " + reason);
            break;
        }
        if (last) {
            report_->active = false;
            break;
        }
    }
}

}  // namespace corvo::session
