#include "session/file_export_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "platform/platform.h"

namespace corvo::session {
namespace {

// Serialising is recursive; deeper answers are refused rather than risking the host's stack.
constexpr std::size_t kMaxNesting = 512;

// Deepest bracket nesting outside strings; one linear pass before the parser runs.
std::size_t nestingDepth(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// True for the names a Windows file system takes for a device, in any case, also with trailing
// spaces: "NUL.txt" and "nul .json" are the null device there, whatever the extension.
bool isDeviceName(std::string name) {
    name.erase(name.find_last_not_of(' ') + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 4> kAlone{"CON", "PRN", "AUX", "NUL"};
    if (std::find(kAlone.begin(), kAlone.end(), name) != kAlone.end()) {
        return true;
    }
    std::string_view const prefix = std::string_view(name).substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") {
        return false;
    }
    std::string_view const number = std::string_view(name).substr(3);
    // Superscript one to three (UTF-8) count as digits there.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

api::Failure badAnswer(std::string reason) {
    return {api::FailureKind::badAnswer, std::move(reason)};
}

// The code of an object element: its member's JSON text without quotes, "null" when missing.
std::string codeOf(const nlohmann::json& element, const char* key) {
    auto const member = element.find(key);
    std::string code = member == element.end() ? "null" : member->dump();
    code.erase(std::remove(code.begin(), code.end(), '"'), code.end());
    return code;
}

}  // namespace

std::optional<std::string> filesDirectoryOf(const std::string& modulePath) {
    std::size_t const cut = modulePath.find_last_of(platform::kPathSeparator);
    if (cut == std::string::npos) {
        return std::nullopt;
    }
    std::string const directory = modulePath.substr(0, cut);
    // npos + 1 is 0: a directory without a separator is all name.
    std::size_t const nameStart = directory.find_last_of(platform::kPathSeparator) + 1;
    if (fileNameKey(directory.substr(nameStart)) != fileNameKey("Libraries")) {
        return std::nullopt;
    }
    return directory.substr(0, nameStart) + "Files";
}

std::string instrumentFileName(const std::string& code, const char* extension) {
    std::size_t const stem = std::min(code.find('.'), code.size());
    std::string name = code;
    if (isDeviceName(code.substr(0, stem))) {
        name.insert(stem, "_");
    }
    return name + extension;
}

bool isSafeFileCode(const std::string& code) {
    bool const refused = std::any_of(code.begin(), code.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
               std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    });
    return !refused && code != "." && code != "..";
}

std::string fileNameKey(const std::string& name) {
    if (!platform::kFileNamesIgnoreCase) {
        return name;
    }
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

nlohmann::json parseAnswer(const std::string& text) {
    if (nestingDepth(text) > kMaxNesting) {
        throw AnswerTooDeep();
    }
    return nlohmann::json::parse(text);
}

api::Outcome<std::vector<PlannedFile>> planFiles(const std::string& text,
                                                 const FileExportPlan& plan) {
    nlohmann::json answer;
    try {
        answer = parseAnswer(text);
    } catch (const std::exception& error) {
        return badAnswer(std::string("the answer is not JSON: ") + error.what());
    }
    bool const arrays = plan.shape == AnswerShape::arrayOfObjects;
    if (arrays ? !answer.is_array() : !answer.is_object()) {
        return badAnswer(std::string("the answer is not ") +
                         (arrays ? "an array of objects" : "an object of objects"));
    }
    std::vector<PlannedFile> files;
    std::map<std::string, std::size_t> fileOfName;
    std::size_t position = 0;
    for (const auto& element : answer) {
        if (!element.is_object()) {
            return badAnswer("element " + std::to_string(position) +
                             " of the answer is not an object");
        }
        ++position;
        std::string const code = codeOf(element, plan.codeKey);
        if (!isSafeFileCode(code)) {
            continue;
        }
        std::string line = element.dump();
        std::string name = instrumentFileName(code, plan.extension);
        auto const [slot, added] = fileOfName.emplace(fileNameKey(name), files.size());
        if (added) {
            files.push_back({std::move(name), {}});
        }
        std::string& content = files[slot->second].content;
        if (plan.mode == FileMode::appendLine) {
            content.append(line).push_back('\n');
        } else {
            content = std::move(line);
        }
    }
    return files;
}

}  // namespace corvo::session
