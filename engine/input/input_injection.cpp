#include "engine/input/input_injection.h"

#include <cstdlib>

#include "engine/input/platform_input.h"
#include "engine/input/remote_input.h"

namespace zel {

namespace {

class PlatformInputInjector final : public InputInjector {
  public:
    bool inject(const RemoteInputEvent& event) override { return injectInput(event); }
    void releaseAll() override { releaseAllInput(); }
};

// The process's input rules and what they hold down; lives as long as the
// devices it injects into.
RemoteInput& process_input() {
    static RemoteInput input(platform_input_devices(), GamepadManager::instance());
    return input;
}

}  // namespace

GamepadManager& GamepadManager::instance() {
    static GamepadManager manager(
        platform_gamepad_choice(gamepad_backend_setting(std::getenv("ZEL_GAMEPAD_BACKEND"),
                                                        platform_default_gamepad_backend())),
        create_platform_gamepad_backend);
    return manager;
}

bool injectInput(const RemoteInputEvent& event) {
    return process_input().inject(event);
}

void releaseAllInput() {
    process_input().releaseAll();
}

InputInjector& platform_input_injector() {
    static PlatformInputInjector injector;
    return injector;
}

}  // namespace zel
