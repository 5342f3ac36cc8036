// What answers each query kind inside the library: the session's call, beside the shared table
// of the kinds (corvo_query_table.h), which names no session member so corvo-host can read it.
#pragma once

#include <string>

#include "corvo_query_table.h"
#include "session/processor.h"

namespace corvo::exports {

// The table's entry of a kind known when compiling.
template <corvo_query_kind Kind>
const queries::Query& queryEntry() {
    static_assert(queries::isQueryKind(Kind), "not a query kind");
    return *queries::queryOf(Kind);
}

// Runs `query`'s exchange; `code` is the instrument of a kind that names one, ignored otherwise.
api::PostOutcome runQuery(session::Processor& session, const queries::Query& query,
                          const std::string& code);

}  // namespace corvo::exports
