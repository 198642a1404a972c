#pragma once

// Windows only.
#include <windows.h>

namespace zel {

// True when the program runs under Wine rather than on Windows: some parts
// of the graphics stack exist only on Windows, and tests of them expect
// Wine's exact failure there.
inline bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zel
