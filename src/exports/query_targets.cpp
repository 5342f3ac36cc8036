#include "exports/query_targets.h"

#include <iterator>

namespace corvo::exports {
namespace {

using session::Processor;

struct Target {
    corvo_query_kind kind;
    const char* path;  // the API's target
    api::PostOutcome (*call)(Processor& session, const std::string& code);
};

namespace targets = session::targets;

// In the order of the table, which the check below holds to.
constexpr Target kTargets[] = {
    {CORVO_QUERY_FUNDAMENTAL, targets::kFundaSingleSym,
     [](Processor& session, const std::string& code) {
         return session.calls().getFundaSingleSym(code);
     }},
    {CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR, targets::kFundaAllSym,
     [](Processor& session, const std::string&) { return session.calls().getFundaAllSym(); }},
    {CORVO_QUERY_IAA, targets::kIAA,
     [](Processor& session, const std::string& code) { return session.calls().getIAA(code); }},
    {CORVO_QUERY_IAA_ALL_SYMBOLS, targets::kIAAAllSymbols,
     [](Processor& session, const std::string&) { return session.calls().getIAAAllSymbols(); }},
    {CORVO_QUERY_KEY_MARKET_STATISTICS, targets::kKeyMarketStatistics,
     [](Processor& session, const std::string&) {
         return session.calls().getKeyMarketStatisticsPerformance();
     }},
    {CORVO_QUERY_VOLUME, targets::kVolume,
     [](Processor& session, const std::string& code) { return session.calls().getVolume(code); }},
};

constexpr bool everyKindHasItsTarget() {
    if (std::size(kTargets) != std::size(queries::kQueries)) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(kTargets); ++i) {
        if (kTargets[i].kind != queries::kQueries[i].kind) {
            return false;
        }
    }
    return true;
}
static_assert(everyKindHasItsTarget(), "one target per query kind, in the table's order");

}  // namespace

api::PostOutcome runQuery(Processor& session, const queries::Query& query,
                          const std::string& code) {
    for (const Target& target : kTargets) {
        if (target.kind == query.kind) {
            auto reply = target.call(session, code);
            // A replayed session answers its queries as they were answered.
            if (reply && reply.value().status == 200 && session.capture().active()) {
                session.capture().record(capture::RecordKind::queryReply,
                                         std::string(target.path) + "|" + code, reply.value().body);
            }
            return reply;
        }
    }
    // Unreachable: the check above gives every kind of the table its target.
    return api::Failure{api::FailureKind::local, "no target for the query kind"};
}

}  // namespace corvo::exports
