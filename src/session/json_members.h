// The members of a JSON object's text, cut as they stand: a snapshot reply's members are filed
// with their values' own bytes, as the stream would have sent them. Pure.
#pragma once

#include <string_view>
#include <vector>

namespace corvo::session {

struct JsonMember {
    std::string_view name;   // between its quotes, escapes as they stand
    std::string_view value;  // without the white space around it
};

// The members of `members`, an object's text without its braces. The text must be valid JSON
// (checked beforehand): this only finds where each member begins and ends.
std::vector<JsonMember> splitJsonMembers(std::string_view members);

}  // namespace corvo::session
