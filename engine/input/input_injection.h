#pragma once

#include "engine/input/remote_input_event.h"

namespace zel {

// Hands one receiver input event to the system: keyboard, pointer and touch
// to the platform's injector, gamepad kinds to the gamepad manager. True when
// the event took effect.
bool injectInput(const RemoteInputEvent& event);

// Lifts whatever the receiver left pressed; called when a session ends.
void releaseAllInput();

// What a session injects the receiver's input through; the platform's calls
// the two functions above. Session thread only.
class InputInjector {
  public:
    virtual ~InputInjector() = default;
    // True when the event took effect.
    virtual bool inject(const RemoteInputEvent& event) = 0;
    // Lifts whatever the session left pressed. Called once when a session
    // ends, however it ends.
    virtual void releaseAll() = 0;
};

InputInjector& platform_input_injector();

}  // namespace zel
