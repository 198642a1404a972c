#include "engine/input/platform_input.h"
#include "engine/input/win/send_input_devices.h"
#include "engine/input/win/vigem_gamepad_backend.h"
#include "engine/input/win/zel_gamepad_backend.h"

namespace zel {

InputDevices& platform_input_devices() {
    static SendInputDevices devices(system_win32_input_calls());
    return devices;
}

const char* platform_default_gamepad_backend() {
    return "vigem";
}

GamepadBackendChoice platform_gamepad_choice(const std::string& setting) {
    return windows_gamepad_choice(setting);
}

std::unique_ptr<GamepadBackend> create_platform_gamepad_backend(const std::string& name) {
    if (name == "zel") return std::make_unique<ZelGamepadBackend>(system_win32_device_calls());
    return std::make_unique<VigemGamepadBackend>(system_win32_device_calls());
}

}  // namespace zel
