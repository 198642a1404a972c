#pragma once

#include <memory>
#include <string>

#include "engine/input/gamepad_manager.h"
#include "engine/input/input_devices.h"

// This platform's input parts; each OS folder defines them once.
namespace zel {

// The keyboard, mouse and touch devices, made on first use and kept for the
// process (Windows: SendInput and a synthetic touch pointer; Linux: XTest on
// $DISPLAY and uinput touch).
InputDevices& platform_input_devices();

// The setting used when "ZEL_GAMEPAD_BACKEND" says nothing usable.
const char* platform_default_gamepad_backend();
GamepadBackendChoice platform_gamepad_choice(const std::string& setting);
// A backend by name; never null (an unknown name gives the default one).
std::unique_ptr<GamepadBackend> create_platform_gamepad_backend(const std::string& name);

}  // namespace zel
