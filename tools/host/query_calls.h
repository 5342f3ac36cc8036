// The queries: corvo_query for family c; else the cs_ export where the family has it, else
// the ea_ one, as the query table (corvo_query_table.h) names them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvo_query_table.h"
#include "library_loader.h"
#include "options.h"
#include "text_buffers.h"

namespace corvo::host {

class QueryCalls {
  public:
    QueryCalls(const Exports& exports, Family family, std::int32_t login)
        : exports_(exports), family_(family), login_(login) {}

    // Runs query `name` (as the command line spells it); feedback has no text answer.
    std::optional<std::string> run(const std::string& name, const std::string& argument);

  private:
    std::string runC(const queries::Query& query, const std::string& argument);
    std::string runCs(const queries::Query& query, const std::string& argument);
    std::string runEa(const queries::Query& query, const std::string& argument);
    void feedback(const std::string& message);

    const Exports& exports_;
    Family family_;
    std::int32_t login_;
    WideBuffer buffer_{kQueryUnits};
};

}  // namespace corvo::host
