/*
 * Drives RemoteInput against a FakeInputDevices that records each device call as text, and a
 * GamepadManager whose backends are FakeGamepadBackend objects logging into gamepadLog. The tests
 * check the accept-and-refuse table for each kind and that gamepad events reach only the manager.
 * They also check the order of releaseAll(), and that presses the devices refused are never
 * released while releases that failed still clear the record.
 */
#include "engine/input/remote_input.h"

#include <gtest/gtest.h>

#include "tests/support/fake_input_devices.h"

namespace zel {
namespace {

// Member order matters: gamepadLog is built before the manager whose backends write to it, and
// devices and gamepads are built before input, which keeps references to both.
class RemoteInputTest : public ::testing::Test {
  protected:
    RemoteInputTest()
        : gamepads({"zel", ""},
                   [this](const std::string& name) {
                       return std::make_unique<FakeGamepadBackend>(name, true, gamepadLog);
                   }),
          input(devices, gamepads) {
        gamepads.initialise();
        // Cleared after initialise() so that each test sees only the lines its own calls produce.
        gamepadLog.clear();
    }
    std::vector<std::string> gamepadLog;
    FakeInputDevices devices;
    GamepadManager gamepads;
    RemoteInput input;
};

TEST_F(RemoteInputTest, EachKindReachesItsDeviceOnlyWithinItsRules) {
    struct Case {
        RemoteInputEvent event;
        const char* call;  // nullptr: refused before any device
    } cases[] = {
        {{kInputKey, 1, 0, 65, 0, 0}, "key 65 down"},
        {{kInputKey, 0, 0, 255, 0, 0}, "key 255 up"},
        {{kInputKey, 1, 0, 0, 0, 0}, nullptr},
        {{kInputKey, 1, 0, 256, 0, 0}, nullptr},
        {{kInputKey, 2, 0, 65, 0, 0}, nullptr},
        {{kInputPointerMove, 2, 0, 0, 65535, 65535}, "absolute 65535 65535"},
        {{kInputPointerMove, 2, 0, 0, 0, 0}, "absolute 0 0"},
        {{kInputPointerMove, 2, 0, 0, 65536, 0}, nullptr},
        {{kInputPointerMove, 2, 0, 0, 0, -1}, nullptr},
        {{kInputPointerMove, 3, 0, 0, -5, 3}, "relative -5 3"},
        {{kInputPointerMove, 3, 0, 0, -100000, 100000}, "relative -100000 100000"},
        {{kInputPointerMove, 1, 0, 0, 5, 5}, nullptr},
        {{kInputMouseButton, 1, 0, 1, 0, 0}, "button left down"},
        {{kInputMouseButton, 0, 0, 2, 0, 0}, "button right up"},
        {{kInputMouseButton, 1, 0, 3, 0, 0}, "button middle down"},
        {{kInputMouseButton, 2, 0, 1, 0, 0}, nullptr},
        {{kInputMouseButton, 1, 0, 5, 0, 0}, nullptr},
        {{kInputMouseButton, 1, 0, 0, 0, 0}, nullptr},
        {{kInputMouseButton, 7, 0, 4, 0, -120}, "wheel -120"},
        {{kInputTouch, 1, 0, 1, 100, 200}, "touch 1 down 100 200"},
        {{kInputTouch, 2, 0, 10, 65535, 0}, "touch 10 move 65535 0"},
        {{kInputTouch, 2, 0, 11, 0, 0}, nullptr},
        {{kInputTouch, 1, 0, 0, 0, 0}, nullptr},
        {{kInputTouch, 3, 0, 1, 0, 0}, nullptr},
        {{kInputTouch, 1, 0, 1, 65536, 0}, nullptr},
        {{kInputTouch, 1, 0, 1, 0, -1}, nullptr},
        {{0, 1, 0, 1, 0, 0}, nullptr},
        {{8, 1, 0, 1, 0, 0}, nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the expectation holds the calls of one event only: one string
        // when accepted, none when refused.
        devices.calls.clear();
        const bool done = input.inject(c.event);
        EXPECT_EQ(done, c.call != nullptr) << (c.call ? c.call : "refused");
        EXPECT_EQ(devices.calls,
                  c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << int(c.event.kind) << " " << int(c.event.action) << " " << c.event.code;
    }
    // No other kind, including the unknown kinds 0 and 8, may reach the manager.
    EXPECT_TRUE(gamepadLog.empty());
}

TEST_F(RemoteInputTest, GamepadEventsGoToTheManagerWithItsResult) {
    EXPECT_TRUE(input.inject({kInputGamepadButton, 1, 3, 2, 0, 0}));
    // The backend refuses button code 16 and logs no line; the manager's false comes back
    // unchanged.
    EXPECT_FALSE(input.inject({kInputGamepadButton, 1, 3, 16, 0, 0}));
    EXPECT_TRUE(input.inject({kInputGamepadNeutral, 0, 3, 0, 0, 0}));
    EXPECT_EQ(gamepadLog, (std::vector<std::string>{"zel send 3 0002", "zel send 3 0000"}));
    EXPECT_TRUE(devices.calls.empty());
}

TEST_F(RemoteInputTest, ReleaseLiftsContactsThenKeysAndButtonsNewestFirstThenPads) {
    const RemoteInputEvent events[] = {
        {kInputKey, 1, 0, 0xA0, 0, 0},         // left shift down
        {kInputMouseButton, 1, 0, 1, 0, 0},    // left button down
        {kInputKey, 1, 0, 65, 0, 0},           // A down
        {kInputKey, 1, 0, 65, 0, 0},           // A again (key repeat)
        {kInputMouseButton, 1, 0, 2, 0, 0},    // right down
        {kInputMouseButton, 0, 0, 2, 0, 0},    // right up
        {kInputKey, 0, 0, 66, 0, 0},           // B up, never pressed here
        {kInputTouch, 1, 0, 3, 100, 200},      // contact 3 down
        {kInputTouch, 2, 0, 3, 300, 400},      // moved
        {kInputTouch, 1, 0, 1, 5, 5},          // contact 1 down
        {kInputTouch, 0, 0, 1, 6, 6},          // and up again
        {kInputGamepadButton, 1, 1, 1, 0, 0},  // pad 1 A down
    };
    // Every event must be accepted, including the repeated A and the release of B, which was never
    // pressed.
    for (const auto& e : events) ASSERT_TRUE(input.inject(e));
    devices.calls.clear();
    gamepadLog.clear();
    input.releaseAll();
    // Traced: the record holds shift (160), the left button and A once; right went down and up
    // again, and B was never recorded. Contact 3 is still down at its moved position, while
    // contact 1 already went up.
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"touch 3 up 300 400", "key 65 up",
                                                       "button left up", "key 160 up"}));
    EXPECT_EQ(gamepadLog, std::vector<std::string>{"zel resetAll"});
    EXPECT_FALSE(input.contact(3).down);

