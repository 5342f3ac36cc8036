// Query exports: one query kind per export (see corvo_query_table.h), its reply handed back
// as text.
#include "exports/conventions.h"
#include "exports/query_targets.h"

namespace {

using corvo::exports::narrow;
using corvo::exports::queryEntry;
using corvo::exports::runQuery;
using corvo::exports::tracingFailures;
using corvo::exports::whileRunning;
using corvo::exports::widenInto;
using corvo::queries::Query;
using corvo::session::Processor;
namespace trace = corvo::trace;

// What the legacy families hand over: the reply whatever its status, "0" after a failed
// exchange.
std::string legacyReply(corvo::api::PostOutcome reply) {
    using corvo::api::ErrorStatus;
    return corvo::api::legacyText(corvo::api::replyBody(std::move(reply), ErrorStatus::asReply));
}

// The ea_ data family: the reply widened into `out`, true unless an exception was raised on
// the way. Kinds for every instrument trace the reply's size after "FK: ".
bool eaDataQuery(const Query& query, const corvo_char16* symbol, corvo_char16* out) {
    return whileRunning(false, [&](Processor& processor) {
        trace::text(query.eaExport);
        if (out == nullptr || (query.namesInstrument && symbol == nullptr)) {
            return false;
        }
        return tracingFailures("Error exception:", [&] {
            std::string const code = query.namesInstrument ? narrow(symbol) : std::string();
            std::string const text = legacyReply(runQuery(processor, query, code));
            if (!query.namesInstrument) {
                trace::text("FK: ", text.size());
            }
            if (!widenInto(text, out)) {
                return false;
            }
            trace::text(query.eaExport, " Output: ", text);
            return true;
        });
    });
}

// The cs_ family: the reply assigned, true unless an exception was raised on the way.
bool csDataQuery(const Query& query, const char* symbol, std::string* out) {
    return whileRunning(false, [&](Processor& processor) {
        if (out == nullptr || (query.namesInstrument && symbol == nullptr)) {
            return false;
        }
        return tracingFailures("Error exception:", [&] {
            std::string const code = query.namesInstrument ? std::string(symbol) : std::string();
            std::string text = legacyReply(runQuery(processor, query, code));
            trace::text("Output:", text);
            *out = std::move(text);
            return true;
        });
    });
}

}  // namespace

CORVO_API bool ea_Fundamental(const corvo_char16* symbol, corvo_char16* out) {
    return eaDataQuery(queryEntry<CORVO_QUERY_FUNDAMENTAL>(), symbol, out);
}

CORVO_API bool ea_FundamentalAllLastYear(corvo_char16* out) {
    return eaDataQuery(queryEntry<CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR>(), nullptr, out);
}

CORVO_API bool ea_IAA(const corvo_char16* symbol, corvo_char16* out) {
    return eaDataQuery(queryEntry<CORVO_QUERY_IAA>(), symbol, out);
}

CORVO_API bool ea_IAAAllSymbols(corvo_char16* out) {
    return eaDataQuery(queryEntry<CORVO_QUERY_IAA_ALL_SYMBOLS>(), nullptr, out);
}

CORVO_API bool ea_KeyMarketStatisticsPerformance(corvo_char16* out) {
    return eaDataQuery(queryEntry<CORVO_QUERY_KEY_MARKET_STATISTICS>(), nullptr, out);
}

CORVO_API bool ea_Volume(const corvo_char16* symbol, corvo_char16* out) {
    return eaDataQuery(queryEntry<CORVO_QUERY_VOLUME>(), symbol, out);
}

CORVO_API bool ea_Feedback(std::int32_t account, std::int32_t second, std::int32_t third,
                           std::int32_t fourth, const corvo_char16* message) {
    return whileRunning(false, [&](Processor& processor) {
        trace::text("ea_Feedback");
        if (message == nullptr) {
            return false;
        }
        auto const answer = corvo::api::replyNumber(
            processor.calls().feedback(account, second, third, fourth, narrow(message)),
            corvo::api::ErrorStatus::asReply);
        return answer && answer.value() != 0;
    });
}

CORVO_API bool cs_Fundamental(const char* symbol, std::string* out) {
    return csDataQuery(queryEntry<CORVO_QUERY_FUNDAMENTAL>(), symbol, out);
}

CORVO_API bool cs_FundamentalAllLastYear(std::string* out) {
    return csDataQuery(queryEntry<CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR>(), nullptr, out);
}
