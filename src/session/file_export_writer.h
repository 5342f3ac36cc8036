// The plan of a file export: where the Files directory is, how an instrument's file is named,
// and checking a whole answer and turning it into files (file_placement.h writes them). Pure.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/outcome.h"

namespace corvo::session {

enum class FileMode {
    appendLine,  // one line per element, in element order (fundamental)
    replace,     // the last element of a code wins, no line end (IAA, volume)
};

enum class AnswerShape {
    arrayOfObjects,   // [{...}, ...]
    objectOfObjects,  // {"key": {...}, ...}
};

// What a run does to the entries of its directory that are none of its files.
enum class OtherEntries {
    kept,     // IAA, volume
    removed,  // fundamental: instruments that left the answer leave the directory too
};

struct FileExportPlan {
    const char* directoryName;  // below the Files directory
    const char* codeKey;        // member holding the instrument code
    const char* extension;      // with its dot
    FileMode mode;
    AnswerShape shape;
    OtherEntries others;
};

// One output file: its name in the output directory and its whole content.
struct PlannedFile {
    std::string name;
    std::string content;
};

// Raised for answers nested deeper than the writer is willing to serialise.
class AnswerTooDeep : public std::runtime_error {
  public:
    AnswerTooDeep() : std::runtime_error("answer nested too deeply") {}
};

// The "Files" directory beside the directory of `modulePath` when that directory is named
// "Libraries" (in any case on Windows, whose names ignore it); nothing otherwise.
std::optional<std::string> filesDirectoryOf(const std::string& modulePath);

// The file name of a code: code + extension. A code whose name a Windows file system takes for
// a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case, alone or before a dot) gets
// "_" after that name: "COM7_.json", "con_.x.txt". The same on every platform, so a host's
// files are named alike everywhere.
std::string instrumentFileName(const std::string& code, const char* extension);

// False for codes that cannot be file names in the output directory on every platform: "." or
// "..", a control character, or one of \ / : * ? " < > | (a separator, a stream name or a
// wildcard on Windows).
bool isSafeFileCode(const std::string& code);

// The key under which the file system files `name`: the name itself, or its ASCII lower case
// where names ignore case.
std::string fileNameKey(const std::string& name);

// Parses strictly; throws nlohmann's parse_error, or AnswerTooDeep for hostile nesting.
nlohmann::json parseAnswer(const std::string& text);

// The files a whole answer makes, in the order of their first element, or a bad answer when
// the text is not JSON or not of the plan's shape. Elements whose code cannot be a file name
// are left out; codes whose files would be one file (on this platform) make one.
api::Outcome<std::vector<PlannedFile>> planFiles(const std::string& text,
                                                 const FileExportPlan& plan);

}  // namespace corvo::session
