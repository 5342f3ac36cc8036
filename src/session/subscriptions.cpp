// Instrument subscriptions: filters on the stream socket (carried out by the subscriber thread)
// and the snapshot of each instrument. The subscription gate guards the filters and the lists
// only; snapshots are fetched outside it, so nothing waits on the network behind the gate.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/reply_reading.h"
#include "session/processor.h"
#include "session/text_fields.h"
#include "trace/trace.h"

namespace corvo::session {
namespace {

constexpr char kWhiteSpace[] = " \t\n\v\f\r";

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

void Processor::updateSubscriptionCount() {
    subscriptionCount_.store(subscribedSymbols.size() - withoutSnapshot_.size(),
                             std::memory_order_relaxed);
}

Subscription Processor::addSymbol(std::string symbols, bool ea, api::ErrorStatus errorStatus) {
    trace::text("addSymbol ", symbols);
    Subscription outcome;
    if (symbols.empty()) {
        trace::text("Adding all Symbol ");
        Gate::Section section(subscriptionGate_);
        if (!changeFilter(StreamCommands::Kind::subscribe, "")) {
            outcome.filtered = false;
            return outcome;
        }
        subscribedSymbols.clear();
        withoutSnapshot_.clear();
        updateSubscriptionCount();
        trace::text("Subscribed all symbol");
        return outcome;
    }
    std::string members;
    for (const auto& code : splitFields(withoutWhiteSpace(symbols), ',')) {
        // A stop ends the subscription between instruments; without a session nothing starts.
        if (!monitorRunning_) {
            outcome.stopped = true;
            break;
        }
        {
            Gate::Section section(subscriptionGate_);
            if (!contains(subscribedSymbols, code)) {
                if (!changeFilter(StreamCommands::Kind::subscribe, code + "_")) {
                    outcome.filtered = false;
                    return outcome;
                }
                subscribedSymbols.push_back(code);
                withoutSnapshot_.push_back(code);
                updateSubscriptionCount();
            }
        }
        auto reply = api::replyBody(getSymbolDatas(code, ea), errorStatus);
        // A stop cancels the exchange in flight: its failure is the stop's, not the server's.
        if (!monitorRunning_) {
            outcome.stopped = true;
            break;
        }
        auto const found = reply ? snapshotMembers(reply.value()) : std::nullopt;
        if (!reply && !outcome.failure) {
            outcome.failure = reply.failure();
        }
        if (found) {
            members.append(members.empty() ? "" : ",").append(*found);
        } else {
            outcome.missing.push_back(code);
        }
        Gate::Section section(subscriptionGate_);
        if (found && contains(subscribedSymbols, code)) {
            erase(withoutSnapshot_, code);
            updateSubscriptionCount();
        }
    }
    outcome.snapshot = "{" + members + "}";
    trace::text(outcome.stopped ? "Subscription stopped " : "Subscribed ", symbols);
    return outcome;
}

bool Processor::removeSymbol(std::string symbol) {
    Gate::Section section(subscriptionGate_);
    if (symbol.empty()) {
        trace::text("Removing all Symbol ");
        if (!changeFilter(StreamCommands::Kind::unsubscribe, "")) {
            return false;
        }
        subscribedSymbols.clear();
        withoutSnapshot_.clear();
        updateSubscriptionCount();
        trace::text("Unsubscribed all symbol");
        return true;
    }
    trace::text("Removing Symbol ", symbol);
    if (!contains(subscribedSymbols, symbol)) {
        trace::text("Can't unbscribed ", symbol);
        return false;
    }
    if (!changeFilter(StreamCommands::Kind::unsubscribe, symbol + "_")) {
        return false;
    }
    erase(subscribedSymbols, symbol);
    erase(withoutSnapshot_, symbol);
    updateSubscriptionCount();
    trace::text("Unsubscribed ", symbol);
    return true;
}

bool Processor::changeFilter(StreamCommands::Kind kind, const std::string& filter) {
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

bool Processor::removeAllFilters() {
    Gate::Section section(subscriptionGate_);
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
    subscribedSymbols.clear();
    withoutSnapshot_.clear();
    updateSubscriptionCount();
    return true;
}

}  // namespace corvo::session
