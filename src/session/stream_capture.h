// Recording what the stream delivered to a capture file (docs/capture-format.md): every
// message with its arrival time, the snapshot members the library hands out or files, and the
// session's events. Whoever records only appends to a buffer under a short lock; a writer
// thread of the capture's own writes the buffer out a few times a second, so recording costs
// the stream no system call per message. A capture holds its file exclusively for its whole
// life: one writer per file, across processes. A failed write, or a file deleted or replaced
// under its path, ends the capture with its reason and never holds up or stops the session.
// Thread safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "api/outcome.h"
#include "capture/capture_format.h"
#include "platform/exclusive_file.h"

namespace corvo::session {

class StreamCapture {
  public:
    // The current or last capture.
    struct Report {
        std::string path;
        bool active = false;
        std::uint64_t records = 0;  // whole records in the file
        std::uint64_t bytes = 0;    // written to the file and kept there, its header included
        std::optional<std::string> error;  // why it ended early, or why it could not start
    };

    StreamCapture() = default;
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    ~StreamCapture() { stop(); }

    // Captures into the file at `path` (UTF-8), ending the capture that runs: a new or empty
    // file gets a header; an existing capture is appended to, past its last whole record. A
    // file that is not a capture, or that is damaged, or that another capture holds, is refused
    // and left as it was; a refused start leaves the running capture running, and when none
    // runs the report shows the refusal.
    api::Outcome<api::Done> start(const std::string& path);
    // Ends the capture whole: everything recorded is written before the file is closed.
    void stop();

    bool active() const { return active_.load(std::memory_order_relaxed); }
    // Records one entry stamped with the time now; nothing while no capture runs.
    void record(capture::RecordKind kind, std::string_view topic, std::string_view payload);
    void event(std::string_view name, std::string_view detailsJson) {
        record(capture::RecordKind::event, name, detailsJson);
    }
    // Nothing before the first capture.
    std::optional<Report> report() const;

  private:
    // A file opened, held and made ready for records.
    struct Prepared {
        platform::ExclusiveFile file;
        std::uint64_t end;          // the file's size once ready
        std::uint64_t headerBytes;  // the header written; none for an append
        bool takesReplies;          // version 1 files have no query replies: none is added
    };
    api::Outcome<Prepared> prepare(const std::string& path) const;
    // Under controlMutex_: whether the running capture writes the file at `path`.
    bool runsOn(const std::string& path) const;
    void stopLocked();  // under controlMutex_
    void runWriter(platform::ExclusiveFile file, std::uint64_t fileSize);
    // Under bufferMutex_: the capture ends with `reason`, whatever is unwritten dropped.
    void failLocked(std::string reason);

    std::mutex controlMutex_;  // one start or stop at a time
    std::atomic<bool> active_{false};
    mutable std::mutex bufferMutex_;
    std::condition_variable bufferChanged_;
    // Under bufferMutex_:
    std::string unwritten_;
    std::uint64_t unwrittenRecords_ = 0;
    bool ending_ = false;
    bool takesReplies_ = true;  // whether the file's version holds query replies
    std::optional<Report> report_;
    std::thread writer_;
};

}  // namespace corvo::session
