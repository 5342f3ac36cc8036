// What a replay has passed so far, as the API answers it: the latest record of every topic
// (stream messages and snapshot members alike) and the latest Top20 text. The replay files
// into it; the API's connection threads read it. Thread safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "capture/capture_format.h"

namespace corvo::sim {

class ReplayMarket {
  public:
    // `firstTop20`: the capture's first Top20 text, answered until the replay passes one.
    explicit ReplayMarket(std::string firstTop20);

    // Takes a stream message or a snapshot member as its topic's latest; events change nothing.
    void file(const capture::Record& record);

    // {"TOPIC":payload,...} of every topic that begins with the code and "_" (what the
    // stream's filter for the code lets through); "{}" before the replay passed one.
    std::string snapshot(const std::string& code) const;
    std::string top20() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> latest_;  // topic -> payload
    std::string top20_;
};

}  // namespace corvo::sim
