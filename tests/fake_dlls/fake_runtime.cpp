/*
 * Backs the helpers every fake runtime DLL shares, finding its script and log files beside the DLL
 * through the module handle DllMain records. Each script lookup rereads the whole file, so a test
 * can change the script between calls without reloading the library. A per-name call counter, kept
 * while the library stays loaded, lets failure() succeed for a scripted number of calls before
 * failing.
 */
#include "tests/fake_dlls/fake_runtime.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace zel::fake {

namespace {

// Set on process attach. Before then GetModuleFileNameW sees nullptr and reports the executable's
// path instead.
HMODULE g_module = nullptr;
std::map<std::string, int> g_calls;

std::wstring own_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(g_module, path, MAX_PATH);
    std::wstring p(path, n);
    // The trailing separator is kept, so callers append file names directly. With no separator,
    // npos + 1 wraps to 0 and the result is empty.
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::string own_name() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(g_module, path, MAX_PATH);
    std::wstring p(path, n);
    p = p.substr(p.find_last_of(L"\\/") + 1);
    // Each wide character is narrowed to one char.
    return std::string(p.begin(), p.end());  // the names are ASCII
}

std::string read_script() {
    const std::wstring path = own_folder() + L"fake_runtime_script.txt";
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing script reads as empty text, so every lookup falls back to its default.
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

bool lookup(const std::string& key, std::string& value) {
    const std::string text = read_script();
    bool found = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        // The whole file is scanned without stopping at a match, so the last line for a key wins.
        // Requiring eq == key.size() stops "fail.x" from matching "fail.x.skip=2". The value is
        // everything after the first '='.
        if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size()) {
            value = line.substr(eq + 1);
            found = true;
        }
        start = end + 1;
    }
    return found;
}

}  // namespace

std::string module_name() {
    return own_name();
}

void log(const std::string& line) {
    const std::wstring path = own_folder() + L"fake_runtime_log.txt";
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = own_name() + " " + line + "\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

bool has_script(const std::string& key) {
    std::string value;
    return lookup(key, value);
}

std::string script(const std::string& key, const std::string& fallback) {
    std::string value;
    return lookup(key, value) ? value : fallback;
}

long long script_int(const std::string& key, long long fallback) {
    std::string value;
    if (!lookup(key, value) || value.empty()) return fallback;
    // Base 0 also takes a leading 0 as octal.
    return std::strtoll(value.c_str(), nullptr, 0);
}

std::vector<uint8_t> script_bytes(const std::string& key) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : script(key))
        if (c != ' ') digits += c;
    // A lone trailing digit is dropped: "0a 1" becomes "0a1", which yields one byte, 0x0a.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

long long failure(const std::string& call) {
    // The count rises even when no failure is scripted. It is zero-based, so skip=2 lets calls 0
    // and 1 succeed and fails from the third call on.
    const int index = g_calls[call]++;
    const long long status = script_int("fail." + call, 0);
    if (status == 0) return 0;
    return index >= script_int("fail." + call + ".skip", 0) ? status : 0;
}

std::string hex(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

}  // namespace zel::fake

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Set before the first log, since log() uses own_folder().
        zel::fake::g_module = instance;
        zel::fake::log("load");
    } else if (reason == DLL_PROCESS_DETACH) {
        zel::fake::log("unload");
    }
    return TRUE;
}
