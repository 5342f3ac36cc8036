// The session's calls to the API. Every request is the credential block, optionally one more
// field, encrypted and posted to the call's own target, one connection each. Each answers what
// the server said, or why the exchange failed; the caller reads the reply as its family needs.
// Thread safe: a restart sets the key while a request of the previous session may still read it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "api/api_client.h"

namespace corvo::session {

// Targets of the data calls; the calls with an instrument field pass it after the block.
namespace targets {
inline constexpr char kFundaAllSym[] = "/getfundalastyearallsym";
inline constexpr char kFundaSingleSym[] = "/getfundalatestsinglesym";
inline constexpr char kIAA[] = "/getiaa";
inline constexpr char kIAAAllSymbols[] = "/get_iaa_all_symbols";
inline constexpr char kKeyMarketStatistics[] = "/get_key_market_statistics_performance";
inline constexpr char kVolume[] = "/getvolume";
inline constexpr char kVolumeAllSymbols[] = "/getvolumeallsymbols";
inline constexpr char kSymbolDatas[] = "/getsymboldatas";
inline constexpr char kSymbolDatasEa[] = "/getsymboldatas_ea";
inline constexpr char kTop20Datas[] = "/gettop20datas";
}  // namespace targets

// Which snapshot to fetch: the legacy ea_ family has a target of its own.
enum class SnapshotTarget { common, ea };

class SessionApi {
  public:
    using Clock = api::ApiClient::Clock;

    explicit SessionApi(api::ApiClient& client);

    void setUserKey(std::string key);

    // `until` bounds the exchange beyond its own deadline.
    api::PostOutcome authen(std::int32_t account,
                            Clock::time_point until = Clock::time_point::max());
    api::PostOutcome getZMQPort(Clock::time_point until = Clock::time_point::max());
    api::PostOutcome feedback(std::int32_t account, std::int32_t second, std::int32_t third,
                              std::int32_t fourth, std::string message);
    api::PostOutcome getFundaAllSym();
    api::PostOutcome getFundaSingleSym(std::string symbol);
    api::PostOutcome getIAA(std::string symbol);
    api::PostOutcome getIAAAllSymbols();
    api::PostOutcome getKeyMarketStatisticsPerformance();
    api::PostOutcome getVolume(std::string symbol);
    api::PostOutcome getVolumeAllSymbols();
    api::PostOutcome getSymbolDatas(std::string symbols, SnapshotTarget target,
                                    Clock::time_point until = Clock::time_point::max());
    api::PostOutcome getTop20Datas();

  private:
    std::string requestPlaintext(const std::string* field) const;
    api::PostOutcome postDataRequest(const char* target, const std::string* field,
                                     Clock::time_point until = Clock::time_point::max());

    api::ApiClient& client_;
    const std::string clientSecret_;
    mutable std::mutex keyMutex_;
    std::string userKey_;
};

}  // namespace corvo::session
