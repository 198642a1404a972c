#pragma once

#include "engine/input/remote_input_event.h"

namespace zel {

// Performs one receiver input event on the PC: keyboard, mouse and touch
// through the platform's devices, gamepad kinds through the gamepad manager.
// True when the event took effect; an unknown kind or a field out of range
// does nothing and returns false. Session thread.
bool injectInput(const RemoteInputEvent& event);

// Lifts whatever the receiver left down: touch contacts, keys and mouse
// buttons pressed through injectInput, and every gamepad. Called when a
// receiver connection ends, on the main thread after its session finished.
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
