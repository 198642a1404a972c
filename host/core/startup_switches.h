#pragma once

#include <string_view>

namespace zel {

// The host's command-line switches. Each counts when the command line
// contains it anywhere (case-sensitive): the installer passes them in more
// than one position.
struct StartupSwitches {
    bool shutdownForUpdate = false;  // exit at once with 0, before the single-instance check
    bool uninstallCleanup = false;   // remove the host's folders and settings, exit
    bool tray = false;               // start hidden in the notification area
};

StartupSwitches startup_switches(std::u16string_view commandLine);

// What start-up does first, in the switches' order of precedence.
enum class StartupAction { ExitForUpdate, UninstallCleanup, Run };
StartupAction startup_action(const StartupSwitches& switches);

}  // namespace zel
