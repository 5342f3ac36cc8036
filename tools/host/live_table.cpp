#include "live_table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace corvo::host {
namespace {

struct TerminalSize {
    std::size_t columns = 100;
    std::size_t rows = 30;
};

TerminalSize terminalSize() {
    TerminalSize size;
    winsize window{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row > 0 ? window.ws_row : size.rows;
    }
    return size;
}

// "key=value" pairs for an object, so the latest values fit on one line.
std::string compact(const Json& record) {
    if (record.is_string()) {
        return record.get<std::string>();
    }
    if (!record.is_object()) {
        return dumpJson(record);
    }
    std::string line;
    for (const auto& [key, value] : record.items()) {
        line += (line.empty() ? "" : "  ") + key + "=" +
                (value.is_string() ? value.get<std::string>() : dumpJson(value));
    }
    return line;
}

std::string fitted(std::string text, std::size_t width) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    if (text.size() > width) {
        text.resize(width > 3 ? width - 3 : 0);
        text += "...";
    }
    return text;
}

// The age of the row's record, "STALE 4.2 s" when stale, "STALE" without a record; empty
// while the library lists no age for the topic.
std::string ageCell(const std::optional<RecordAge>& age, bool stale) {
    if (!age) {
        return {};
    }
    if (!age->ms) {
        return "STALE";
    }
    char cell[48];
    std::snprintf(cell, sizeof cell, "%s%.1f s", stale ? "STALE " : "",
                  static_cast<double>(*age->ms) / 1000.0);
    return cell;
}

// "STALE 12.3 s" fits; a longer age pushes its record to the right.
constexpr std::size_t kAgeWidth = 12;

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// What a row shows when the watch took no update of its topic.
std::string withoutUpdate(const std::optional<RecordAge>& age) {
    if (!age) {
        return {};
    }
    if (!age->ms) {
        return "(subscribed; no record yet)";
    }
    return "(no update during the watch; record from the " + age->source + ")";
}

}  // namespace

void LiveTable::update(const std::string& topic, const Json& record) {
    Row& row = rows_[topic];
    row.latest = compact(record);
    ++row.updates;
    ++updates_;
    changed_ = true;
}

void LiveTable::setHealth(const std::string& line) {
    if (line != health_) {
        health_ = line;
        changed_ = true;
    }
}

void LiveTable::setAges(const RecordAges& ages, std::int64_t staleAfterMs) {
    for (auto& entry : rows_) {
        entry.second.age.reset();
        entry.second.stale = false;
    }
    for (const auto& [topic, age] : ages) {
        Row& row = rows_[topic];
        row.age = age;
        row.stale = isStale(age, staleAfterMs);
    }
    changed_ = true;  // the ages move on with every read
}

std::vector<const LiveTable::Entry*> LiveTable::ordered() const {
    std::vector<const Entry*> entries;
    for (const Entry& entry : rows_) {
        entries.push_back(&entry);
    }
    auto const rank = [](const Row& row) {
        // Without a record first, then the oldest; the rest keep the topics' order.
        if (!row.stale) {
            return std::int64_t{-1};
        }
        return row.age->ms ? *row.age->ms : std::numeric_limits<std::int64_t>::max();
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry* a, const Entry* b) {
        return rank(a->second) > rank(b->second);
    });
    return entries;
}

void LiveTable::draw(std::ostream& out) {
    if (!changed_) {
        return;
    }
    changed_ = false;
    TerminalSize const size = terminalSize();
    std::size_t topicWidth = 5;
    for (const auto& entry : rows_) {
        topicWidth = std::min<std::size_t>(std::max(topicWidth, entry.first.size()), 24);
    }
    // Topic, two spaces, seven-digit count, two spaces, the age, two spaces; a line one short of
    // the width never leaves the cursor in a pending wrap.
    std::size_t const fixed = topicWidth + 13 + kAgeWidth;
    std::size_t const recordWidth = size.columns > fixed + 10 ? size.columns - fixed - 1 : 10;
    std::size_t const shownRows = std::min(rows_.size(), size.rows > 5 ? size.rows - 5 : 1);
    if (drawnLines_ > 0) {
        out << "\x1b[" << drawnLines_ << 'A';  // back to the top of the previous drawing
    }
    out << "\r\x1b[2K" << fitted(health_, size.columns > 1 ? size.columns - 1 : 1) << '\n';
    out << "\r\x1b[2K" << padded("TOPIC", topicWidth) << "  UPDATES  " << padded("AGE", kAgeWidth)
        << "  LATEST\n";
    std::size_t lines = 2;
    auto const rows = ordered();
    for (std::size_t i = 0; i < shownRows; ++i, ++lines) {
        const auto& [topic, row] = *rows[i];
        char count[16];
        std::snprintf(count, sizeof count, "%7zu", row.updates);
        std::string const latest = row.updates > 0 ? row.latest : withoutUpdate(row.age);
        out << "\r\x1b[2K" << padded(fitted(topic, topicWidth), topicWidth) << "  " << count << "  "
            << padded(ageCell(row.age, row.stale), kAgeWidth) << "  " << fitted(latest, recordWidth)
            << '\n';
    }
    if (shownRows < rows_.size()) {
        out << "\r\x1b[2K... and " << rows_.size() - shownRows << " more topics\n";
        ++lines;
    }
    drawnLines_ = lines;
    out << std::flush;
}

void LiveTable::summarise(std::ostream& out, double seconds) const {
    std::size_t const updated = static_cast<std::size_t>(std::count_if(
        rows_.begin(), rows_.end(), [](const Entry& entry) { return entry.second.updates > 0; }));
    double const rate = seconds > 0.0 ? static_cast<double>(updates_) / seconds : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "watch: %zu updates on %zu topics in %.1f s (%.1f updates/s)",
                  updates_, updated, seconds, rate);
    out << line << '\n' << std::flush;
}

}  // namespace corvo::host
