/*
 * Linux versions of the platform hooks: per-user folders from the XDG variables, a random GUID
 * read from /dev/urandom, names based on the host name, the language check from locale variables,
 * the engine's file names, and a search of PATH for steam. default_host_folders creates the engine
 * folder and falls back to the install folder when it cannot.
 */
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>

#include "host/core/folders.h"
#include "host/core/locale_rules.h"
#include "host/core/platform.h"

#include "base/fs.h"

namespace zel {

namespace {

// A variable that is unset or relative is ignored, so XDG_CONFIG_HOME="cfg" gives $HOME/.config;
// without HOME the fallback goes under /tmp.
std::filesystem::path xdg_folder(const char* variable, const char* fallbackUnderHome) {
    // The XDG rules: only an absolute path in the variable counts.
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / fallbackUnderHome;
}

}  // namespace

HostFolders default_host_folders() {
    HostFolders f;
    f.roaming = xdg_folder("XDG_CONFIG_HOME", ".config") / "zel-stream-host";
    f.local = xdg_folder("XDG_DATA_HOME", ".local/share") / "zel-stream-host";
    f.install = executable_path().parent_path();
    f.engine = f.local / "zel-engine";
    std::error_code ec;
    std::filesystem::create_directories(f.engine, ec);
    // The error code keeps create_directories from throwing; when the folder cannot be made, the
    // engine runs from the install folder.
    if (ec) f.engine = f.install;
    return f;
}

std::optional<std::string> new_guid_text() {
    std::array<uint8_t, 16> bytes{};
    std::ifstream random("/dev/urandom", std::ios::binary);
    // A short read gives no GUID, not one with fewer random bytes.
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4 (random)
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 split the 16 bytes as 4-2-2-2-6, giving 8-4-4-4-12
        // upper-case hex digits inside braces.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    out.push_back('}');
    return out;
}

std::string computer_name() {
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps the last byte zero, so even a truncated
    // name stays terminated; a failure or an empty name gives the fixed name.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux PC";
    return name;
}

const char* host_os_name() {
    return "linux";
}

const char* default_audio_output_name() {
    return "Default PulseAudio";
}

std::string fallback_client_id() {
    char name[256] = {};
    // This uses the same host-name read as computer_name, with a "linux-" prefix and its own
    // fallback.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "linux-localhost";
    return std::string("linux-") + name;
}

bool system_language_is_indonesian() {
    // Any of the three variables may be unset, in which case a null pointer is passed.
    return locale_language_is_indonesian(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                         std::getenv("LANG"));
}

const char* engine_file_name() {
    return "zel-engine-host";
}
const char* vpl_runtime_file_name() {
    // An empty name means no oneVPL runtime ships here, so the supervisor neither requires nor
    // copies one.
    return "";
}

// PATH entries are tried in order, and the first steam that is both executable and a regular file
// wins; empty entries are skipped. An empty path means none was found, including when PATH is
// unset.
std::filesystem::path find_steam_executable() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / "steam";
            if (::access(candidate.c_str(), X_OK) == 0 &&
                std::filesystem::is_regular_file(candidate)) {
                return candidate;
            }
        }
        // The last entry has no colon after it, so the loop ends once it has been checked.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace zel
