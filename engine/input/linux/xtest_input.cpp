#include "engine/input/linux/xtest_input.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <exception>

#include "base/clock.h"
#include "engine/input/linux/keysym_map.h"
#include "engine/video/linux/x11_display.h"

namespace zel {

namespace {

constexpr uint64_t kPrimaryRecheckNs = 1'000'000'000ull;
constexpr unsigned kWheelUp = 4, kWheelDown = 5;
constexpr int32_t kMostNotches = 32767 / kWheelNotch;

unsigned x_button(MouseButton b) {
    switch (b) {
        case MouseButton::Left:
            return Button1;
        case MouseButton::Middle:
            return Button2;
        case MouseButton::Right:
            break;
    }
    return Button3;
}

}  // namespace

XTestInput::XTestInput() = default;
XTestInput::~XTestInput() = default;

bool XTestInput::open() {
    if (x_) return true;
    if (tried_) return false;
    tried_ = true;
    try {
        auto x = std::make_unique<X11Connection>();
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(x->display, &eventBase, &errorBase, &major, &minor)) return false;
        x_ = std::move(x);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool XTestInput::key(uint8_t virtualKey, bool down) {
    const unsigned long keysym = keysym_for_virtual_key(virtualKey);
    if (keysym == 0 || !open()) return false;
    const KeyCode code = XKeysymToKeycode(x_->display, keysym);
    if (code == 0) return false;
    const bool sent = XTestFakeKeyEvent(x_->display, code, down, CurrentTime);
    XFlush(x_->display);
    return sent;
}

bool XTestInput::warpTo(uint16_t x, uint16_t y) {
    const uint64_t now = steady_now_ns();
    if (primaryCheckedNs_ == 0 || now - primaryCheckedNs_ >= kPrimaryRecheckNs) {
        primaryCheckedNs_ = now;
        const auto displays = list_x11_displays(x_->display);
        const auto primary = std::find_if(displays.begin(), displays.end(),
                                          [](const DisplayInfo& d) { return d.primary; });
        primary_ = primary != displays.end() ? *primary : displays.front();
    }
    const int px = primary_.left + to_pixel(x, int32_t(primary_.width));
    const int py = primary_.top + to_pixel(y, int32_t(primary_.height));
    return XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), px, py, CurrentTime);
}

bool XTestInput::moveAbsolute(uint16_t x, uint16_t y) {
    if (!open()) return false;
    const bool sent = warpTo(x, y);
    XFlush(x_->display);
    return sent;
}

bool XTestInput::moveRelative(int32_t dx, int32_t dy) {
    if (!open()) return false;
    const bool sent = XTestFakeRelativeMotionEvent(x_->display, dx, dy, CurrentTime);
    XFlush(x_->display);
    return sent;
}

bool XTestInput::button(MouseButton b, bool down) {
    if (!open()) return false;
    const bool sent = XTestFakeButtonEvent(x_->display, x_button(b), down, CurrentTime);
    XFlush(x_->display);
    return sent;
}

bool XTestInput::wheel(int32_t delta) {
    if (!open()) return false;
    const int64_t total = int64_t(wheelRemainder_) + delta;
    int64_t notches = total / kWheelNotch;
    wheelRemainder_ = int32_t(total - notches * kWheelNotch);
    if (notches > kMostNotches || notches < -kMostNotches) {
        notches = std::clamp<int64_t>(notches, -kMostNotches, kMostNotches);
        wheelRemainder_ = 0;
    }
    const unsigned b = notches > 0 ? kWheelUp : kWheelDown;
    bool sent = true;
    for (int64_t i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        sent = XTestFakeButtonEvent(x_->display, b, True, CurrentTime) &&
               XTestFakeButtonEvent(x_->display, b, False, CurrentTime) && sent;
    }
    XFlush(x_->display);
    return sent;
}

bool XTestInput::pointerTouch(TouchPhase phase, uint16_t x, uint16_t y) {
    if (!open()) return false;
    if (phase != TouchPhase::Down && !touchPressed_) return false;
    bool sent = warpTo(x, y);
    if (phase == TouchPhase::Down && !touchPressed_) {
        sent = XTestFakeButtonEvent(x_->display, Button1, True, CurrentTime) && sent;
        touchPressed_ = sent;
    } else if (phase == TouchPhase::Up) {
        sent = XTestFakeButtonEvent(x_->display, Button1, False, CurrentTime) && sent;
        touchPressed_ = false;
    }
    XFlush(x_->display);
    return sent;
}

}  // namespace zel
