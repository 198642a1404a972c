/*
 * Checks a table of command lines for the action and tray flag each one gives: matching is
 * case-sensitive, a switch counts anywhere in the line, and the switch with higher precedence
 * decides.
 */
#include "host/core/startup_switches.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(StartupSwitches, SwitchesCountAnywhereCaseSensitiveInTheirOrder) {
    // Each row pairs a command line with its expected action and tray flag. "--TRAY" gives false,
    // and uninstall loses to update whatever their order.
    struct Case {
        std::u16string line;
        StartupAction action;
        bool tray;
    } cases[] = {
        {u"\"C:\\ZEL\\ZEL Stream Host.exe\"", StartupAction::Run, false},
        {u"host.exe --tray", StartupAction::Run, true},
        {u"host.exe --TRAY", StartupAction::Run, false},
        {u"host.exe --uninstall-cleanup", StartupAction::UninstallCleanup, false},
        {u"host.exe --tray --uninstall-cleanup", StartupAction::UninstallCleanup, true},
        {u"host.exe --uninstall-cleanup --shutdown-for-update", StartupAction::ExitForUpdate,
         false},
        {u"host.exe/x--shutdown-for-update", StartupAction::ExitForUpdate, false},
    };
    for (const Case& c : cases) {
        const StartupSwitches s = startup_switches(c.line);
        EXPECT_EQ(startup_action(s), c.action);
        EXPECT_EQ(s.tray, c.tray);
    }
}

}  // namespace
}  // namespace zel
