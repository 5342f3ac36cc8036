// Streaming exports: subscriptions, refreshes of what the stream delivered, and Top20.
#include "exports/conventions.h"

namespace {

using corvo::api::ErrorStatus;
using corvo::exports::insideLibrary;
using corvo::exports::narrow;
using corvo::exports::whileRunning;
using corvo::exports::widenInto;
using corvo::session::Processor;
using corvo::session::RefreshFamily;
using corvo::session::SnapshotTarget;
namespace trace = corvo::trace;

}  // namespace

CORVO_API bool ea_Subscribe(const corvo_char16* symbols, corvo_char16* out) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("ea_Subscribe");
        if (symbols == nullptr || out == nullptr) {
            return false;
        }
        std::string const text =
            session.addSymbol(narrow(symbols), SnapshotTarget::ea, ErrorStatus::asReply).snapshot;
        // Too long for the host's buffer: the filters stay, nothing is written.
        if (!widenInto(text, out)) {
            trace::text("ea_Subscribe: the snapshot exceeds the units a host's buffer holds");
            return false;
        }
        trace::text("ea_Subscribe Output: ", text);
        return true;
    });
}

CORVO_API bool ea_Unsubscribe(const corvo_char16* symbol) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("ea_Unsubscribe");
        if (symbol == nullptr) {
            return false;
        }
        session.removeSymbol(narrow(symbol));
        return true;
    });
}

CORVO_API bool ea_Refresh(corvo_char16* out) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("ea_Refresh");
        if (out == nullptr) {
            return false;
        }
        auto const result = session.store().takeRefresh(RefreshFamily::ea);
        if (!result.appended) {
            return false;
        }
        if (!widenInto(result.text, out)) {
            return false;
        }
        trace::text("ea_Refresh Output: ", result.text);
        return true;
    });
}

CORVO_API bool ea_Refresh_Symbol(const corvo_char16* symbol, corvo_char16* out) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("ea_Refresh_Symbol");
        if (symbol == nullptr || out == nullptr) {
            return false;
        }
        std::string const record = session.store().takeSymbolRecord(narrow(symbol) + "_Corvo");
        if (record.find('\0') != std::string::npos) {
            return false;
        }
        std::string const text = "{" + record + "}";
        if (!widenInto(text, out)) {
            return false;
        }
        trace::text("ea_Refresh_Symbol Output: ", text);
        return true;
    });
}

CORVO_API bool ea_getTop20(corvo_char16* out) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("ea_getTop20");
        if (out == nullptr) {
            return false;
        }
        std::string const text = session.store().top20();
        if (text.size() < 2) {
            return false;
        }
        if (!widenInto(text, out)) {
            return false;
        }
        trace::text("ea_getTop20 Output: ", text);
        return true;
    });
}

CORVO_API bool cs_Subscribe(const char* symbols, std::string* out) {
    // No session test: without a session socket the filter change itself answers false.
    return insideLibrary(false, [&](Processor& session) {
        if (symbols == nullptr || out == nullptr) {
            return false;
        }
        auto subscription =
            session.addSymbol(symbols, SnapshotTarget::common, ErrorStatus::asReply);
        if (!subscription.filtered || subscription.stopped) {
            return false;
        }
        trace::text("Output:", subscription.snapshot);
        *out = std::move(subscription.snapshot);
        return true;
    });
}

CORVO_API bool cs_Unsubscribe(const char* symbol) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("cs_Unsubscribe: ", symbol == nullptr ? "" : symbol);
        if (symbol == nullptr) {
            return false;
        }
        return session.removeSymbol(symbol);
    });
}

CORVO_API bool cs_Refresh(std::string* out) {
    return whileRunning(false, [&](Processor& session) {
        if (out == nullptr) {
            return false;
        }
        auto result = session.store().takeRefresh(RefreshFamily::cs);
        if (!result.taken) {
            return false;
        }
        *out = std::move(result.text);
        return true;
    });
}

CORVO_API bool cs_getTop20(std::string* out) {
    return whileRunning(false, [&](Processor& session) {
        trace::text("cs_getTop20");
        if (out == nullptr) {
            return false;
        }
        std::string text = session.store().top20();
        if (text.size() < 2) {
            return false;
        }
        text.pop_back();
        *out = std::move(text);
        return true;
    });
}
