#pragma once

// A real top-level window of the test process, destroyed with the object.
// Windows only.

#include <windows.h>

#include <cstdint>

namespace zel {

class TestWindow {
  public:
    TestWindow(const wchar_t* title, int width, int height, DWORD exStyle = 0,
               DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        window_ = ::CreateWindowExW(exStyle, L"STATIC", title, style, 20, 20, width, height,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        pump();
    }
    ~TestWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle() const { return window_; }
    uint64_t value() const { return uint64_t(reinterpret_cast<uintptr_t>(window_)); }

    // Handles what is waiting for the test thread's windows.
    static void pump() {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

  private:
    HWND window_ = nullptr;
};

}  // namespace zel
