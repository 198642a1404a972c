#pragma once

// A process left behind holding its parent's standard output and error open,
// as a helper that a real program starts (or a system service it wakes)
// would: the parent ends, its pipes stay open. Test programs start one with
// start_sharing_standard_handles; the holder runs hold_until_released, and
// the test lets it go with release_holder.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
extern char** environ;
#endif

namespace zel {

// Starts program with args sharing this process's standard input, output and
// error. False when it did not start.
inline bool start_sharing_standard_handles(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
#ifdef _WIN32
    std::string line = quote_windows_argument(path_to_utf8(program));
    for (const auto& a : args) line += " " + quote_windows_argument(a);
    const std::u16string u16 = utf8_to_utf16(line);
    std::wstring wide(u16.begin(), u16.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
#else
    std::vector<std::string> store{program.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
}

// The holder's part: returns once folder/"release" exists (or after limitMs,
// so a test that fails half-way leaves nothing behind for long), having
// written folder/"gone".
inline void hold_until_released(const std::filesystem::path& folder, int limitMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::error_code ec;
    while (!std::filesystem::exists(folder / "release", ec) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    atomic_replace_file(folder / "gone", "");
}

// The test's part: lets the holder go and waits until it is about to end.
inline bool release_holder(const std::filesystem::path& folder, int timeoutMs = 30000) {
    if (!atomic_replace_file(folder / "release", "")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::error_code ec;
    while (!std::filesystem::exists(folder / "gone", ec)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zel
