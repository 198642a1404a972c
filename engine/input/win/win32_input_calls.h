#pragma once

#include <windows.h>

namespace zel {

// HSYNTHETICPOINTERDEVICE, which the headers declare only for builds that
// require Windows 10 1809; the entry points are looked up at run time.
using SyntheticPointerDevice = HANDLE;

// The Win32 calls behind keyboard, mouse and touch injection, one method per
// call, so the injection is checked against a fake.
class Win32InputCalls {
  public:
    virtual ~Win32InputCalls() = default;
    // SendInput of this one record; the number of records inserted.
    virtual UINT sendInput(const INPUT& input) = 0;
    virtual int systemMetric(int index) = 0;
    virtual HMODULE moduleHandle(const wchar_t* name) = 0;
    virtual FARPROC procAddress(HMODULE module, const char* name) = 0;
    // Calls CreateSyntheticPointerDevice and InjectSyntheticPointerInput
    // through the entry points procAddress found.
    virtual SyntheticPointerDevice createSyntheticPointerDevice(FARPROC entry,
                                                                POINTER_INPUT_TYPE type,
                                                                ULONG maxCount,
                                                                POINTER_FEEDBACK_MODE mode) = 0;
    virtual BOOL injectSyntheticPointerInput(FARPROC entry, SyntheticPointerDevice device,
                                             const POINTER_TYPE_INFO* info, UINT32 count) = 0;
};

// The system's.
Win32InputCalls& system_win32_input_calls();

}  // namespace zel
