/*
 * Pins the Windows numbers that each send_input translation produces: keyboard and mouse flags,
 * the wheel's signed data, touch pointer flags and rectangles, and how to_pixel rounds.
 */
#include "engine/input/send_input_fields.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using namespace send_input;

TEST(SendInputFields, KeyboardAndMouseRecords) {
    EXPECT_EQ(key_fields(65, true), (KeyboardFields{65, 0}));
    EXPECT_EQ(key_fields(65, false), (KeyboardFields{65, 0x0002}));
    // The absolute move carries the coordinate 65535 unchanged in dx.
    EXPECT_EQ(absolute_move_fields(65535, 0), (MouseFields{65535, 0, 0, 0x8001}));
    EXPECT_EQ(relative_move_fields(-5, 3), (MouseFields{-5, 3, 0, 0x2001}));
    const std::pair<MouseFields, uint32_t> buttons[] = {
        {button_fields(MouseButton::Left, true), 0x2},
        {button_fields(MouseButton::Left, false), 0x4},
        {button_fields(MouseButton::Right, true), 0x8},
        {button_fields(MouseButton::Right, false), 0x10},
        {button_fields(MouseButton::Middle, true), 0x20},
        {button_fields(MouseButton::Middle, false), 0x40},
    };
    for (const auto& [fields, flags] : buttons) EXPECT_EQ(fields, (MouseFields{0, 0, 0, flags}));
    // -120 as a DWORD is 2^32 - 120, that is 0xFFFFFF88.
    EXPECT_EQ(wheel_fields(-120), (MouseFields{0, 0, 0xFFFFFF88u, 0x800}));
}

TEST(SendInputFields, TouchPointerOnThePrimaryDisplay) {
    // The far edge 65535 lands on the last pixel, 1919 of 1920, and the rectangle reaches 2 pixels
    // beyond it, to 1921.
    EXPECT_EQ(touch_fields(1, TouchPhase::Down, 65535, 65535, 1920, 1080),
              (TouchFields{1, 0x10006, 1919, 1079, 1917, 1077, 1921, 1081}));
    // Half the range, 32768, lands on pixel 960 of 1920; at y 0 the rectangle starts at -2.
    EXPECT_EQ(touch_fields(10, TouchPhase::Move, 32768, 0, 1920, 1080),
              (TouchFields{10, 0x20006, 960, 0, 958, -2, 962, 2}));
    EXPECT_EQ(touch_fields(2, TouchPhase::Up, 65535, 65535, 1, 0),
              (TouchFields{2, 0x40000, 0, 0, -2, -2, 2, 2}))
        << "a display below 2 pixels maps everything to 0";
}

TEST(SendInputFields, PixelsRoundLikeMulDiv) {
    // The trailing comments give the unrounded pixel: 0.5 and above rounds up, below it rounds
    // down.
    EXPECT_EQ(to_pixel(0, 640), 0);
    EXPECT_EQ(to_pixel(65535, 640), 639);
    EXPECT_EQ(to_pixel(51, 640), 0);   // 0.4967
    EXPECT_EQ(to_pixel(52, 640), 1);   // 0.5065
    EXPECT_EQ(to_pixel(32767, 3), 1);  // 0.99998
}

}  // namespace
}  // namespace zel
