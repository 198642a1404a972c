/*
 * Translates each device call into the numbers of one Windows input record, kept in plain structs
 * so the mapping is tested without Windows. Each function is stateless and independent of the
 * others. touch_fields also needs the primary display's pixel size to turn 0..65535 coordinates
 * into pixels.
 */
#include "engine/input/send_input_fields.h"

namespace zel::send_input {

KeyboardFields key_fields(uint8_t virtualKey, bool down) {
    // A release adds kKeyUp, a press keeps flags 0; the scan code is not set.
    return {virtualKey, down ? 0u : kKeyUp};
}

MouseFields absolute_move_fields(uint16_t x, uint16_t y) {
    // dx and dy carry the 0..65535 coordinate itself, and kMove | kAbsolute is 0x8001.
    return {x, y, 0, kMove | kAbsolute};
}

MouseFields relative_move_fields(int32_t dx, int32_t dy) {
    // The no-coalesce flag keeps Windows from merging consecutive relative moves into one.
    return {dx, dy, 0, kMove | kMoveNoCoalesce};
}

MouseFields button_fields(MouseButton button, bool down) {
    switch (button) {
        case MouseButton::Left:
            return {0, 0, 0, down ? kLeftDown : kLeftUp};
        case MouseButton::Right:
            return {0, 0, 0, down ? kRightDown : kRightUp};
        case MouseButton::Middle:
            // Middle breaks out to the final return, which also answers any MouseButton value
            // outside the three.
            break;
    }
    return {0, 0, 0, down ? kMiddleDown : kMiddleUp};
}

// A two's-complement cast: -120 becomes 0xFFFFFF88.
MouseFields wheel_fields(int32_t delta) {
    // mouseData is a DWORD that Windows reads as signed.
    return {0, 0, uint32_t(delta), kWheel};
}

TouchFields touch_fields(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y, int32_t width,
                         int32_t height) {
    TouchFields f;
    f.pointerId = contact;
    // Any phase other than Down or Move is sent as Up.
    f.pointerFlags = phase == TouchPhase::Down   ? kPointerDown
                     : phase == TouchPhase::Move ? kPointerUpdate
                                                 : kPointerUp;
    f.px = to_pixel(x, width);
    f.py = to_pixel(y, height);
    // The rectangle is 5 pixels wide, centred on the point, and may reach past the display, as -2
    // does at the top edge.
    f.left = f.px - 2;
    f.top = f.py - 2;
    f.right = f.px + 2;
    f.bottom = f.py + 2;
    return f;
}

}  // namespace zel::send_input
