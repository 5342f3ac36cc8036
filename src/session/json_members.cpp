#include "session/json_members.h"

namespace corvo::session {
namespace {

constexpr char kWhiteSpace[] = " \t\n\r";

// The position just past the string that opens at `at` (its quote).
std::size_t pastString(std::string_view text, std::size_t at) {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') {
            ++at;
        }
    }
    return at + 1;
}

// The position of the ',' that ends the value starting at `at`, or the text's end.
std::size_t endOfValue(std::string_view text, std::size_t at) {
    int depth = 0;
    while (at < text.size()) {
        char const c = text[at];
        if (c == '"') {
            at = pastString(text, at);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            return at;
        }
        ++at;
    }
    return text.size();
}

std::string_view trimmed(std::string_view text) {
    std::size_t const first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::vector<JsonMember> splitJsonMembers(std::string_view members) {
    std::vector<JsonMember> found;
    std::size_t at = members.find('"');
    while (at != std::string_view::npos && at < members.size()) {
        std::size_t const nameEnd = pastString(members, at);
        std::size_t const colon = members.find(':', nameEnd);
        if (colon == std::string_view::npos) {
            break;
        }
        std::size_t const valueEnd = endOfValue(members, colon + 1);
        found.push_back({members.substr(at + 1, nameEnd - at - 2),
                         trimmed(members.substr(colon + 1, valueEnd - colon - 1))});
        at = members.find('"', valueEnd);
    }
    return found;
}

}  // namespace corvo::session
