// Windows side of the platform layer: the module path from the loader (wide, handed on as
// UTF-8), Sleep and GetTickCount.
#include "platform/platform.h"

#include <windows.h>

#include <ctime>

namespace corvo::platform {
std::optional<std::string> modulePathOf(const void* address) {
    // FROM_ADDRESS | UNCHANGED_REFCOUNT: find our own DLL without pinning it.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return std::nullopt;
    }
    // The wide path, since a user's folder may hold characters outside the system code page. A
    // truncated path would point the file exports elsewhere: grow until the path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    int const wide = static_cast<int>(path.size());
    int const bytes =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::nullopt;
    }
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

void pause(std::chrono::milliseconds duration) {
    Sleep(static_cast<DWORD>(duration.count()));
}

std::uint32_t processId() {
    return GetCurrentProcessId();
}

std::uint32_t tickCount() {
    return GetTickCount();
}

std::int64_t coarseMilliseconds() {
    return static_cast<std::int64_t>(GetTickCount64());
}

std::tm localTime(std::time_t when) {
    std::tm result{};
    localtime_s(&result, &when);
    return result;
}

const char* logFilePath() {
    return "C:/Logs/matter.txt";
}

}  // namespace corvo::platform
