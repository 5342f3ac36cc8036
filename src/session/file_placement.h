// Writing the files of a file export: all of them or none. Paths are UTF-8 on every platform and
// become file-system paths only where a file is touched, so that on Windows the wide calls keep
// a path outside the system code page whole.
#pragma once

#include <string>
#include <vector>

#include "api/outcome.h"
#include "session/file_export_writer.h"

namespace corvo::session {

// Creates `directory` and its parents when missing; a failure names it.
api::Outcome<api::Done> ensureDirectory(const std::string& directory);

// Holds `directory` for the run against runs of other processes (a lock file in it, waited for
// up to 30 s, then a failure naming the directory) and removes the staging of runs that died.
// Writes every file of a run into a staging directory inside `directory`, under its final name,
// so that a full disk or a name the file system refuses fails before anything existing is
// touched: the failure names the file and `directory` stays as it was. A directory where a file
// belongs fails the same way (with OtherEntries::removed it is removed instead). Then renames
// each file into place (within one file system, where the name has already proved itself) and,
// with OtherEntries::removed, removes every other entry last. A rename that still fails stops
// the run with each file whole, old or new, and no other file gone. The staging never outlives
// the call.
api::Outcome<api::Done> writeFiles(const std::string& directory,
                                   const std::vector<PlannedFile>& files, OtherEntries others);

}  // namespace corvo::session
