#include "session/subscriptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/reply_reading.h"
#include "session/exchanges_in_flight.h"
#include "session/json_members.h"
#include "session/text_fields.h"
#include "trace/trace.h"

namespace corvo::session {
namespace {

constexpr char kWhiteSpace[] = " \t\n\v\f\r";
// One gap snapshot's exchange: a session that ended by itself never waits long for it.
constexpr std::chrono::seconds kGapSnapshotBound{5};

// The members of a snapshot reply without its braces, or nothing when the reply is not a
// JSON object with members: an unknown code's empty reply, "0", an error text.
std::optional<std::string_view> snapshotMembers(std::string_view reply) {
    std::size_t const first = reply.find_first_not_of(kWhiteSpace);
    std::size_t const last = reply.find_last_not_of(kWhiteSpace);
    if (first == std::string_view::npos || reply[first] != '{' || reply[last] != '}') {
        return std::nullopt;
    }
    std::string_view const object = reply.substr(first, last - first + 1);
    if (!nlohmann::json::accept(object)) {
        return std::nullopt;
    }
    std::string_view members = object.substr(1, object.size() - 2);
    if (members.find_first_not_of(kWhiteSpace) == std::string_view::npos) {
        return std::nullopt;
    }
    return members;
}

bool contains(const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

void erase(std::vector<std::string>& list, const std::string& code) {
    list.erase(std::remove(list.begin(), list.end(), code), list.end());
}

}  // namespace

Subscriptions::Subscriptions(StreamCommands& commands, FetchSnapshot fetch, MarketStore& store,
                             const std::atomic<bool>& sessionRuns)
    : commands_(commands), fetch_(std::move(fetch)), store_(store), sessionRuns_(sessionRuns) {}

void Subscriptions::updateCount() {
    count_.store(subscribed_.size() - withoutSnapshot_.size(), std::memory_order_relaxed);
}

void Subscriptions::reset() {
    Gate::Section section(gate_);
    subscribed_.clear();
    withoutSnapshot_.clear();
    targets_.clear();
    filtersSet_.clear();
    updateCount();
}

std::vector<std::string> Subscriptions::subscribed() {
    Gate::Section section(gate_);
    return subscribed_;
}

Subscription Subscriptions::add(std::string symbols, SnapshotTarget target,
                                api::ErrorStatus errorStatus) {
    trace::text("addSymbol ", symbols);
    Subscription outcome;
    if (symbols.empty()) {
        trace::text("Adding all Symbol ");
        Gate::Section section(gate_);
        if (!changeFilter(StreamCommands::Kind::subscribe, "")) {
            outcome.filtered = false;
            return outcome;
        }
        subscribed_.clear();
        withoutSnapshot_.clear();
        targets_.clear();
        updateCount();
        trace::text("Subscribed all symbol");
        return outcome;
    }
    std::vector<std::string> const codes = splitFields(withoutWhiteSpace(symbols), ',');
    // Every filter first, in order, so that each is in force before its snapshot is asked for.
    std::size_t filtered = 0;
    for (; filtered < codes.size(); ++filtered) {
        // A stop ends the subscription; without a session nothing starts.
        if (!sessionRuns_) {
            outcome.stopped = true;
            break;
        }
        const std::string& code = codes[filtered];
        Gate::Section section(gate_);
        if (!contains(subscribed_, code)) {
            if (!changeFilter(StreamCommands::Kind::subscribe, code + "_")) {
                outcome.filtered = false;
                return outcome;
            }
            subscribed_.push_back(code);
            withoutSnapshot_.push_back(code);
            targets_[code] = target;
            updateCount();
        }
    }
    std::vector<Fetched> fetched(filtered);
    forEachInFlight(filtered, kSnapshotsInFlight, [&](std::size_t index) {
        fetched[index] = fetchForSubscription(codes[index], target, errorStatus);
    });
    // The answer keeps the order of the codes, whatever order their snapshots came in.
    std::string members;
    for (std::size_t index = 0; index < filtered; ++index) {
        Fetched& one = fetched[index];
        outcome.stopped = outcome.stopped || one.stopped;
        if (one.stopped) {
            continue;
        }
        if (one.failure && !outcome.failure) {
            outcome.failure = std::move(one.failure);
        }
        if (one.members) {
            members.append(members.empty() ? "" : ",").append(*one.members);
        } else {
            outcome.missing.push_back(codes[index]);
        }
    }
    outcome.snapshot = "{" + members + "}";
    trace::text(outcome.stopped ? "Subscription stopped " : "Subscribed ", symbols);
    return outcome;
}

Subscriptions::Fetched Subscriptions::fetchForSubscription(const std::string& code,
                                                           SnapshotTarget target,
                                                           api::ErrorStatus errorStatus) {
    Fetched fetched;
    if (!sessionRuns_) {
        fetched.stopped = true;
        return fetched;
    }
    // Whatever the stream files for the instrument once the request is out is newer.
    std::uint64_t const mark = store_.streamMark();
    auto reply =
        api::replyBody(fetch_(code, target, api::ApiClient::Clock::time_point::max()), errorStatus);
    // A stop cancels the exchange in flight: its failure is the stop's, not the server's.
    if (!sessionRuns_) {
        fetched.stopped = true;
        return fetched;
    }
    auto const found = reply ? snapshotMembers(reply.value()) : std::nullopt;
    if (!reply) {
        fetched.failure = reply.failure();
    }
    if (!found) {
        return fetched;
    }
    fetched.members = std::string(*found);
    Gate::Section section(gate_);
    if (contains(subscribed_, code)) {
        erase(withoutSnapshot_, code);
        updateCount();
        // The host holds these members in the subscription's answer; they are the instrument's
        // records from now on, aged from their arrival.
        for (const JsonMember& member : splitJsonMembers(*fetched.members)) {
            store_.fileSnapshotMember(
                member.name, "\"" + std::string(member.name) + "\":" + std::string(member.value),
                mark, MarketStore::SnapshotUse::subscription);
        }
    }
    return fetched;
}

std::uint64_t Subscriptions::fetchAgain(const std::function<void(std::string_view members)>& file) {
    std::vector<std::pair<std::string, SnapshotTarget>> targets;
    {
        Gate::Section section(gate_);
        targets.assign(targets_.begin(), targets_.end());
    }
    std::atomic<std::uint64_t> failures{0};
    forEachInFlight(targets.size(), kSnapshotsInFlight, [&](std::size_t index) {
        auto const& [code, target] = targets[index];
        if (!sessionRuns_) {
            return;
        }
        auto const reply =
            api::replyBody(fetch_(code, target, api::ApiClient::Clock::now() + kGapSnapshotBound),
                           api::ErrorStatus::asFailure);
        if (!sessionRuns_) {
            return;
        }
        auto const found = reply ? snapshotMembers(reply.value()) : std::nullopt;
        if (!found) {
            trace::text("The snapshot of ", code, " after a gap did not arrive");
            ++failures;
            return;
        }
        // An instrument unsubscribed meanwhile has no record to repair.
        bool stillSubscribed = false;
        {
            Gate::Section section(gate_);
            stillSubscribed = targets_.count(code) != 0;
        }
        if (stillSubscribed) {
            file(*found);
        }
    });
    return failures;
}

bool Subscriptions::remove(const std::string& symbol) {
    Gate::Section section(gate_);
    if (symbol.empty()) {
        trace::text("Removing all Symbol ");
        if (!changeFilter(StreamCommands::Kind::unsubscribe, "")) {
            return false;
        }
        subscribed_.clear();
        withoutSnapshot_.clear();
        targets_.clear();
        updateCount();
        trace::text("Unsubscribed all symbol");
        return true;
    }
    trace::text("Removing Symbol ", symbol);
    if (!contains(subscribed_, symbol)) {
        trace::text("Can't unbscribed ", symbol);
        return false;
    }
    if (!changeFilter(StreamCommands::Kind::unsubscribe, symbol + "_")) {
        return false;
    }
    erase(subscribed_, symbol);
    erase(withoutSnapshot_, symbol);
    targets_.erase(symbol);
    updateCount();
    trace::text("Unsubscribed ", symbol);
    return true;
}

bool Subscriptions::changeFilter(StreamCommands::Kind kind, const std::string& filter) {
    if (!commands_.change(kind, filter)) {
        return false;
    }
    if (kind == StreamCommands::Kind::subscribe) {
        ++filtersSet_[filter];
    } else if (auto const set = filtersSet_.find(filter);
               set != filtersSet_.end() && --set->second == 0) {
        filtersSet_.erase(set);
    }
    return true;
}

bool Subscriptions::removeAll() {
    Gate::Section section(gate_);
    trace::text("Removing every filter");
    // The catch-all sorts first, so once the last instrument's filter is gone nothing matches.
    std::vector<std::pair<std::string, std::size_t>> const filters(filtersSet_.begin(),
                                                                   filtersSet_.end());
    for (const auto& [filter, count] : filters) {
        for (std::size_t removed = 0; removed < count; ++removed) {
            if (!changeFilter(StreamCommands::Kind::unsubscribe, filter)) {
                return false;
            }
        }
    }
    subscribed_.clear();
    withoutSnapshot_.clear();
    targets_.clear();
    updateCount();
    return true;
}

}  // namespace corvo::session
