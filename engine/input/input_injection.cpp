#include "engine/input/input_injection.h"

#include "engine/input/gamepad_manager.h"

namespace zel {

namespace {

class PlatformInputInjector final : public InputInjector {
  public:
    bool inject(const RemoteInputEvent& event) override { return injectInput(event); }
    void releaseAll() override { releaseAllInput(); }
};

}  // namespace

// Keyboard, pointer and touch injection plug in here; until then only the
// gamepad kinds reach a backend.
bool injectInput(const RemoteInputEvent& event) {
    if (is_gamepad_kind(event.kind)) return GamepadManager::instance().submit(event);
    return false;
}

void releaseAllInput() {
    GamepadManager::instance().resetAll();
}

InputInjector& platform_input_injector() {
    static PlatformInputInjector injector;
    return injector;
}

}  // namespace zel
