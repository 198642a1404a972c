#pragma once

#include <cstdint>
#include <memory>

#include "engine/input/input_devices.h"
#include "engine/video/capture_sources.h"

namespace zel {

struct X11Connection;

// Keyboard and mouse through the XTest extension on $DISPLAY, the X server
// the engine captures. Opens its own connection on first use; when there is
// no display or no XTest, every call returns false (tried once). Positions
// span the primary monitor as RandR reports it, looked up again at most once
// a second. One thread at a time.
class XTestInput {
  public:
    XTestInput();
    ~XTestInput();

    bool key(uint8_t virtualKey, bool down);
    bool moveAbsolute(uint16_t x, uint16_t y);
    bool moveRelative(int32_t dx, int32_t dy);
    bool button(MouseButton button, bool down);
    // Buttons 4 (up) and 5 (down), one click per 120; smaller deltas add up
    // until they make a notch. One event scrolls at most as far as the
    // largest 16-bit delta would.
    bool wheel(int32_t delta);
    // A touch contact as the pointer and its left button: down presses at
    // the position (a down while pressed only moves), move drags, up releases
    // there; move and up without a down are refused.
    bool pointerTouch(TouchPhase phase, uint16_t x, uint16_t y);

  private:
    bool open();
    bool warpTo(uint16_t x, uint16_t y);

    std::unique_ptr<X11Connection> x_;
    bool tried_ = false;
    DisplayInfo primary_;
    uint64_t primaryCheckedNs_ = 0;
    int32_t wheelRemainder_ = 0;
    bool touchPressed_ = false;
};

}  // namespace zel
