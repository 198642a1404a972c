#pragma once

#include <mutex>

#include "engine/input/input_devices.h"
#include "engine/input/win/win32_input_calls.h"

namespace zel {

// Keyboard and mouse through SendInput, one record per event; touch through
// a synthetic touch pointer device of ten contacts. The two user32 entry
// points are looked up (and the device created) at the first touch event,
// each at most once in the object's life even when it failed; the
// process-wide object therefore tries each once per process. Without the
// device or the inject entry point (older Windows) touch is refused.
class SendInputDevices final : public InputDevices {
  public:
    explicit SendInputDevices(Win32InputCalls& calls) : calls_(calls) {}

    bool key(uint8_t virtualKey, bool down) override;
    bool moveAbsolute(uint16_t x, uint16_t y) override;
    bool moveRelative(int32_t dx, int32_t dy) override;
    bool button(MouseButton button, bool down) override;
    bool wheel(int32_t delta) override;
    bool touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y) override;

  private:
    void prepareTouch();

    Win32InputCalls& calls_;
    std::once_flag lookupOnce_, deviceOnce_;
    FARPROC create_ = nullptr;
    FARPROC inject_ = nullptr;
    SyntheticPointerDevice device_ = nullptr;
};

}  // namespace zel
