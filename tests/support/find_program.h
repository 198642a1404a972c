#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace zel {

// The first executable `name` in the folders of PATH (/usr/bin:/bin when
// PATH is unset); empty when there is none. POSIX only.
inline std::filesystem::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Why a program every test machine has (scripts/deps.sh installs `package`)
// cannot be used; empty when it is on PATH.
inline std::string missing_program(const std::string& name, const std::string& package) {
    if (!find_program(name).empty()) return "";
    const char* path = std::getenv("PATH");
    return name + " not found on PATH (" + (path ? path : "unset") +
           "); scripts/deps.sh installs " + package;
}

}  // namespace zel
