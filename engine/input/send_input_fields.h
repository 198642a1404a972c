#pragma once

#include <cstdint>

#include "engine/input/input_devices.h"

// What one Windows input record carries for each device call, in Windows' own
// numbers, so the translation is checked without Windows.
namespace zel::send_input {

// KEYBDINPUT: scan code 0; flags 0 (press) or KEYEVENTF_KEYUP.
constexpr uint32_t kKeyUp = 0x0002;
// MOUSEINPUT flags.
constexpr uint32_t kMove = 0x0001;
constexpr uint32_t kLeftDown = 0x0002;
constexpr uint32_t kLeftUp = 0x0004;
constexpr uint32_t kRightDown = 0x0008;
constexpr uint32_t kRightUp = 0x0010;
constexpr uint32_t kMiddleDown = 0x0020;
constexpr uint32_t kMiddleUp = 0x0040;
constexpr uint32_t kWheel = 0x0800;
constexpr uint32_t kMoveNoCoalesce = 0x2000;
// Without MOUSEEVENTF_VIRTUALDESK, 0..65535 spans the primary display.
constexpr uint32_t kAbsolute = 0x8000;

struct KeyboardFields {
    uint16_t virtualKey = 0;
    uint32_t flags = 0;
    bool operator==(const KeyboardFields&) const = default;
};

struct MouseFields {
    int32_t dx = 0, dy = 0;
    uint32_t mouseData = 0;
    uint32_t flags = 0;
    bool operator==(const MouseFields&) const = default;
};

KeyboardFields key_fields(uint8_t virtualKey, bool down);
MouseFields absolute_move_fields(uint16_t x, uint16_t y);
MouseFields relative_move_fields(int32_t dx, int32_t dy);
MouseFields button_fields(MouseButton button, bool down);
MouseFields wheel_fields(int32_t delta);

// POINTER_FLAGS of a synthetic touch contact.
constexpr uint32_t kPointerDown = 0x10006;    // DOWN | INRANGE | INCONTACT
constexpr uint32_t kPointerUpdate = 0x20006;  // UPDATE | INRANGE | INCONTACT
constexpr uint32_t kPointerUp = 0x40000;      // UP
constexpr uint32_t kTouchMask = 7;            // contact area, orientation, pressure
constexpr uint32_t kTouchOrientation = 90;
constexpr uint32_t kTouchPressure = 32000;

// The members of a POINTER_TYPE_INFO for one touch contact that are not 0
// (beside the two PT_TOUCH types): the pixel position is the location and
// the raw location, the contact rectangle reaches 2 pixels around it.
struct TouchFields {
    uint32_t pointerId = 0;
    uint32_t pointerFlags = 0;
    int32_t px = 0, py = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const TouchFields&) const = default;
};

// width, height: the primary display's size in pixels.
TouchFields touch_fields(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y, int32_t width,
                         int32_t height);

}  // namespace zel::send_input
