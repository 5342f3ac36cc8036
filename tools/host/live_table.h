// The terminal view of a watch: the stream's health, then one row per instrument with its
// record's age and the latest record the watch took, redrawn in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "output.h"
#include "record_ages.h"

namespace corvo::host {

class LiveTable {
  public:
    void update(const std::string& topic, const Json& record);
    // The stream's health, drawn above the rows.
    void setHealth(const std::string& line);
    // Every instrument's record age, read with the health: each instrument gets a row, also one
    // the watch took no update of, and the stale ones (isStale) are drawn first.
    void setAges(const RecordAges& ages, std::int64_t staleAfterMs);
    // Redraws over the previous drawing, when anything changed since.
    void draw(std::ostream& out);
    // Leaves the last drawing in place and adds the summary line.
    void summarise(std::ostream& out, double seconds) const;

  private:
    struct Row {
        std::string latest;  // the record as one compact line
        std::size_t updates = 0;
        std::optional<RecordAge> age;  // none while the library lists no age for the topic
        bool stale = false;
    };
    using Entry = std::pair<const std::string, Row>;

    // Stale rows first (those without a record, then the oldest), then the others by topic, so
    // no stale row hides below the screen's last line.
    std::vector<const Entry*> ordered() const;

    std::map<std::string, Row> rows_;
    std::string health_;
    std::size_t updates_ = 0;
    std::size_t drawnLines_ = 0;
    bool changed_ = true;  // so the header shows before the first update
};

}  // namespace corvo::host
