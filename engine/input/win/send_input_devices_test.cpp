#include "engine/input/win/send_input_devices.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/input/input_injection.h"
#include "tests/support/fake_win32_input.h"

namespace zel {
namespace {

TEST(SendInputDevices, OneRecordPerEventWithTheExactFlags) {
    FakeWin32InputCalls calls;
    SendInputDevices devices(calls);
    EXPECT_TRUE(devices.key(0x41, true));
    EXPECT_TRUE(devices.key(0x41, false));
    EXPECT_TRUE(devices.moveAbsolute(65535, 0));
    EXPECT_TRUE(devices.moveRelative(-5, 3));
    EXPECT_TRUE(devices.button(MouseButton::Right, true));
    EXPECT_TRUE(devices.wheel(-120));
    ASSERT_EQ(calls.sent.size(), 6u);
    const INPUT& press = calls.sent[0];
    EXPECT_EQ(press.type, DWORD(INPUT_KEYBOARD));
    EXPECT_EQ(press.ki.wVk, 0x41);
    EXPECT_EQ(press.ki.wScan, 0);
    EXPECT_EQ(press.ki.dwFlags, 0u);
    EXPECT_EQ(calls.sent[1].ki.dwFlags, DWORD(KEYEVENTF_KEYUP));
    struct Mouse {
        LONG dx, dy;
        DWORD data, flags;
    } want[] = {{65535, 0, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE},
                {-5, 3, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_MOVE_NOCOALESCE},
                {0, 0, 0, MOUSEEVENTF_RIGHTDOWN},
                {0, 0, DWORD(-120), MOUSEEVENTF_WHEEL}};
    for (size_t i = 0; i < 4; ++i) {
        const INPUT& in = calls.sent[i + 2];
        EXPECT_EQ(in.type, DWORD(INPUT_MOUSE)) << i;
        EXPECT_EQ(in.mi.dx, want[i].dx) << i;
        EXPECT_EQ(in.mi.dy, want[i].dy) << i;
        EXPECT_EQ(in.mi.mouseData, want[i].data) << i;
        EXPECT_EQ(in.mi.dwFlags, want[i].flags) << i;
    }
    calls.sendResult = 0;  // blocked by UIPI, say
    EXPECT_FALSE(devices.key(0x41, true));
    EXPECT_FALSE(devices.moveAbsolute(1, 1));
}

TEST(SendInputDevices, TouchIsASyntheticPointerMadeOnce) {
    FakeWin32InputCalls calls;
    SendInputDevices devices(calls);
    ASSERT_TRUE(devices.touch(3, TouchPhase::Down, 65535, 32768));
    calls.injectResult = FALSE;
    EXPECT_FALSE(devices.touch(3, TouchPhase::Move, 0, 0));
    calls.injectResult = TRUE;
    ASSERT_TRUE(devices.touch(3, TouchPhase::Up, 0, 0));
    EXPECT_EQ(calls.moduleLookups, 1);
    EXPECT_EQ(calls.procLookups, (std::vector<std::string>{"CreateSyntheticPointerDevice",
                                                           "InjectSyntheticPointerInput"}));
    EXPECT_EQ(calls.deviceCreations, 1);
    EXPECT_EQ(calls.createdType, PT_TOUCH);
    EXPECT_EQ(calls.createdCount, 10u);
    EXPECT_EQ(calls.createdMode, POINTER_FEEDBACK_DEFAULT);
    EXPECT_FALSE(calls.wrongEntry);

    ASSERT_EQ(calls.injected.size(), 3u);
    POINTER_TYPE_INFO want{};
    want.type = PT_TOUCH;
    POINTER_TOUCH_INFO& t = want.touchInfo;
    t.pointerInfo.pointerType = PT_TOUCH;
    t.pointerInfo.pointerId = 3;
    t.pointerInfo.pointerFlags = POINTER_FLAG_DOWN | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;
    t.pointerInfo.ptPixelLocation = {1919, 540};
    t.pointerInfo.ptPixelLocationRaw = {1919, 540};
    t.touchMask = TOUCH_MASK_CONTACTAREA | TOUCH_MASK_ORIENTATION | TOUCH_MASK_PRESSURE;
    t.rcContact = {1917, 538, 1921, 542};
    t.rcContactRaw = t.rcContact;
    t.orientation = 90;
    t.pressure = 32000;
    EXPECT_EQ(std::memcmp(&calls.injected[0], &want, sizeof want), 0)
        << "every other member stays 0";
    EXPECT_EQ(calls.injected[1].touchInfo.pointerInfo.pointerFlags,
              POINTER_FLAG_UPDATE | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT);
    EXPECT_EQ(calls.injected[2].touchInfo.pointerInfo.pointerFlags, POINTER_FLAG_UP);
    EXPECT_EQ(calls.injected[2].touchInfo.rcContact.left, -2);
}

TEST(SendInputDevices, WithoutTheFacilityTouchIsRefusedAndNotLookedForAgain) {
    struct Case {
        const char* what;
        bool user32, create, inject, creates;
        size_t procLookups;
        int creations;
    } cases[] = {
        {"no user32", false, true, true, true, 0, 0},
        {"no create entry", true, false, true, true, 2, 0},
        {"no inject entry", true, true, false, true, 2, 1},
        {"creation fails", true, true, true, false, 2, 1},
    };
    for (const auto& c : cases) {
        FakeWin32InputCalls calls;
        calls.hasUser32 = c.user32;
        calls.hasCreate = c.create;
        calls.hasInject = c.inject;
        calls.deviceCreates = c.creates;
        SendInputDevices devices(calls);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(devices.touch(1, TouchPhase::Down, 0, 0)) << c.what;
        EXPECT_EQ(calls.moduleLookups, 1) << c.what;
        EXPECT_EQ(calls.procLookups.size(), c.procLookups) << c.what;
        EXPECT_EQ(calls.deviceCreations, c.creations) << c.what;
        EXPECT_TRUE(calls.injected.empty()) << c.what;
        EXPECT_TRUE(devices.key(0x20, true)) << "keyboard and mouse are not affected";
    }
}

// The real SendInput: under Wine it moves the pointer of Wine's X display,
// which GetCursorPos reads back.
TEST(SendInputDevices, AbsoluteMovesReachThePrimaryDisplaysCorners) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(w, 1) << "no display";
    struct Case {
        int32_t x, y;
        LONG px, py;
    } cases[] = {{65535, 65535, w - 1, h - 1}, {0, 0, 0, 0}, {32768, 0, w / 2, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(injectInput({kInputPointerMove, 2, 0, 0, c.x, c.y}));
        POINT p{-1, -1};
        for (int i = 0; i < 100; ++i) {
            GetCursorPos(&p);
            if (p.x == c.px && p.y == c.py) break;
            Sleep(10);
        }
        EXPECT_EQ(p.x, c.px) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.py) << c.x << "," << c.y;
    }
    EXPECT_FALSE(injectInput({kInputPointerMove, 2, 0, 0, 65536, 0}));
    Sleep(50);
    POINT p{-1, -1};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, w / 2) << "a refused move leaves the pointer where it was";
    EXPECT_EQ(p.y, 0);
}

}  // namespace
}  // namespace zel
