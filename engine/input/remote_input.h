#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/input/gamepad_manager.h"
#include "engine/input/input_devices.h"
#include "engine/input/remote_input_event.h"

namespace zel {

// The state of one touch contact: whether it is down and where it was last
// put (0..65535 across the primary display).
struct TouchContact {
    bool down = false;
    uint16_t x = 0, y = 0;
};

// What the receiver's input may do on the PC, and what it left pressed: the
// per-kind rules of the keyboard, mouse and touch events in front of the OS's
// devices, gamepad events handed to the gamepad manager, and a record of the
// keys, mouse buttons and touch contacts that are down. Not thread-safe: the
// session thread injects, the main thread releases after the session ended.
class RemoteInput {
  public:
    RemoteInput(InputDevices& devices, GamepadManager& gamepads);

    // Performs one event; true when it took effect. An unknown kind or a
    // field out of range does nothing and returns false.
    bool inject(const RemoteInputEvent& event);

    // Lifts everything the receiver left down: every touch contact (an up
    // at its last position), then every key and mouse button pressed through
    // inject() and not released since, newest first, then every gamepad goes
    // neutral. Afterwards nothing counts as down, whether or not each
    // release worked.
    void releaseAll();

    const TouchContact& contact(uint8_t id) const { return contacts_[id - 1]; }

  private:
    // A key (by virtual-key code) or a mouse button that is down.
    struct Pressed {
        bool isKey;
        uint8_t code;
        bool operator==(const Pressed&) const = default;
    };

    bool injectKey(const RemoteInputEvent& event);
    bool injectMove(const RemoteInputEvent& event);
    bool injectButtonOrWheel(const RemoteInputEvent& event);
    bool injectTouch(const RemoteInputEvent& event);
    void track(Pressed what, bool down);

    InputDevices& devices_;
    GamepadManager& gamepads_;
    std::array<TouchContact, kTouchContacts> contacts_{};
    std::vector<Pressed> pressed_;  // in the order they went down
};

}  // namespace zel
