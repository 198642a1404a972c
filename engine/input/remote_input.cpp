/*
 * Checks each receiver input event against per-kind rules and passes it to the OS input devices,
 * or hands the gamepad kinds to the gamepad manager unchanged. Keys and mouse buttons the devices
 * accepted are recorded in pressed_, and touch contacts in contacts_. releaseAll() later uses
 * these records to lift exactly what is still held: contacts first, then keys and buttons newest
 * first, then every gamepad.
 */
#include "engine/input/remote_input.h"

#include <algorithm>

namespace zel {

namespace {

constexpr uint8_t kActionRelease = 0;
constexpr uint8_t kActionPress = 1;
constexpr uint8_t kMoveAbsolute = 2;
constexpr uint8_t kMoveRelative = 3;
constexpr uint16_t kWheelCode = 4;
constexpr uint32_t kCoordinateLimit = 65535;

// Coordinates travel as signed numbers: a negative one is as far out of
// range as one above 65535.
bool is_coordinate(int32_t v) {
    // The cast turns every negative value into one above the limit (-1 becomes 4294967295), so one
    // unsigned comparison rejects both ends; 0 and 65535 pass.
    return uint32_t(v) <= kCoordinateLimit;
}

}  // namespace

RemoteInput::RemoteInput(InputDevices& devices, GamepadManager& gamepads)
    : devices_(devices), gamepads_(gamepads) {}

bool RemoteInput::inject(const RemoteInputEvent& event) {
    switch (event.kind) {
        case kInputKey:
            return injectKey(event);
        case kInputPointerMove:
            return injectMove(event);
        case kInputMouseButton:
            return injectButtonOrWheel(event);
        case kInputGamepadButton:
        case kInputGamepadAxis:
        case kInputGamepadNeutral:
            // Gamepad kinds get no range check here; the manager's own result is returned.
            return gamepads_.submit(event);
        case kInputTouch:
            return injectTouch(event);
        default:
            return false;
    }
}

bool RemoteInput::injectKey(const RemoteInputEvent& e) {
    // Codes 1..255 fit the uint8_t virtual-key code the devices take; any action other than 0 or 1
    // is refused.
    if (e.code == 0 || e.code > 255 || e.action > kActionPress) return false;
    const bool down = e.action == kActionPress;
    if (!devices_.key(uint8_t(e.code), down)) return false;
    // Recorded only after the device accepted it, so a refused press is never released later.
    track({true, uint8_t(e.code)}, down);
    return true;
}

bool RemoteInput::injectMove(const RemoteInputEvent& e) {
    if (e.action == kMoveAbsolute) {
        if (!is_coordinate(e.x) || !is_coordinate(e.y)) return false;
        return devices_.moveAbsolute(uint16_t(e.x), uint16_t(e.y));
    }
    // Relative deltas get no range check; a move of -100000 is passed on.
    if (e.action == kMoveRelative) return devices_.moveRelative(e.x, e.y);
    return false;
}

bool RemoteInput::injectButtonOrWheel(const RemoteInputEvent& e) {
    // The wheel takes its delta from y and ignores action; it is not recorded, since nothing stays
    // held.
    if (e.code == kWheelCode) return devices_.wheel(e.y);
    // Codes 1, 2 and 3 cast straight to MouseButton; the tests show them as left, right and
    // middle.
    if (e.code < 1 || e.code > 3 || e.action > kActionPress) return false;
    const bool down = e.action == kActionPress;
    if (!devices_.button(MouseButton(e.code), down)) return false;
    track({false, uint8_t(e.code)}, down);
    return true;
}

bool RemoteInput::injectTouch(const RemoteInputEvent& e) {
    // Actions 0..2 cast straight to TouchPhase (0 up, 1 down, 2 move); a contact id runs
    // 1..kTouchContacts and indexes contacts_ one below.
    if (e.code < 1 || e.code > kTouchContacts || e.action > 2 || !is_coordinate(e.x) ||
        !is_coordinate(e.y)) {
        return false;
    }
    const uint8_t id = uint8_t(e.code);
    const auto phase = TouchPhase(e.action);
    if (!devices_.touch(id, phase, uint16_t(e.x), uint16_t(e.y))) return false;
    // Written only after the device accepted the call, so a refused move keeps the last accepted
    // position; an up stores its position and clears down.
    contacts_[id - 1] = {phase != TouchPhase::Up, uint16_t(e.x), uint16_t(e.y)};
    return true;
}

void RemoteInput::track(Pressed what, bool down) {
    const auto at = std::find(pressed_.begin(), pressed_.end(), what);
    // A repeated press such as key repeat adds no second entry, and a release of something never
    // pressed here changes nothing.
    if (down && at == pressed_.end()) pressed_.push_back(what);
    if (!down && at != pressed_.end()) pressed_.erase(at);
}

void RemoteInput::releaseAll() {
    // Contacts go up in id order at their last stored position; down is cleared whatever touch()
    // returns.
    for (uint8_t id = 1; id <= kTouchContacts; ++id) {
        TouchContact& c = contacts_[id - 1];
        if (!c.down) continue;
        devices_.touch(id, TouchPhase::Up, c.x, c.y);
        c.down = false;
    }
    // Walking backwards releases the newest press first: shift, left button and A pressed in that
    // order are released as A, left button, shift.
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) {
        if (it->isKey)
            devices_.key(it->code, false);
        else
            devices_.button(MouseButton(it->code), false);
    }
    // Cleared whatever each release returned, so a second releaseAll() calls no device.
    pressed_.clear();
    gamepads_.resetAll();
}

}  // namespace zel
