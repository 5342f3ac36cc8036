// Runs many independent exchanges (snapshots of many instruments) a bounded number at a time,
// so that a distant API costs a few round trips per batch rather than one per instrument. The
// calling thread takes part; the helpers it starts are joined before it returns, so none
// outlives the call.
#pragma once

#include <cstddef>
#include <functional>

namespace corvo::session {

// Snapshot exchanges of one subscription or one gap repair that run at once.
inline constexpr std::size_t kSnapshotsInFlight = 8;

// Calls work(0) .. work(count - 1), at most `inFlight` at a time, each index exactly once, in no
// given order. The first exception a call throws is rethrown once every call has ended. When a
// helper thread cannot be started, fewer run at once.
void forEachInFlight(std::size_t count, std::size_t inFlight,
                     const std::function<void(std::size_t index)>& work);

}  // namespace corvo::session
