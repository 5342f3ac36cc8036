// Windows side of the exclusive file: CREATE_NEW, then OPEN_EXISTING, both sharing reading and
// deleting but never writing, so a second writer's open fails with a sharing violation.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/exclusive_file.h"

namespace corvo::platform {
namespace {

HANDLE nativeOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string systemMessage(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

std::wstring wideOf(const std::string& utf8) {
    return std::filesystem::u8path(utf8).wstring();
}

// The volume and the file index: what names one file whatever its path.
bool identityOf(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(file, &info) != 0;
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE openForWriting(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ExclusiveFile::Refused refusedFor(const std::wstring& path, DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {ExclusiveFile::Refusal::heldElsewhere, systemMessage(error)};
        case ERROR_PATH_NOT_FOUND:
            return {ExclusiveFile::Refusal::missingDirectory, systemMessage(error)};
        default:
            break;
    }
    DWORD const attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {ExclusiveFile::Refusal::directory, systemMessage(error)};
    }
    return {ExclusiveFile::Refusal::system, systemMessage(error)};
}

}  // namespace

std::variant<ExclusiveFile, ExclusiveFile::Refused> ExclusiveFile::open(
    const std::string& utf8Path) {
    std::wstring const path = wideOf(utf8Path);
    // A file deleted between the two opens is opened again, a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        HANDLE file = openForWriting(path, CREATE_NEW);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            file = openForWriting(path, OPEN_EXISTING);
            if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
                continue;
            }
        }
        if (file == INVALID_HANDLE_VALUE) {
            return refusedFor(path, GetLastError());
        }
        // Absolute, so the checks while it is held name the same file after a change of the
        // working directory.
        std::error_code error;
        auto const absolute = std::filesystem::absolute(std::filesystem::u8path(utf8Path), error);
        ExclusiveFile held(reinterpret_cast<std::intptr_t>(file),
                           error ? utf8Path : absolute.u8string());
        if (GetFileType(file) != FILE_TYPE_DISK) {
            return Refused{Refusal::notRegular, "not a regular file"};
        }
        return held;
    }
    return Refused{Refusal::system, "the path kept naming another file as it was opened"};
}

void ExclusiveFile::close() {
    if (handle_ != -1) {
        CloseHandle(nativeOf(handle_));
        handle_ = -1;
    }
}

bool ExclusiveFile::append(std::string_view bytes, std::size_t& written, std::string& reason) {
    written = 0;
    LARGE_INTEGER const none{};
    if (!SetFilePointerEx(nativeOf(handle_), none, nullptr, FILE_END)) {
        reason = systemMessage(GetLastError());
        return false;
    }
    while (written < bytes.size()) {
        DWORD const chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, std::size_t{1} << 30));
        DWORD put = 0;
        if (!WriteFile(nativeOf(handle_), bytes.data() + written, chunk, &put, nullptr)) {
            reason = systemMessage(GetLastError());
            written += put;
            return false;
        }
        if (put == 0) {
            reason = "the file system took nothing";
            return false;
        }
        written += put;
    }
    return true;
}

bool ExclusiveFile::truncate(std::uint64_t size, std::string& reason) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(nativeOf(handle_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(nativeOf(handle_))) {
        reason = systemMessage(GetLastError());
        return false;
    }
    return true;
}

bool ExclusiveFile::stillAtItsPath() const {
    BY_HANDLE_FILE_INFORMATION held{};
    if (!identityOf(nativeOf(handle_), held)) {
        return true;  // nothing known against it
    }
    // No access asked, so the open passes whatever share modes others hold.
    HANDLE const named = CreateFileW(wideOf(path_).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        DWORD const error = GetLastError();
        // A file whose deletion is pending answers access denied until its last handle closes.
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
               error != ERROR_ACCESS_DENIED;
    }
    BY_HANDLE_FILE_INFORMATION current{};
    bool const same = identityOf(named, current) && sameFile(held, current);
    CloseHandle(named);
    return same;
}

}  // namespace corvo::platform
