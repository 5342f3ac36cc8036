/*
 * Decrypts each request body, matches its leading credential block against the day keys in use,
 * then picks a reply by target. answer decrypts and logs, verify finds the account and what
 * follows the credentials, and route answers. Fixed targets come first, then the replay's answers
 * when one is set, then the generated market's data targets, else 404. Every refusal answers the
 * text "0".
 */
#include "sim/api_service.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "peer/wire_protocol.h"

namespace corvo::sim {
namespace {

using testing::Reply;

// Day keys a client may be using: ours, and the neighbours across a midnight in between.
std::vector<std::string> acceptableDayKeys(std::int32_t offset) {
    // Looks ten minutes to either side of now. The three keys collapse to one unless now ± 600 s
    // falls on another day key, as near a day boundary, where two remain.
    std::time_t const now = std::time(nullptr);
    std::vector<std::string> keys;
    for (std::time_t const shift : {0, -600, 600}) {
        std::string key = peer::dayKeyAt(now + shift, offset);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The single field after the credential block ("|CODE"), or nothing.
std::string fieldAfter(const std::string& rest) {
    // For rest "|ABC" this answers "ABC"; an empty rest stays empty.
    return rest.empty() ? rest : rest.substr(1);
}

// The login field of /authen: a whole decimal number and nothing else.
std::optional<std::int32_t> loginOf(const std::string& field) {
    std::int32_t login = 0;
    // An empty field or a trailing character fails: "123" gives 123, while "123x" and "" give
    // nothing.
    auto const [end, error] = std::from_chars(field.data(), field.data() + field.size(), login);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return login;
}

Reply refused(int status) {
    return Reply::text("0", status);
}

}  // namespace

ApiService::ApiService(ApiSettings settings, MarketUniverse& market, Log log,
                       const ReplayMarket* replay)
    : settings_(std::move(settings)), market_(market), log_(std::move(log)), replay_(replay) {}

std::optional<ApiService::Credentials> ApiService::verify(const std::string& target,
                                                          const std::string& plaintext) const {
    // Scrambled bytes may themselves be "|", so the block is matched whole, never split.
    for (const auto& day : acceptableDayKeys(settings_.dayKeyOffset)) {
        // /feedback carries no user key, so its block is just the scrambled client secret followed
        // by "|".
        std::string const secret = peer::xorWithKey(settings_.clientSecret, day);
        if (target == "/feedback") {
            if (startsWith(plaintext, secret + "|")) {
                // rest keeps the leading "|", which fieldAfter strips later.
                return Credentials{"", plaintext.substr(secret.size())};
            }
            continue;
        }
        // Day keys are the outer loop and accounts the inner one, so the first account whose block
        // prefixes the plaintext wins.
        for (const auto& [key, login] : settings_.accounts) {
            std::string const block = peer::credentialBlock(key, settings_.clientSecret, day);
            if (startsWith(plaintext, block)) {
                return Credentials{key, plaintext.substr(block.size())};
            }
        }
    }
    return std::nullopt;
}

Reply ApiService::answer(const testing::RecordedRequest& request) const {
    std::string plaintext;
    try {
        plaintext = peer::decryptPayload(request.body, settings_.aesKey, settings_.aesIv);
    } catch (const std::exception&) {
        log_(request.target + " 400 undecryptable body of " + std::to_string(request.body.size()) +
             " bytes");
        // Any exception from decryption answers 400 before credentials are looked at.
        return refused(400);
    }
    auto const credentials = verify(request.target, plaintext);
    if (!credentials) {
        log_(request.target + " 401 credentials do not match");
        return refused(401);
    }
    Reply reply = route(request.target, *credentials);
    log_(request.target + " " + std::to_string(reply.status) +
         (credentials->account.empty() ? "" : " account=" + credentials->account) + " " +
         std::to_string(reply.body.size()) + " bytes");
    return reply;
}

Reply ApiService::route(const std::string& target, const Credentials& credentials) const {
    std::string const field = fieldAfter(credentials.rest);
    if (target == "/balancer") {
        return Reply::text(std::to_string(settings_.streamPort));
    }
    if (target == "/authen") {
        auto const login = loginOf(field);
        // at() always finds the account here. For /authen, verify only returns accounts taken from
        // this map, and the empty account from /feedback never reaches this branch.
        bool const known = login && settings_.accounts.at(credentials.account) == *login;
        return Reply::text(known ? "1" : "0");
    }
    if (target == "/feedback") {
        return Reply::text("1");
    }
    // With a replay, snapshots and Top20 come from what the replay has filed, ahead of the
    // generated market's entries for the same targets.
    if (replay_ && (target == "/getsymboldatas" || target == "/getsymboldatas_ea")) {
        return Reply::text(replay_->snapshot(field));
    }
    if (replay_ && target == "/gettop20datas") {
        return Reply::text(replay_->top20());
    }
    if (replay_) {
        // Other targets the capture answered are served from the captured reply. When it holds
        // none, the data targets below still apply.
        if (auto captured = replay_->reply(target, field)) {
            return Reply::text(std::move(*captured));
        }
    }
    // The data targets: each answers one text of the market, from the field or without one.
    using Data = std::function<std::string(const MarketUniverse&, const std::string&)>;
    // Initialised once, on first use, in a thread-safe way, so all connection threads share one
    // map. Each entry either reads the field as the instrument code or ignores it.
    static const std::map<std::string, Data> kDataTargets{
        {"/getsymboldatas", [](auto& m, auto& code) { return m.snapshot(code); }},
        {"/getsymboldatas_ea", [](auto& m, auto& code) { return m.snapshot(code); }},
        {"/gettop20datas", [](auto& m, auto&) { return m.top20(); }},
        {"/getfundalastyearallsym", [](auto& m, auto&) { return m.fundamentalsAll(); }},
        {"/getfundalatestsinglesym", [](auto& m, auto& code) { return m.fundamental(code); }},
        {"/getiaa", [](auto& m, auto& code) { return m.iaa(code); }},
        {"/get_iaa_all_symbols", [](auto& m, auto&) { return m.iaaAll(); }},
        {"/get_key_market_statistics_performance",
         [](auto& m, auto&) { return m.keyStatistics(); }},
        {"/getvolume", [](auto& m, auto& code) { return m.volume(code); }},
        {"/getvolumeallsymbols", [](auto& m, auto&) { return m.volumesAll(); }},
    };
    auto const data = kDataTargets.find(target);
    if (data != kDataTargets.end()) {
        return Reply::text(data->second(market_, field));
    }
    return refused(404);
}

}  // namespace corvo::sim
