/*
 * Finds the handle of one top-level window, chosen either by the image path of its process or by
 * its process id. Win32WindowSearchCalls enumerates every top-level window into TopLevelWindow
 * records and reads process image paths; the search functions only read those records through the
 * WindowSearchCalls interface, so a test can pass a fake in their place. largest drops windows
 * that are hidden, not their own root, or tool windows, applies the caller's filter, and prefers
 * an exact title match over a larger window.
 */
#include "engine/video/win/window_search.h"

#include <map>

#include "engine/video/capture_sources.h"
#include "engine/video/win/dxgi_displays.h"

namespace zel {

namespace {

class Win32WindowSearchCalls final : public WindowSearchCalls {
  public:
    std::vector<TopLevelWindow> topLevelWindows() override {
        std::vector<TopLevelWindow> list;
        ::EnumWindows(&Win32WindowSearchCalls::collect, reinterpret_cast<LPARAM>(&list));
        return list;
    }

    std::u16string processImage(DWORD processId) override {
        // When the process cannot be opened, for example because it has exited, the result is
        // empty, which never equals the non-empty application being searched for.
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (!process) return {};
        wchar_t path[32768];
        // size is both input and output: on success it holds the number of characters written,
        // without the terminator, so the string is built from it.
        DWORD size = DWORD(std::size(path));
        const bool ok = ::QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
        ::CloseHandle(process);
        if (!ok) return {};
        return std::u16string(reinterpret_cast<const char16_t*>(path), size);
    }

  private:
    // Returning TRUE continues the enumeration, so every window is recorded here and all filtering
    // is left to candidate and the caller's filter.
    static BOOL CALLBACK collect(HWND window, LPARAM param) {
        auto& list = *reinterpret_cast<std::vector<TopLevelWindow>*>(param);
        TopLevelWindow w;
        w.handle = window;
        w.visible = ::IsWindowVisible(window) != FALSE;
        w.ownRoot = ::GetAncestor(window, GA_ROOT) == window;
        w.toolWindow = (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
        ::GetWindowThreadProcessId(window, &w.processId);
        RECT r{};
        // The area stays 0 when the rectangle cannot be read or is empty; widening to 64 bits
        // keeps the product from overflowing.
        if (::GetWindowRect(window, &r) && r.right > r.left && r.bottom > r.top)
            w.area = uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
        // Sized from the window's own length: a title compared exactly must
        // be read whole, however long.
        const int expected = ::GetWindowTextLengthW(window);
        // A length of 0 leaves the title empty, which only matches an empty requested title, and
        // that case never prefers a title.
        if (expected > 0) {
            std::vector<wchar_t> title(size_t(expected) + 1);
            const int length = ::GetWindowTextW(window, title.data(), int(title.size()));
            // The title can change between the two calls, so the length actually copied is used
            // rather than expected.
            if (length > 0)
                w.title.assign(reinterpret_cast<const char16_t*>(title.data()), size_t(length));
        }
        list.push_back(std::move(w));
        return TRUE;
    }
};

bool candidate(const TopLevelWindow& w) {
    return w.visible && w.ownRoot && !w.toolWindow;
}

// The largest of the windows that keep accepts, preferring an exact title.
template <typename Keep>
uint64_t largest(const std::vector<TopLevelWindow>& windows, const std::u16string& title,
                 Keep keep) {
    const TopLevelWindow* best = nullptr;
    const TopLevelWindow* bestTitled = nullptr;
    for (const TopLevelWindow& w : windows) {
        // candidate is tested first, so the filter, and any image lookup it makes, runs only for
        // windows that could be chosen.
        if (!candidate(w) || !keep(w)) continue;
        // The strict comparison keeps the earliest window, in EnumWindows order, when two windows
        // have the same area.
        if (!best || w.area > best->area) best = &w;
        if (!title.empty() && w.title == title && (!bestTitled || w.area > bestTitled->area))
            bestTitled = &w;
    }
    const TopLevelWindow* chosen = bestTitled ? bestTitled : best;
    // The window handle is returned as an integer; 0 means no window was found.
    return chosen ? uint64_t(reinterpret_cast<uintptr_t>(chosen->handle)) : 0;
}

}  // namespace

WindowSearchCalls& win32_window_search_calls() {
    // A function-local static: one instance is created on first use and shared by every later
    // call.
    static Win32WindowSearchCalls calls;
    return calls;
}

uint64_t find_application_window(WindowSearchCalls& calls, const std::u16string& application,
                                 const std::u16string& title) {
    // Returns before enumerating, so an empty application never triggers an image lookup.
    if (application.empty()) return 0;
    const auto windows = calls.topLevelWindows();
    // Caches one verdict per process id; for example, three candidate windows of process 10 cost
    // one processImage call.
    std::map<DWORD, bool> matches;  // one image lookup per process
    return largest(windows, title, [&](const TopLevelWindow& w) {
        auto [it, added] = matches.try_emplace(w.processId, false);
        if (added) it->second = equal_ignoring_case(calls.processImage(w.processId), application);
        return it->second;
    });
}

uint64_t find_process_window(WindowSearchCalls& calls, DWORD processId) {
    // The empty title turns off the title preference, so the result is simply the largest window
    // the filter accepts.
    return largest(calls.topLevelWindows(), {},
                   [&](const TopLevelWindow& w) { return w.processId == processId; });
}

uint64_t find_application_window(const std::u16string& application, const std::u16string& title) {
    return find_application_window(win32_window_search_calls(), application, title);
}

uint64_t find_process_window(uint32_t processId) {
    return find_process_window(win32_window_search_calls(), DWORD(processId));
}

}  // namespace zel
