#pragma once

#include <cstdint>

namespace zel {

enum class MouseButton : uint8_t { Left = 1, Right = 2, Middle = 3 };
// The wire actions of a touch event.
enum class TouchPhase : uint8_t { Up = 0, Down = 1, Move = 2 };

constexpr uint16_t kTouchContacts = 10;
constexpr int32_t kWheelNotch = 120;

// The PC's keyboard, mouse and touch screen as the OS injects into them: one
// call per event, made only after the portable rules accepted the event. Each
// returns true when the OS performed it. Called from the session thread, and
// from the main thread once the session has ended, never at the same time.
class InputDevices {
  public:
    virtual ~InputDevices() = default;
    // virtualKey: a Windows virtual-key code, 1..255.
    virtual bool key(uint8_t virtualKey, bool down) = 0;
    // x, y 0..65535 across the primary display.
    virtual bool moveAbsolute(uint16_t x, uint16_t y) = 0;
    virtual bool moveRelative(int32_t dx, int32_t dy) = 0;
    virtual bool button(MouseButton button, bool down) = 0;
    // Vertical wheel: 120 per notch, positive away from the user (up).
    virtual bool wheel(int32_t delta) = 0;
    // contact 1..10; x, y 0..65535 across the primary display.
    virtual bool touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y) = 0;
};

// Windows' MulDiv for the non-negative values input uses: a * b / c rounded
// to the nearest integer.
constexpr int32_t mul_div(int32_t a, int32_t b, int32_t c) {
    return int32_t((int64_t(a) * b + c / 2) / c);
}

// A 0..65535 coordinate as a pixel of a display `extent` pixels wide (or
// high): 0 is the first pixel and 65535 the last; a display narrower than 2
// pixels puts everything on 0.
constexpr int32_t to_pixel(uint16_t value, int32_t extent) {
    return mul_div(value, extent < 2 ? 0 : extent - 1, 65535);
}

}  // namespace zel
