#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// One top-level window as the search sees it.
struct TopLevelWindow {
    HWND handle = nullptr;
    bool visible = false;
    bool ownRoot = false;     // GetAncestor(GA_ROOT) is the window itself
    bool toolWindow = false;  // WS_EX_TOOLWINDOW
    DWORD processId = 0;
    uint64_t area = 0;  // of the window rectangle
    std::u16string title;
};

// The Win32 calls of the window search. Tests replace it with a fake.
class WindowSearchCalls {
  public:
    virtual ~WindowSearchCalls() = default;
    // EnumWindows, in its order.
    virtual std::vector<TopLevelWindow> topLevelWindows() = 0;
    // QueryFullProcessImageNameW of the process; empty when it cannot be read.
    virtual std::u16string processImage(DWORD processId) = 0;
};

WindowSearchCalls& win32_window_search_calls();

// Visible root windows that are not tool windows, of the application whose
// image path equals application ignoring case: the largest whose title is
// title exactly (when title is not empty), else the largest. 0 when none.
uint64_t find_application_window(WindowSearchCalls& calls, const std::u16string& application,
                                 const std::u16string& title);
// The largest visible root window of the process that is not a tool window.
uint64_t find_process_window(WindowSearchCalls& calls, DWORD processId);

}  // namespace zel
