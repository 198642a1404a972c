#include "engine/input/linux/uinput.h"
#include "engine/input/linux/xtest_input.h"
#include "engine/input/platform_input.h"

namespace zel {

namespace {

// XTest for keyboard and mouse; touch through a uinput multitouch screen when
// one can be made (tried once, at the first touch event), else contact 1 as
// the X pointer and every other contact refused.
class LinuxInputDevices final : public InputDevices {
  public:
    bool key(uint8_t virtualKey, bool down) override { return x_.key(virtualKey, down); }
    bool moveAbsolute(uint16_t x, uint16_t y) override { return x_.moveAbsolute(x, y); }
    bool moveRelative(int32_t dx, int32_t dy) override { return x_.moveRelative(dx, dy); }
    bool button(MouseButton button, bool down) override { return x_.button(button, down); }
    bool wheel(int32_t delta) override { return x_.wheel(delta); }
    bool touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y) override {
        if (!touchTried_) {
            touchTried_ = true;
            int error = 0;
            screenReady_ = screen_.create(error);
        }
        if (screenReady_) return screen_.touch(contact, phase, x, y);
        return contact == 1 && x_.pointerTouch(phase, x, y);
    }

  private:
    XTestInput x_;
    UinputTouchScreen screen_{system_uinput_syscalls()};
    bool touchTried_ = false;
    bool screenReady_ = false;
};

}  // namespace

InputDevices& platform_input_devices() {
    static LinuxInputDevices devices;
    return devices;
}

const char* platform_default_gamepad_backend() {
    return "uinput";
}

GamepadBackendChoice platform_gamepad_choice(const std::string& setting) {
    return linux_gamepad_choice(setting);
}

std::unique_ptr<GamepadBackend> create_platform_gamepad_backend(const std::string&) {
    return std::make_unique<UinputGamepadBackend>(system_uinput_syscalls(), system_steady_clock());
}

}  // namespace zel
