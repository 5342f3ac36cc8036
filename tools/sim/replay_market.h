// What a replay has passed so far, as the API answers it: the latest record of every topic
// (stream messages and snapshot members alike) and the latest Top20 text. The replay files
// into it; the API's connection threads read it. Thread safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture_format.h"

namespace corvo::sim {

class ReplayMarket {
  public:
    using Latest = std::map<std::string, std::string>;  // topic -> payload

    // The capture's first record of every topic and its first Top20 text: what is answered
    // until the replay passes a later one, so a host that subscribes before the replay
    // reached an instrument gets the state the capture starts with.
    // The same holds for the first captured reply of every query.
    ReplayMarket(Latest firstRecords, Latest firstReplies, std::string firstTop20);

    // Takes a stream message or a snapshot member as its topic's latest, and a query reply as
    // its target's and instrument's latest answer; events change nothing.
    void file(const capture::Record& record);

    // {"TOPIC":payload,...} of every topic that begins with the code and "_" (what the
    // stream's filter for the code lets through); "{}" for a code the capture does not hold.
    std::string snapshot(const std::string& code) const;
    std::string top20() const;
    // The latest captured reply of `target` for `instrument` ("" for every instrument's), or
    // nothing when the capture holds none so far.
    std::optional<std::string> reply(const std::string& target,
                                     const std::string& instrument) const;

  private:
    mutable std::mutex mutex_;
    Latest latest_;
    std::string top20_;
    Latest replies_;  // "target|instrument" -> body
};

}  // namespace corvo::sim
