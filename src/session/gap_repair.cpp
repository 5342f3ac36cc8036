#include "session/gap_repair.h"

#include <string>

#include "session/json_members.h"
#include "trace/trace.h"

namespace corvo::session {

void GapRepair::reset() {
    disconnectsSeen_ = 0;
    gapsSeen_ = 0;
    markAtLoss_ = 0;
    failures_ = 0;
}

void GapRepair::follow(const connect_monitor_c::Counts& counts) {
    // A repair that has ended is joined at once, not only at the session's end.
    if (!thread_.running()) {
        thread_.join();
    }
    if (counts.disconnects != disconnectsSeen_) {
        disconnectsSeen_ = counts.disconnects;
        // Whatever the stream files from here on is newer than the gap.
        markAtLoss_ = store_.streamMark();
    }
    if (counts.gaps != gapsSeen_) {
        gapsSeen_ = counts.gaps;
        request(markAtLoss_);
    }
}

void GapRepair::request(std::uint64_t streamMark) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = streamMark;
        if (active_) {
            return;
        }
        active_ = true;
    }
    try {
        thread_.start([this] { run(); }, [] {});
    } catch (const std::system_error& error) {
        trace::text("The gap could not be repaired: ", error.what());
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = false;
        requested_.reset();
    }
}

void GapRepair::run() {
    trace::text("Repairing the gap in the stream");
    try {
        while (true) {
            std::uint64_t mark = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!requested_) {
                    active_ = false;
                    break;
                }
                mark = *requested_;
                requested_.reset();
            }
            failures_ += subscriptions_.fetchAgain([&](std::string_view members) {
                std::string record;
                for (const JsonMember& member : splitJsonMembers(members)) {
                    record.assign("\"").append(member.name).append("\":").append(member.value);
                    if (store_.fileSnapshotMember(member.name, record, mark)) {
                        capture_.record(capture::RecordKind::snapshotMember, member.name,
                                        member.value);
                    }
                }
            });
        }
    } catch (const std::exception& error) {
        trace::text("The gap repair failed: ", error.what());
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = false;
        requested_.reset();
    }
    trace::text("The gap repair ended");
}

}  // namespace corvo::session
