/*
 * Windows versions of the host's platform queries: its folders, a new GUID, the computer name and
 * client id, the UI language, fixed file names and the location of the Steam executable. Folders
 * come from the shell's known folders and fall back to the install folder when a lookup fails. The
 * Steam lookup reads registry texts through registry_text, which expands environment variables
 * itself, and keeps the first candidate that is an existing file.
 */
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "host/core/folders.h"
#include "host/core/locale_rules.h"
#include "host/core/platform.h"
#include "host/core/win/steam_registry.h"

namespace zel {

namespace {

// Returns an empty path when the shell call fails; the buffer is freed either way, and
// CoTaskMemFree accepts null.
std::filesystem::path known_folder(REFKNOWNFOLDERID id, DWORD flags) {
    PWSTR raw = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, flags, nullptr, &raw)) && raw) result = raw;
    ::CoTaskMemFree(raw);
    return result;
}

// w must end in a zero. wchar_t is 16 bits on Windows, so the cast reads the same UTF-16 units as
// char16_t.
std::string narrow(const wchar_t* w) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), wcslen(w)));
}

// Longest registry text, once its environment variables are expanded, that
// is taken as a path (in characters, terminating zero included).
constexpr DWORD kMaxExpandedText = 4096;

// A registry text (REG_SZ or REG_EXPAND_SZ) with its environment variables
// expanded; empty when missing, unreadable or longer than kMaxExpandedText.
// The value is read unexpanded and expanded here: RegGetValueW refuses
// RRF_RT_REG_EXPAND_SZ without RRF_NOEXPAND (ERROR_INVALID_PARAMETER).
std::wstring registry_text(HKEY root, const wchar_t* subkey, const wchar_t* name) {
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    // The first call only asks for the size in bytes.
    DWORD bytes = 0;
    if (::RegGetValueW(root, subkey, name, kFlags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return {};
    }
    // One extra character makes sure the buffer ends in a zero even when the stored value has
    // none.
    std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(raw.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, subkey, name, kFlags, nullptr, raw.data(), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    // Cuts at the first zero, dropping the terminator and anything after it, so a stored empty
    // text gives an empty result.
    raw.resize(wcsnlen(raw.c_str(), raw.size()));
    if (raw.empty()) return {};
    std::wstring expanded(kMaxExpandedText, L'\0');
    const DWORD length =
        ::ExpandEnvironmentStringsW(raw.c_str(), expanded.data(), kMaxExpandedText);
    // When the buffer is too small, ExpandEnvironmentStringsW returns the size it would need. A
    // count above the limit therefore means the text did not fit, and zero means the call failed.
    if (length == 0 || length > kMaxExpandedText) return {};
    expanded.resize(length - 1);  // the count includes the terminating zero
    return expanded;
}

}  // namespace

HostFolders default_host_folders() {
    HostFolders f;
    f.install = executable_path().parent_path();
    const auto roaming = known_folder(FOLDERID_RoamingAppData, 0);
    const auto local = known_folder(FOLDERID_LocalAppData, 0);
    f.roaming = roaming.empty() ? f.install : roaming / L"ZEL Stream Host";
    f.local = local.empty() ? f.install : local / L"ZEL Stream Host";
    // Only this lookup asks the shell to create the local AppData folder; the host's subfolders
    // below it are not created here.
    const auto created = known_folder(FOLDERID_LocalAppData, KF_FLAG_CREATE);
    f.engine = created.empty() ? f.install : created / L"ZEL Stream Host" / L"zel-engine";
    return f;
}

std::optional<std::string> new_guid_text() {
    GUID guid;
    if (FAILED(::CoCreateGuid(&guid))) return std::nullopt;
    wchar_t text[64] = {};
    // A GUID in braces is 38 characters and the returned count includes the terminating zero, so
    // any count but 39 is refused.
    if (::StringFromGUID2(guid, text, 64) != 39) return std::nullopt;
    return narrow(text);
}

std::string computer_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // A failed call or an empty name gives the fixed name "Windows PC".
    if (!::GetComputerNameW(name, &size) || size == 0) return "Windows PC";
    return narrow(name);
}

const char* host_os_name() {
    return "windows";
}

const char* default_audio_output_name() {
    return "Default Windows";
}

std::string fallback_client_id() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // Unlike computer_name, an empty name from a successful call gives just "windows-".
    if (!::GetComputerNameW(name, &size)) return "windows-Windows PC";
    return "windows-" + narrow(name);
}

bool system_language_is_indonesian() {
    return language_id_is_indonesian(::GetUserDefaultUILanguage());
}

const char* engine_file_name() {
    return "zel-engine-host.exe";
}
const char* vpl_runtime_file_name() {
    return "libvpl.dll";
}

std::filesystem::path find_steam_executable(HKEY userRoot, HKEY machineRoot) {
    std::vector<std::filesystem::path> candidates;
    // Candidates in order of preference: the per-user SteamExe, then the WOW6432Node install path,
    // then the native install path.
    const std::wstring exe = registry_text(userRoot, L"Software\\Valve\\Steam", L"SteamExe");
    if (!exe.empty()) candidates.emplace_back(exe);
    for (const wchar_t* key : {L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"SOFTWARE\\Valve\\Steam"}) {
        const std::wstring dir = registry_text(machineRoot, key, L"InstallPath");
        if (!dir.empty()) candidates.push_back(std::filesystem::path(dir) / L"steam.exe");
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        // The error_code overload treats a missing or unreadable path as not found instead of
        // throwing.
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return {};
}

std::filesystem::path find_steam_executable() {
    return find_steam_executable(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE);
}

}  // namespace zel
