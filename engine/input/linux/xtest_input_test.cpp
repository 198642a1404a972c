#include "engine/input/linux/xtest_input.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "engine/input/linux/keysym_map.h"
#include "tests/support/engine_process.h"
#include "tests/support/x_input_recorder.h"
#include "tests/support/xvfb.h"

namespace zel {
namespace {

TEST(KeysymMap, VirtualKeysAsXKeys) {
    struct Case {
        uint8_t vk;
        unsigned long keysym;
    } cases[] = {
        {'A', XK_a},
        {'Z', XK_z},
        {'0', XK_0},
        {'9', XK_9},
        {0x70, XK_F1},
        {0x87, XK_F24},
        {0x25, XK_Left},
        {0x28, XK_Down},
        {0x10, XK_Shift_L},
        {0xA1, XK_Shift_R},
        {0xA3, XK_Control_R},
        {0xA5, XK_Alt_R},
        {0x5B, XK_Super_L},
        {0x0D, XK_Return},
        {0x2E, XK_Delete},
        {0x21, XK_Prior},
        {0x60, XK_KP_0},
        {0x69, XK_KP_9},
        {0x6F, XK_KP_Divide},
        {0xBA, XK_semicolon},
        {0xC0, XK_grave},
        {0xDE, XK_apostrophe},
        {0xE2, XK_less},
        {0xAF, XF86XK_AudioRaiseVolume},
        {0xB3, XF86XK_AudioPlay},
        {0x01, 0},  // VK_LBUTTON
        {0x07, 0},  // unassigned
        {0x15, 0},  // VK_KANA
        {0x88, 0},  // reserved after F24
        {0xFF, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_for_virtual_key(c.vk), c.keysym) << int(c.vk);
}

// The real XTest path on a private X server, read back through a window
// that records what it receives and the server's own pointer state.
class XTestInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(xvfb.error(), "");
        recorder = std::make_unique<XInputRecorder>();
        ASSERT_EQ(recorder->error(), "");
    }
    bool pointerAt(int x, int y) {
        return eventually(
            [&] {
                const auto p = recorder->pointer();
                return p.x == x && p.y == y;
            },
            2000);
    }
    bool linesAre(const std::vector<std::string>& want) {
        return eventually([&] { return recorder->lines() == want; }, 2000);
    }
    XvfbServer xvfb{"640x480x24"};
    std::unique_ptr<XInputRecorder> recorder;
    XTestInput input;
};

TEST_F(XTestInputTest, AbsoluteMovesSpanThePrimaryScreenAndRelativeMovesAddUp) {
    ASSERT_TRUE(input.moveAbsolute(65535, 65535));
    EXPECT_TRUE(pointerAt(639, 479)) << recorder->pointer().x << "," << recorder->pointer().y;
    ASSERT_TRUE(input.moveAbsolute(0, 0));
    EXPECT_TRUE(pointerAt(0, 0));
    ASSERT_TRUE(input.moveAbsolute(32768, 16384));
    EXPECT_TRUE(pointerAt(320, 120));
    ASSERT_TRUE(input.moveRelative(-5, 3));
    EXPECT_TRUE(pointerAt(315, 123));
    ASSERT_TRUE(input.moveRelative(40, -20));
    EXPECT_TRUE(pointerAt(355, 103)) << "no pointer acceleration";
}

TEST_F(XTestInputTest, KeysArriveAsTheirKeysymsPressThenRelease) {
    ASSERT_TRUE(input.key('A', true));
    ASSERT_TRUE(input.key('A', false));
    ASSERT_TRUE(input.key(0xA1, true));  // right shift
    EXPECT_TRUE(eventually(
        [&] { return recorder->keysDown() == std::vector<std::string>{"Shift_R"}; }, 2000));
    ASSERT_TRUE(input.key(0xA1, false));
    ASSERT_TRUE(input.key(0x70, true));  // F1
    ASSERT_TRUE(input.key(0x70, false));
    EXPECT_TRUE(linesAre({"key-press a", "key-release a", "key-press Shift_R",
                          "key-release Shift_R", "key-press F1", "key-release F1"}))
        << testing::PrintToString(recorder->lines());
    EXPECT_FALSE(input.key(0x01, true)) << "no key for a mouse button's code";
    EXPECT_TRUE(recorder->keysDown().empty());
}

TEST_F(XTestInputTest, ButtonsAndWheelNotches) {
    ASSERT_TRUE(input.moveAbsolute(32768, 32768));
    ASSERT_TRUE(input.button(MouseButton::Left, true));
    EXPECT_TRUE(eventually([&] { return recorder->pointer().buttons == Button1Mask; }, 2000));
    ASSERT_TRUE(input.button(MouseButton::Left, false));
    ASSERT_TRUE(input.button(MouseButton::Right, true));
    ASSERT_TRUE(input.button(MouseButton::Right, false));
    ASSERT_TRUE(input.button(MouseButton::Middle, true));
    ASSERT_TRUE(input.button(MouseButton::Middle, false));
    ASSERT_TRUE(input.wheel(-120));  // one notch towards the user
    ASSERT_TRUE(input.wheel(60));
    ASSERT_TRUE(input.wheel(60));  // half and half make one up
    ASSERT_TRUE(input.wheel(240));
    EXPECT_TRUE(
        linesAre({"button-press 1", "button-release 1", "button-press 3", "button-release 3",
                  "button-press 2", "button-release 2", "button-press 5", "button-release 5",
                  "button-press 4", "button-release 4", "button-press 4", "button-release 4",
                  "button-press 4", "button-release 4"}))
        << testing::PrintToString(recorder->lines());
    recorder->clear();
    ASSERT_TRUE(input.wheel(INT32_MIN));
    EXPECT_TRUE(eventually([&] { return recorder->lines().size() == 2u * 273; }, 5000))
        << "a huge delta scrolls as far as the largest 16-bit one: " << recorder->lines().size();
}

TEST_F(XTestInputTest, TouchAsThePointerDragsWithTheLeftButton) {
    EXPECT_FALSE(input.pointerTouch(TouchPhase::Move, 0, 0)) << "not down";
    ASSERT_TRUE(input.pointerTouch(TouchPhase::Down, 0, 65535));
    EXPECT_TRUE(pointerAt(0, 479));
    EXPECT_EQ(recorder->pointer().buttons, unsigned(Button1Mask));
    ASSERT_TRUE(input.pointerTouch(TouchPhase::Move, 65535, 0));
    EXPECT_TRUE(pointerAt(639, 0));
    ASSERT_TRUE(input.pointerTouch(TouchPhase::Up, 32768, 32768));
    EXPECT_TRUE(pointerAt(320, 240));
    EXPECT_TRUE(eventually([&] { return recorder->pointer().buttons == 0; }, 2000));
    // The server's state changes before the recording window has read the
    // events: wait for both button events to arrive.
    auto buttons = [&] {
        std::vector<std::string> at;
        for (const auto& e : recorder->events())
            if (e.what != "motion")
                at.push_back(e.what + " " + std::to_string(e.x) + "," + std::to_string(e.y));
        return at;
    };
    EXPECT_TRUE(eventually([&] { return buttons().size() >= 2; }, 2000));
    EXPECT_EQ(buttons(),
              (std::vector<std::string>{"button-press 1 0,479", "button-release 1 320,240"}));
}

}  // namespace
}  // namespace zel
