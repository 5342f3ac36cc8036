// The query kinds in one table, read by every export family and by corvo-host: what each kind
// is called on corvo-host's command line, whether it names an instrument, and its legacy exports.
// C++17; built against, never installed: hosts of the C interface need only corvo.h.
#pragma once

#include <string_view>

#include "corvo.h"

namespace corvo::queries {

struct Query {
    corvo_query_kind kind;
    const char* command;   // corvo-host's name, "fundamental-all"
    bool namesInstrument;  // the kind takes one instrument's code
    const char* eaExport;  // the ea_ export answering it
    const char* csExport;  // the cs_ export answering it, null when the cs_ family has none
};

inline constexpr Query kQueries[] = {
    {CORVO_QUERY_FUNDAMENTAL, "fundamental", true, "ea_Fundamental", "cs_Fundamental"},
    {CORVO_QUERY_FUNDAMENTAL_ALL_LAST_YEAR, "fundamental-all", false, "ea_FundamentalAllLastYear",
     "cs_FundamentalAllLastYear"},
    {CORVO_QUERY_IAA, "iaa", true, "ea_IAA", nullptr},
    {CORVO_QUERY_IAA_ALL_SYMBOLS, "iaa-all", false, "ea_IAAAllSymbols", nullptr},
    {CORVO_QUERY_KEY_MARKET_STATISTICS, "key-stats", false, "ea_KeyMarketStatisticsPerformance",
     nullptr},
    {CORVO_QUERY_VOLUME, "volume", true, "ea_Volume", nullptr},
};

// True for the kinds of the table.
constexpr bool isQueryKind(corvo_query_kind kind) {
    for (const Query& query : kQueries) {
        if (query.kind == kind) {
            return true;
        }
    }
    return false;
}

// The entry of `kind`, or null for a value that is no query kind.
constexpr const Query* queryOf(corvo_query_kind kind) {
    for (const Query& query : kQueries) {
        if (query.kind == kind) {
            return &query;
        }
    }
    return nullptr;
}

// The entry corvo-host's command line calls `command`, or null.
constexpr const Query* queryCalled(std::string_view command) {
    for (const Query& query : kQueries) {
        if (command == query.command) {
            return &query;
        }
    }
    return nullptr;
}

}  // namespace corvo::queries
