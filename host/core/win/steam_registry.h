#pragma once

// Steam's registry look-up with its roots given, so tests can point it at keys
// of their own instead of the machine's real Steam values.

#include <windows.h>

#include <filesystem>

namespace zel {

// find_steam_executable() with userRoot standing for HKEY_CURRENT_USER and
// machineRoot for HKEY_LOCAL_MACHINE: the "SteamExe" value of
// userRoot\Software\Valve\Steam, then "InstallPath" of
// machineRoot\SOFTWARE\WOW6432Node\Valve\Steam and of
// machineRoot\SOFTWARE\Valve\Steam joined with "steam.exe"; environment
// variables in the values are expanded. The first candidate that is an
// existing file wins; empty when none is.
std::filesystem::path find_steam_executable(HKEY userRoot, HKEY machineRoot);

}  // namespace zel
