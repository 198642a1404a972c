/*
 * Reads the host's switches from a raw command line by substring search and ranks them into one
 * start-up action.
 */
#include "host/core/startup_switches.h"

namespace zel {

StartupSwitches startup_switches(std::u16string_view line) {
    StartupSwitches s;
    // This is a plain substring search, so a switch joined to other text still counts, as in
    // "host.exe/x--shutdown-for-update".
    s.shutdownForUpdate = line.find(u"--shutdown-for-update") != std::u16string_view::npos;
    s.uninstallCleanup = line.find(u"--uninstall-cleanup") != std::u16string_view::npos;
    s.tray = line.find(u"--tray") != std::u16string_view::npos;
    return s;
}

StartupAction startup_action(const StartupSwitches& s) {
    if (s.shutdownForUpdate) return StartupAction::ExitForUpdate;
    if (s.uninstallCleanup) return StartupAction::UninstallCleanup;
    return StartupAction::Run;
}

}  // namespace zel
