#include "session/session_api.h"

#include <algorithm>

#include "api/payload_cipher.h"
#include "corvo/build_constants.h"

namespace corvo::session {
namespace {

using namespace targets;

std::string encrypt(const std::string& plaintext) {
    return api::encryptPayload(plaintext, build::kAesKey, build::kAesIv);
}

std::string withoutBars(std::string message) {
    message.erase(std::remove(message.begin(), message.end(), '|'), message.end());
    return message;
}

}  // namespace

SessionApi::SessionApi(api::ApiClient& client)
    : client_(client), clientSecret_(build::kClientSecret) {}

void SessionApi::setUserKey(std::string key) {
    std::lock_guard<std::mutex> lock(keyMutex_);
    userKey_ = std::move(key);
}

std::string SessionApi::requestPlaintext(const std::string* field) const {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(keyMutex_);
        key = userKey_;
    }
    std::string plaintext = api::credentialBlock(key, clientSecret_, api::dayKey());
    if (field != nullptr) {
        plaintext.push_back('|');
        plaintext.append(*field);
    }
    return plaintext;
}

api::PostOutcome SessionApi::postDataRequest(const char* target, const std::string* field,
                                             Clock::time_point until) {
    return client_.RequestPost(target, encrypt(requestPlaintext(field)), until);
}

api::PostOutcome SessionApi::authen(std::int32_t account, Clock::time_point until) {
    std::string const field = std::to_string(account);
    return postDataRequest("/authen", &field, until);
}

api::PostOutcome SessionApi::getZMQPort(Clock::time_point until) {
    return postDataRequest("/balancer", nullptr, until);
}

api::PostOutcome SessionApi::feedback(std::int32_t account, std::int32_t second, std::int32_t third,
                                      std::int32_t fourth, std::string message) {
    // The only request without the user key: the scrambled client secret opens it.
    std::string plaintext = api::xorWithKey(clientSecret_, api::dayKey());
    for (std::int32_t const number : {account, second, third, fourth}) {
        plaintext.push_back('|');
        plaintext.append(std::to_string(number));
    }
    plaintext.push_back('|');
    plaintext.append(withoutBars(std::move(message)));
    return client_.RequestPost("/feedback", encrypt(plaintext));
}

api::PostOutcome SessionApi::getFundaAllSym() {
    return postDataRequest(kFundaAllSym, nullptr);
}

api::PostOutcome SessionApi::getFundaSingleSym(std::string symbol) {
    return postDataRequest(kFundaSingleSym, &symbol);
}

api::PostOutcome SessionApi::getIAA(std::string symbol) {
    return postDataRequest(kIAA, &symbol);
}

api::PostOutcome SessionApi::getIAAAllSymbols() {
    return postDataRequest(kIAAAllSymbols, nullptr);
}

api::PostOutcome SessionApi::getKeyMarketStatisticsPerformance() {
    return postDataRequest(kKeyMarketStatistics, nullptr);
}

api::PostOutcome SessionApi::getVolume(std::string symbol) {
    return postDataRequest(kVolume, &symbol);
}

api::PostOutcome SessionApi::getVolumeAllSymbols() {
    return postDataRequest(kVolumeAllSymbols, nullptr);
}

api::PostOutcome SessionApi::getSymbolDatas(std::string symbols, SnapshotTarget target,
                                            Clock::time_point until) {
    return postDataRequest(target == SnapshotTarget::ea ? kSymbolDatasEa : kSymbolDatas, &symbols,
                           until);
}

api::PostOutcome SessionApi::getTop20Datas() {
    return postDataRequest(kTop20Datas, nullptr);
}

}  // namespace corvo::session
