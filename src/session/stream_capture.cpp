#include "session/stream_capture.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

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

std::string systemReason(const char* what) {
    return std::string(what) + ": " +
           (errno != 0 ? std::generic_category().message(errno) : "the file system said no");
}

api::Failure localFailure(std::string reason) {
    return {api::FailureKind::local, std::move(reason)};
}

}  // namespace

api::Outcome<api::Done> StreamCapture::start(const std::string& path) {
    std::lock_guard<std::mutex> control(controlMutex_);
    stopLocked();
    auto const existing = capture::findAppendPoint(path);
    if (existing.state == capture::ExistingFile::refused) {
        return api::Failure{api::FailureKind::badArgument,
                            "\"" + path + "\" is not a capture to append to: " + existing.reason};
    }
    fs::path const file = fs::u8path(path);
    std::string header;
    if (existing.state == capture::ExistingFile::capture) {
        // A torn last record, left by a writer that died, is cut off.
        std::error_code error;
        fs::resize_file(file, existing.end, error);
        if (error) {
            return localFailure("the capture \"" + path +
                                "\" cannot be appended to: " + error.message());
        }
    } else {
        header = capture::encodeHeader(std::string("{\"library\":\"") + CORVO_VERSION_TEXT +
                                       "\",\"started_utc\":\"" +
                                       trace::utcStamp(std::chrono::system_clock::now()) + "\"}");
    }
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.flush();
    if (!out) {
        return localFailure(
            systemReason(("the capture \"" + path + "\" cannot be written").c_str()));
    }
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        report_ = Report{path, true, 0, header.size(), std::nullopt};
        unwritten_.clear();
        unwrittenRecords_ = 0;
        ending_ = false;
    }
    try {
        writer_ =
            std::thread([this, out = std::move(out)]() mutable { runWriter(std::move(out)); });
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
    if (!report_ || !report_->active || ending_) {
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

void StreamCapture::runWriter(std::ofstream file) {
    std::string writing;
    std::unique_lock<std::mutex> lock(bufferMutex_);
    while (true) {
        bufferChanged_.wait_for(lock, kWriteInterval, [this] { return ending_; });
        if (!report_->active) {
            break;
        }
        writing.swap(unwritten_);
        std::uint64_t const records = unwrittenRecords_;
        unwrittenRecords_ = 0;
        bool const last = ending_;
        lock.unlock();
        errno = 0;
        file.write(writing.data(), static_cast<std::streamsize>(writing.size()));
        file.flush();
        bool const written = static_cast<bool>(file);
        std::string const reason = written ? std::string() : systemReason("a write failed");
        lock.lock();
        if (!written) {
            failLocked(reason);
            break;
        }
        report_->records += records;
        report_->bytes += writing.size();
        writing.clear();
        if (last) {
            report_->active = false;
            break;
        }
    }
    lock.unlock();
    file.close();
}

}  // namespace corvo::session
