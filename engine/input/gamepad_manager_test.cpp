/*
 * Tests reading the backend setting, the Windows and Linux choices, and how the manager
 * initialises and forwards calls. A fake backend appends each creation, refresh, send, reset and
 * destruction to a shared log. Each test then compares the exact call sequence, which proves how
 * many backends were made and which one was kept.
 */
#include "engine/input/gamepad_manager.h"

#include <gtest/gtest.h>

#include "tests/support/fake_input_devices.h"

namespace zel {
namespace {

// Checks the buffer boundary: 31 characters are kept lower-cased, while 32 fall back to the
// default like an unset or empty value.
TEST(GamepadBackendSetting, LowerCasedWhenUsableElseTheDefault) {
    struct Case {
        const char* value;
        std::string setting;
    } cases[] = {
        {nullptr, "vigem"},
        {"", "vigem"},
        {"VIGEM", "vigem"},
        {"Zel", "zel"},
        {"0123456789ABCDEF0123456789ABCDE", "0123456789abcdef0123456789abcde"},  // 31
        {"0123456789ABCDEF0123456789ABCDEF", "vigem"},  // 32 does not fit the buffer
    };
    for (const auto& c : cases)
        EXPECT_EQ(gamepad_backend_setting(c.value, "vigem"), c.setting)
            << (c.value ? c.value : "unset");
}

// An unknown value such as "uinput" on Windows gives "vigem" with no fallback; Linux ignores the
// value entirely.
TEST(GamepadBackendChoice, WindowsFallsBackOnlyFromAnExplicitOrDefaultVigem) {
    EXPECT_EQ(windows_gamepad_choice("vigem"), (GamepadBackendChoice{"vigem", "zel"}));
    EXPECT_EQ(windows_gamepad_choice("zel"), (GamepadBackendChoice{"zel", ""}));
    EXPECT_EQ(windows_gamepad_choice("uinput"), (GamepadBackendChoice{"vigem", ""}));
    EXPECT_EQ(linux_gamepad_choice("uinput"), (GamepadBackendChoice{"uinput", ""}));
    EXPECT_EQ(linux_gamepad_choice("zel"), (GamepadBackendChoice{"uinput", ""}));
}

// The manager as Windows builds it, with drivers that are there or not.
struct ManagerCase {
    const char* value;
    bool vigemThere, zelThere;
    std::string endsOn;
    std::vector<std::string> log;
};

TEST(GamepadManager, InitialiseFallsBackOnceAsTheSettingAllows) {
    // The cases cover three outcomes. When vigem is missing and the fallback is reachable, the
    // fallback replaces vigem, which is destroyed. When both are missing, the fallback is made and
    // thrown away. When the value is "zel" or unknown, no second backend is ever made.
    const ManagerCase cases[] = {
        {nullptr,
         false,
         true,
         "zel",
         {"made vigem", "vigem refresh", "made zel", "zel refresh", "vigem destroyed"}},
        {"VIGEM",
         false,
         true,
         "zel",
         {"made vigem", "vigem refresh", "made zel", "zel refresh", "vigem destroyed"}},
        {nullptr, true, true, "vigem", {"made vigem", "vigem refresh"}},
        {nullptr,
         false,
         false,
         "vigem",
         {"made vigem", "vigem refresh", "made zel", "zel refresh", "zel destroyed"}},
        {"zel", true, false, "zel", {"made zel", "zel refresh"}},
        {"other", false, true, "vigem", {"made vigem", "vigem refresh"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        // Builds the manager through the same setting and choice functions that Windows uses.
        GamepadManager manager(windows_gamepad_choice(gamepad_backend_setting(c.value, "vigem")),
                               [&](const std::string& name) {
                                   log.push_back("made " + name);
                                   const bool there = name == "zel" ? c.zelThere : c.vigemThere;
                                   return std::make_unique<FakeGamepadBackend>(name, there, log);
                               });
        manager.initialise();
        // The second call must add nothing to the log.
        manager.initialise();
        const std::string what = c.value ? c.value : "unset";
        EXPECT_EQ(manager.backendName(), c.endsOn) << what;
        EXPECT_EQ(log, c.log) << what << ": one initialisation, at most one fallback";
    }
}

TEST(GamepadManager, ForwardsToTheBackend) {
    std::vector<std::string> log;
    // The fake reports "missing" until it is refreshed, which shows that construction alone does
    // not refresh.
    GamepadManager manager({"zel", ""}, [&](const std::string& name) {
        return std::make_unique<FakeGamepadBackend>(name, true, log);
    });
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.statusMessage(), "zel missing");
    manager.initialise();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.statusMessage(), "zel ready");
    EXPECT_TRUE(manager.submit({kInputGamepadButton, 1, 2, 1, 0, 0}));
    // The fake rejects this event, and submit passes the false through with no log entry.
    EXPECT_FALSE(manager.submit({kInputGamepadButton, 1, 5, 1, 0, 0}));
    manager.resetAll();
    // The log proves that refresh ran once and that only the accepted event was sent.
    EXPECT_EQ(log, (std::vector<std::string>{"zel refresh", "zel send 2 0001", "zel resetAll"}));
}

}  // namespace
}  // namespace zel
