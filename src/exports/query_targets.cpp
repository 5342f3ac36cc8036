#include "exports/query_targets.h"

#include <iterator>

namespace corvo::exports {
namespace {

using session::Processor;

struct Target {
    corvo_query_kind kind;
    api::PostOutcome (*call)(Processor& session, const std::string& code);
};

// In the order of the table, which the check below holds to.
constexpr Target kTargets[] = {
    {CORVO_QUERY_FUNDAMENTAL,
     [](Processor& session, const std::string& code) {
         return session.calls().getFundaSingleSym(code);
     }},
    {CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR,
     [](Processor& session, const std::string&) { return session.calls().getFundaAllSym(); }},
    {CORVO_QUERY_IAA,
     [](Processor& session, const std::string& code) { return session.calls().getIAA(code); }},
    {CORVO_QUERY_IAA_ALL_SYMBOLS,
     [](Processor& session, const std::string&) { return session.calls().getIAAAllSymbols(); }},
    {CORVO_QUERY_KEY_MARKET_STATISTICS,
     [](Processor& session, const std::string&) {
         return session.calls().getKeyMarketStatisticsPerformance();
     }},
    {CORVO_QUERY_VOLUME,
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
            return target.call(session, code);
        }
    }
    // Unreachable: the check above gives every kind of the table its target.
    return api::Failure{api::FailureKind::local, "no target for the query kind"};
}

}  // namespace corvo::exports
