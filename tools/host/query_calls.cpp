#include "query_calls.h"

#include "c_calls.h"
#include "export_call.h"

namespace corvo::host {
namespace {

// The legacy export `name` of the signature its query's shape gives it.
template <class Export>
Export legacyExport(const Exports& exports, const char* name) {
    auto const found = exportNamed<Export>(exports, name);
    if (found == nullptr) {
        throw HostError(std::string("the host does not call ") + name);
    }
    return found;
}

}  // namespace

std::string QueryCalls::runC(const queries::Query& query, const std::string& argument) {
    return handedOut(exports_, "corvo_query", [&](char** reply, std::size_t* length) {
        return exports_.corvo_query(query.kind, argument.c_str(), reply, length);
    });
}

std::string QueryCalls::runCs(const queries::Query& query, const std::string& argument) {
    if (query.namesInstrument) {
        auto const call =
            legacyExport<bool (*)(const char*, std::string*)>(exports_, query.csExport);
        return narrowAnswer(query.csExport,
                            [&](std::string* out) { return call(argument.c_str(), out); });
    }
    auto const call = legacyExport<bool (*)(std::string*)>(exports_, query.csExport);
    return narrowAnswer(query.csExport, [&](std::string* out) { return call(out); });
}

std::string QueryCalls::runEa(const queries::Query& query, const std::string& argument) {
    if (query.namesInstrument) {
        auto const call =
            legacyExport<bool (*)(const corvo_char16*, corvo_char16*)>(exports_, query.eaExport);
        auto const wide = widen(argument);
        return wideAnswer(query.eaExport, buffer_,
                          [&](corvo_char16* out) { return call(wide.c_str(), out); });
    }
    auto const call = legacyExport<bool (*)(corvo_char16*)>(exports_, query.eaExport);
    return wideAnswer(query.eaExport, buffer_, [&](corvo_char16* out) { return call(out); });
}

void QueryCalls::feedback(const std::string& message) {
    if (family_ == Family::c) {
        check(exports_, "corvo_feedback",
              exports_.corvo_feedback(login_, 0, 0, 0, message.c_str()));
        return;
    }
    require("ea_Feedback", exports_.ea_Feedback(login_, 0, 0, 0, widen(message).c_str()));
}

std::optional<std::string> QueryCalls::run(const std::string& name, const std::string& argument) {
    if (name == "feedback") {
        feedback(argument);
        return std::nullopt;
    }
    auto const* query = queries::queryCalled(name);
    if (query == nullptr) {
        throw HostError("unknown query " + name);
    }
    if (family_ == Family::c) {
        return runC(*query, argument);
    }
    if (family_ == Family::cs && query->csExport != nullptr) {
        return runCs(*query, argument);
    }
    return runEa(*query, argument);
}

}  // namespace corvo::host