    devices.calls.clear();
    input.releaseAll();
    EXPECT_TRUE(devices.calls.empty()) << "nothing is down any more";
}

TEST_F(RemoteInputTest, WhatTheDevicesRefusedIsNotHeldAndReleasesCountEvenWhenRefused) {
    // Refuses exactly three calls: the A press, contact 2's move and contact 1's up.
    devices.result = [](const std::string& call) {
        return call != "key 65 down" && call != "touch 2 move 9 9" && call != "touch 1 up 7 8";
    };
    // The refused press is not recorded, so no key 65 up appears at release.
    EXPECT_FALSE(input.inject({kInputKey, 1, 0, 65, 0, 0}));
    EXPECT_TRUE(input.inject({kInputTouch, 1, 0, 2, 1, 2}));
    EXPECT_FALSE(input.inject({kInputTouch, 2, 0, 2, 9, 9}));
    EXPECT_TRUE(input.contact(2).down);
    EXPECT_EQ(input.contact(2).x, 1) << "a failed move keeps the last accepted position";
    EXPECT_TRUE(input.inject({kInputTouch, 1, 0, 1, 7, 8}));
    devices.calls.clear();
    input.releaseAll();
    // Contacts go up in id order, and contact 1's up is refused yet still counts.
    EXPECT_EQ(devices.calls, (std::vector<std::string>{"touch 1 up 7 8", "touch 2 up 1 2"}));
    EXPECT_FALSE(input.contact(1).down) << "cleared although its up failed";
    devices.calls.clear();
    input.releaseAll();
    EXPECT_TRUE(devices.calls.empty());
}

}  // namespace
}  // namespace zel
