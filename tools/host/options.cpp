/*
 * Turns the command-line words into an Options value. One Words cursor is walked from left to
 * right: a word starting with "-" goes to parseOption, and any other word goes to parseAction,
 * which looks it up in kActions and, by its Takes entry, consumes the words that belong to it.
 * After the walk, parseCommandLine falls back to CORVO_LIBRARY for the library, requires a library
 * unless help was asked for, and rejects any action placed after a watch that has no SECONDS.
 * Every fault throws UsageError. describe rebuilds an action's text for messages, and
 * usageSynopsis gives the short usage.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "corvo_query_table.h"
#include "host_errors.h"

namespace corvo::host {
namespace {

// A cursor over the command-line words after the program name.
class Words {
  public:
    // Starts at argv + 1, skipping the program name; with argc of 1 there are no words and done()
    // is true at once.
    Words(int argc, const char* const* argv) : items_(argv + 1, argv + argc) {}
    // peek and take index items_ unchecked, so callers must test done() first; takeFor is the
    // checked way to read a value.
    bool done() const { return at_ >= items_.size(); }
    const std::string& peek() const { return items_[at_]; }
    std::string take() { return items_[at_++]; }
    // Names the option or action that lacks its value, e.g. "--key needs a value" when --key is
    // the last word.
    std::string takeFor(const std::string& what) {
        if (done()) {
            throw UsageError(what + " needs a value");
        }
        return take();
    }

  private:
    std::vector<std::string> items_;
    std::size_t at_ = 0;
};

std::int32_t parseLogin(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    // strtoll skips leading whitespace and accepts a sign, so " 42" and "-7" pass. "42x" fails on
    // end, an out-of-range number fails on errno, and 3000000000 fits long long but fails the
    // int32 bounds.
    long long const value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        throw UsageError("--login wants a 32-bit integer, not \"" + text + "\"");
    }
    return static_cast<std::int32_t>(value);
}

std::string parsePort(const std::string& text) {
    // The five-digit cap keeps stoi from overflowing, and digits only means no sign or spaces.
    // "65536" passes this test but fails the range check. "080" is accepted and returned as the
    // text "080", not as 80.
    bool const digits = !text.empty() && text.size() <= 5 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) < 1 || std::stoi(text) > 65535) {
        throw UsageError("--api-port wants a port number 1-65535, not \"" + text + "\"");
    }
    return text;
}

double parseSeconds(const std::string& text) {
    char* end = nullptr;
    // strtod also takes forms such as "1.5" or "1e1". isfinite turns away "inf" and "nan", and
    // zero or negatives are refused because 0.0 is how a watch without SECONDS is recorded.
    double const value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
        throw UsageError("watch wants a positive number of seconds, not \"" + text + "\"");
    }
    return value;
}

std::int64_t parseMilliseconds(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    long long const value = std::strtoll(text.c_str(), &end, 10);
    // Only ERANGE bounds it from above; "0" and negatives are refused, so a stale limit is always
    // at least 1 ms.
    if (text.empty() || *end != '\0' || errno != 0 || value < 1) {
        throw UsageError("--stale-after wants a positive number of milliseconds, not \"" + text +
                         "\"");
    }
    return value;
}

// The match is exact and case-sensitive, so "C" is rejected.
Family parseFamily(const std::string& text) {
    if (text == "c") {
        return Family::c;
    }
    if (text == "cs") {
        return Family::cs;
    }
    if (text == "ea") {
        return Family::ea;
    }
    throw UsageError("--family wants c, cs or ea, not \"" + text + "\"");
}

// Applies the option at the cursor; both "--name VALUE" and "--name=VALUE" are accepted.
void parseOption(Words& words, Options& options) {
    std::string name = words.take();
    std::string value;
    // Splits at the first '=': "--key=a=b" gives the name "--key" and the value "a=b". "--key="
    // gives an empty value, which only --capture refuses.
    bool const inlineValue = name.find('=') != std::string::npos;
    if (inlineValue) {
        value = name.substr(name.find('=') + 1);
        name.erase(name.find('='));
    }
    // The next word is taken only when an option asks for its value, so --help never consumes a
    // word. The value word is taken as it stands, even "--key -x".
    auto const valueOf = [&] { return inlineValue ? value : words.takeFor(name); };
    if (name == "--help" || name == "-h") {
        options.help = true;
    } else if (name == "--library") {
        options.library = valueOf();
    } else if (name == "--family") {
        options.family = parseFamily(valueOf());
    } else if (name == "--key") {
        options.key = valueOf();
    } else if (name == "--login") {
        options.login = parseLogin(valueOf());
    } else if (name == "--server") {
        options.server = valueOf();
    } else if (name == "--api-port") {
        options.apiPort = parsePort(valueOf());
    } else if (name == "--capture") {
        options.capture = valueOf();
        if (options.capture.empty()) {
            throw UsageError("--capture wants a file");
        }
    } else if (name == "--stale-after") {
        options.staleAfterMs = parseMilliseconds(valueOf());
    } else {
        // parseCommandLine sends every word beginning with "-" here, so a single "-" or "-5" also
        // ends as an unknown option.
        throw UsageError("unknown option " + name);
    }
}

// What an action takes after its name.
enum class Takes { nothing, argument, seconds, query, fileSet };

struct ActionName {
    const char* name;
    ActionKind kind;
    Takes takes;
};

// describe takes the first entry with a given kind and parseAction the first with a given name, so
// each kind and each name must appear once.
constexpr ActionName kActions[] = {{"subscribe", ActionKind::subscribe, Takes::argument},
                                   {"unsubscribe", ActionKind::unsubscribe, Takes::argument},
                                   {"watch", ActionKind::watch, Takes::seconds},
                                   {"refresh", ActionKind::refresh, Takes::nothing},
                                   {"symbol", ActionKind::symbol, Takes::argument},
                                   {"top20", ActionKind::top20, Takes::nothing},
                                   {"query", ActionKind::query, Takes::query},
                                   {"files", ActionKind::files, Takes::fileSet},
                                   {"speed", ActionKind::speed, Takes::nothing},
                                   {"test", ActionKind::test, Takes::nothing},
                                   {"stop", ActionKind::stop, Takes::nothing},
                                   {"status", ActionKind::status, Takes::nothing},
                                   {"freshness", ActionKind::freshness, Takes::nothing}};

bool namesAction(const std::string& word) {
    return std::any_of(std::begin(kActions), std::end(kActions),
                       [&](const ActionName& known) { return word == known.name; });
}

// The seconds after "watch", or 0 (until Ctrl-C) when the next word is none, an option or another
// action, so a bare watch never takes the next action for its number.
double parseOptionalSeconds(Words& words) {
    // rfind with position 0 is a starts-with test. "watch status" yields 0.0 and leaves "status"
    // as the next action, while "watch foo" or "watch -5" reach parseSeconds and fail there.
    if (words.done() || namesAction(words.peek()) || words.peek().rfind("--", 0) == 0 ||
        words.peek() == "-h") {
        return 0.0;
    }
    return parseSeconds(words.take());
}

// The query table's kinds, then feedback.
std::string queryList() {
    std::string list;
    // Gives "NAME" or "NAME CODE" for each table entry, comma-separated. feedback is added by hand
    // because it has no entry in the table.
    for (const queries::Query& query : queries::kQueries) {
        list += (list.empty() ? "" : ", ") + std::string(query.command) +
                (query.namesInstrument ? " CODE" : "");
    }
    return list + ", feedback MESSAGE";
}

Action parseQuery(Words& words) {
    if (words.done()) {
        throw UsageError("query needs a name: " + queryList());
    }
    // word holds the query's name and argument its CODE or feedback message; seconds stays 0.0, as
    // it does for every action but watch.
    Action action{ActionKind::query, words.take(), {}, 0.0};
    auto const* query = queries::queryCalled(action.word);
    if (query != nullptr || action.word == "feedback") {
        // feedback always takes one word as its message, so a message with spaces has to be quoted
        // in the shell; a table query takes a word only when it names an instrument.
        if (query == nullptr || query->namesInstrument) {
            action.argument = words.takeFor("query " + action.word);
        }
        return action;
    }
    throw UsageError("unknown query \"" + action.word + "\"; the queries are " + queryList());
}

Action parseFiles(Words& words) {
    // A following word that is not a set is left on the cursor: "files status" runs every set and
    // then status, and "files foo" fails later as an unknown action.
    Action action{ActionKind::files, "all", {}, 0.0};
    if (!words.done()) {
        std::string const next = words.peek();
        if (next == "fundamental" || next == "iaa" || next == "volume" || next == "all") {
            action.word = words.take();
        }
    }
    return action;
}

Action parseAction(Words& words) {
    std::string const name = words.take();
    for (const ActionName& known : kActions) {
        if (name != known.name) {
            continue;
        }
        switch (known.takes) {
            case Takes::argument:
                // "subscribe" as the last word fails with "subscribe needs a value".
                return Action{known.kind, {}, words.takeFor(name), 0.0};
            case Takes::seconds:
                return Action{known.kind, {}, {}, parseOptionalSeconds(words)};
            case Takes::query:
                return parseQuery(words);
            case Takes::fileSet:
                return parseFiles(words);
            case Takes::nothing:
                // Breaks out to the plain action below rather than returning inside the switch.
                break;
        }
        return Action{known.kind, {}, {}, 0.0};
    }
    throw UsageError("unknown action \"" + name + "\"");
}

}  // namespace

Options parseCommandLine(int argc, const char* const* argv) {
    Options options;
    Words words(argc, argv);
    while (!words.done()) {
        // Options may come before, between or after actions and apply to the whole run; when an
        // option is given twice, the later value wins.
        if (words.peek().rfind("-", 0) == 0) {
            parseOption(words, options);
        } else {
            options.actions.push_back(parseAction(words));
        }
    }
    // An absent --library and an empty "--library=" both fall back to the environment variable.
    if (options.library.empty()) {
        // As the Python package does, so one setting serves both.
        const char* const fromEnvironment = std::getenv("CORVO_LIBRARY");
        options.library = fromEnvironment == nullptr ? "" : fromEnvironment;
    }
    // --help skips this check, so the help page prints even when no library is named.
    if (!options.help && options.library.empty()) {
        throw UsageError("--library PATH is required (or CORVO_LIBRARY naming the library)");
    }
    // Only Ctrl-C ends a watch without SECONDS, and it ends the host too.
    for (std::size_t i = 0; i + 1 < options.actions.size(); ++i) {
        // The loop stops before the last action, so a bare watch is allowed only at the end.
        // "watch refresh" fails, naming "refresh".
        if (options.actions[i].kind == ActionKind::watch && options.actions[i].seconds == 0.0) {
            throw UsageError("watch without SECONDS runs until Ctrl-C, so \"" +
                             describe(options.actions[i + 1]) + "\" after it would never run");
        }
    }
    return options;
}

std::string describe(const Action& action) {
    // Every kind has its name in the table.
    std::string text =
        std::find_if(std::begin(kActions), std::end(kActions), [&](const ActionName& known) {
            return known.kind == action.kind;
        })->name;
    // Adds the word and argument when they are set, e.g. "query fundamental PTT", or "files all"
    // for a bare files.
    for (const std::string& part : {action.word, action.argument}) {
        if (!part.empty()) {
            text += " " + part;
        }
    }
    return text;
}

std::string usageSynopsis() {
    // These three lines repeat the head of the --help page in help_text.cpp and must change along
    // with it.
    return "usage: corvo-host [--library PATH] [--family c|cs|ea] [--key TEXT] [--login N]\n"
           "                  [--server HOST] [--api-port PORT] [--stale-after MS]\n"
           "                  [--capture FILE] [ACTION ...]\n"
           "run corvo-host --help for the options and actions\n";
}

}  // namespace corvo::host
