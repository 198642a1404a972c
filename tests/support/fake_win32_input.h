/*
 * Stands in for the Win32 input calls: each call records what it was asked in public fields and
 * returns a result the test sets beforehand. The look-up chain follows the real one: moduleHandle
 * gives a fixed handle only for user32.dll, and procAddress gives the two synthetic pointer entry
 * points only for that handle. The create and inject calls then check that they get exactly those
 * entries and that device. Tests turn off one of the flags to make one step fail, then read the
 * counters and vectors.
 */
#pragma once

// The Win32 input calls as a record: every SendInput record, the look-ups of
// the synthetic pointer entry points, the device creation and every injected
// pointer. Windows only.

#include <string>
#include <vector>

#include "engine/input/win/win32_input_calls.h"

namespace zel {

class FakeWin32InputCalls : public Win32InputCalls {
  public:
    // What the system offers.
    bool hasUser32 = true, hasCreate = true, hasInject = true, deviceCreates = true;
    UINT sendResult = 1;
    BOOL injectResult = TRUE;
    int width = 1920, height = 1080;

    // What was asked.
    std::vector<INPUT> sent;
    int moduleLookups = 0;
    std::vector<std::string> procLookups;
    int deviceCreations = 0;
    POINTER_INPUT_TYPE createdType = PT_POINTER;
    ULONG createdCount = 0;
    POINTER_FEEDBACK_MODE createdMode = POINTER_FEEDBACK_NONE;
    std::vector<POINTER_TYPE_INFO> injected;
    bool wrongEntry = false;  // an entry point other than the one looked up was called

    static FARPROC create_entry() { return reinterpret_cast<FARPROC>(uintptr_t(0x1001)); }
    static FARPROC inject_entry() { return reinterpret_cast<FARPROC>(uintptr_t(0x1002)); }
    static SyntheticPointerDevice device() {
        return reinterpret_cast<SyntheticPointerDevice>(0x2001);
    }

    UINT sendInput(const INPUT& input) override {
        sent.push_back(input);
        return sendResult;
    }
    int systemMetric(int index) override {
        return index == SM_CXSCREEN ? width : index == SM_CYSCREEN ? height : 0;
    }
    HMODULE moduleHandle(const wchar_t* name) override {
        ++moduleLookups;
        return hasUser32 && std::wstring(name) == L"user32.dll"
                   ? reinterpret_cast<HMODULE>(uintptr_t(0x3001))
                   : nullptr;
    }
    FARPROC procAddress(HMODULE module, const char* name) override {
        procLookups.push_back(name);
        // A handle other than the one moduleHandle hands out gets nothing, so even a known name
        // returns null unless it was looked up on that module.
        if (module != reinterpret_cast<HMODULE>(uintptr_t(0x3001))) return nullptr;
        if (std::string(name) == "CreateSyntheticPointerDevice")
            return hasCreate ? create_entry() : nullptr;
        if (std::string(name) == "InjectSyntheticPointerInput")
            return hasInject ? inject_entry() : nullptr;
        return nullptr;
    }
    SyntheticPointerDevice createSyntheticPointerDevice(FARPROC entry, POINTER_INPUT_TYPE type,
                                                        ULONG maxCount,
                                                        POINTER_FEEDBACK_MODE mode) override {
        wrongEntry |= entry != create_entry();
        ++deviceCreations;
        createdType = type;
        createdCount = maxCount;
        createdMode = mode;
        return deviceCreates ? device() : nullptr;
    }
    BOOL injectSyntheticPointerInput(FARPROC entry, SyntheticPointerDevice d,
                                     const POINTER_TYPE_INFO* info, UINT32 count) override {
        // Sticky across calls: a different entry, another device or a count other than one sets
        // wrongEntry, yet the first pointer is still recorded.
        wrongEntry |= entry != inject_entry() || d != device() || count != 1;
        injected.push_back(*info);
        return injectResult;
    }
};

}  // namespace zel
