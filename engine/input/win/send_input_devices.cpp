#include "engine/input/win/send_input_devices.h"

#include "engine/input/send_input_fields.h"

namespace zel {

namespace {

class SystemInputCalls final : public Win32InputCalls {
  public:
    UINT sendInput(const INPUT& input) override {
        INPUT copy = input;
        return SendInput(1, &copy, sizeof(INPUT));
    }
    int systemMetric(int index) override { return GetSystemMetrics(index); }
    HMODULE moduleHandle(const wchar_t* name) override { return GetModuleHandleW(name); }
    FARPROC procAddress(HMODULE module, const char* name) override {
        return GetProcAddress(module, name);
    }
    SyntheticPointerDevice createSyntheticPointerDevice(FARPROC entry, POINTER_INPUT_TYPE type,
                                                        ULONG maxCount,
                                                        POINTER_FEEDBACK_MODE mode) override {
        using Create =
            SyntheticPointerDevice(WINAPI*)(POINTER_INPUT_TYPE, ULONG, POINTER_FEEDBACK_MODE);
        return reinterpret_cast<Create>(reinterpret_cast<void (*)()>(entry))(type, maxCount, mode);
    }
    BOOL injectSyntheticPointerInput(FARPROC entry, SyntheticPointerDevice device,
                                     const POINTER_TYPE_INFO* info, UINT32 count) override {
        using Inject = BOOL(WINAPI*)(SyntheticPointerDevice, const POINTER_TYPE_INFO*, UINT32);
        return reinterpret_cast<Inject>(reinterpret_cast<void (*)()>(entry))(device, info, count);
    }
};

INPUT keyboard_input(const send_input::KeyboardFields& f) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = f.virtualKey;
    input.ki.dwFlags = f.flags;
    return input;
}

INPUT mouse_input(const send_input::MouseFields& f) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = f.dx;
    input.mi.dy = f.dy;
    input.mi.mouseData = f.mouseData;
    input.mi.dwFlags = f.flags;
    return input;
}

}  // namespace

Win32InputCalls& system_win32_input_calls() {
    static SystemInputCalls calls;
    return calls;
}

bool SendInputDevices::key(uint8_t virtualKey, bool down) {
    return calls_.sendInput(keyboard_input(send_input::key_fields(virtualKey, down))) == 1;
}

bool SendInputDevices::moveAbsolute(uint16_t x, uint16_t y) {
    return calls_.sendInput(mouse_input(send_input::absolute_move_fields(x, y))) == 1;
}

bool SendInputDevices::moveRelative(int32_t dx, int32_t dy) {
    return calls_.sendInput(mouse_input(send_input::relative_move_fields(dx, dy))) == 1;
}

bool SendInputDevices::button(MouseButton button, bool down) {
    return calls_.sendInput(mouse_input(send_input::button_fields(button, down))) == 1;
}

bool SendInputDevices::wheel(int32_t delta) {
    return calls_.sendInput(mouse_input(send_input::wheel_fields(delta))) == 1;
}

void SendInputDevices::prepareTouch() {
    std::call_once(lookupOnce_, [this] {
        const HMODULE user32 = calls_.moduleHandle(L"user32.dll");
        if (!user32) return;
        create_ = calls_.procAddress(user32, "CreateSyntheticPointerDevice");
        inject_ = calls_.procAddress(user32, "InjectSyntheticPointerInput");
    });
    if (!create_) return;
    std::call_once(deviceOnce_, [this] {
        device_ =
            calls_.createSyntheticPointerDevice(create_, PT_TOUCH, 10, POINTER_FEEDBACK_DEFAULT);
    });
}

bool SendInputDevices::touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y) {
    prepareTouch();
    if (!device_ || !inject_) return false;
    const send_input::TouchFields f = send_input::touch_fields(
        contact, phase, x, y, calls_.systemMetric(SM_CXSCREEN), calls_.systemMetric(SM_CYSCREEN));
    POINTER_TYPE_INFO info{};
    info.type = PT_TOUCH;
    POINTER_TOUCH_INFO& t = info.touchInfo;
    t.pointerInfo.pointerType = PT_TOUCH;
    t.pointerInfo.pointerId = f.pointerId;
    t.pointerInfo.pointerFlags = f.pointerFlags;
    t.pointerInfo.ptPixelLocation = {f.px, f.py};
    t.pointerInfo.ptPixelLocationRaw = {f.px, f.py};
    t.touchFlags = 0;
    t.touchMask = send_input::kTouchMask;
    t.rcContact = {f.left, f.top, f.right, f.bottom};
    t.rcContactRaw = t.rcContact;
    t.orientation = send_input::kTouchOrientation;
    t.pressure = send_input::kTouchPressure;
    return calls_.injectSyntheticPointerInput(inject_, device_, &info, 1) != FALSE;
}

}  // namespace zel
