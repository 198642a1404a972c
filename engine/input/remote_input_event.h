#pragma once

#include <cstdint>

namespace zel {

// The kinds of receiver input event; the values are the wire bytes. A kind
// the engine does not know (8 and above) is carried as its number.
enum InputKind : uint8_t {
    kInputKey = 1,            // code: virtual-key code; action 1 press, 0 release
    kInputPointerMove = 2,    // action 2 absolute, 3 relative
    kInputMouseButton = 3,    // code 1..3 buttons (action 1 press, 0 release), 4 wheel
    kInputGamepadButton = 4,  // the gamepad kinds carry the player in player
    kInputGamepadAxis = 5,
    kInputGamepadNeutral = 6,
    kInputTouch = 7,  // code: contact 1..10; action 1 down, 2 move, 0 up
};

constexpr bool is_gamepad_kind(uint8_t kind) {
    return kind >= kInputGamepadButton && kind <= kInputGamepadNeutral;
}
// The kinds that move or press the PC's pointer.
constexpr bool is_pointer_kind(uint8_t kind) {
    return kind == kInputPointerMove || kind == kInputMouseButton || kind == kInputTouch;
}

// One input event of the receiver after the transport accepted it. The wire
// sequence number and timestamp are not kept: they only decide acceptance.
struct RemoteInputEvent {
    uint8_t kind = 0;    // an InputKind, or an unknown kind's number
    uint8_t action = 0;  // press/release, move mode or touch phase
    uint8_t player = 0;  // gamepad slot 1..4 for the gamepad kinds, else 0
    uint16_t code = 0;   // key, button, axis or touch contact id
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const RemoteInputEvent&) const = default;
};

}  // namespace zel
