// corvo-sim's replay of a capture file: publishes its stream messages in order on the feed,
// spaced as they were captured divided by the speed, files every stream message and snapshot
// member into the ReplayMarket the API answers from, and logs each event as it passes. Runs on
// the thread that calls run().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "peer/curve_publisher.h"
#include "sim/replay_market.h"

namespace corvo::sim {

struct ReplaySettings {
    std::string path;
    double speed = 1.0;  // 0: as fast as the feed takes them
    bool loop = false;
    // Records before this time only set the market the API answers from: the replay is
    // published and paced from the first record at or after it.
    std::optional<std::int64_t> fromNs;
};

// What a check of the whole capture found.
struct CaptureSummary {
    std::uint64_t records = 0;
    std::uint64_t streamMessages = 0;
    double seconds = 0;                 // from the first record to the last
    ReplayMarket::Latest firstRecords;  // of every topic but Top20
    ReplayMarket::Latest firstReplies;  // of every query captured
    std::string firstTop20;             // "{}" when the capture holds none
};

// Reads the whole capture once; throws the reader's error (naming the file and the byte
// offset) for a capture that fails its checks.
CaptureSummary checkCapture(const std::string& path);

class CaptureReplay {
  public:
    using Log = std::function<void(const std::string&)>;
    using Stopped = std::function<bool()>;

    CaptureReplay(ReplaySettings settings, ReplayMarket& market, testing::CurvePublisher& feed,
                  Log log);

    // Waits for the feed's first subscription other than the Top20 ranking's, then replays (again
    // and again with loop) until the capture ends or `stopped` answers true. Throws the reader's
    // error when the file changed under the replay and fails its checks.
    void run(const Stopped& stopped);

  private:
    // One pass over the file; answers how many records it passed.
    std::uint64_t replayOnce(const Stopped& stopped);

    ReplaySettings settings_;
    ReplayMarket& market_;
    testing::CurvePublisher& feed_;
    Log log_;
};

}  // namespace corvo::sim
