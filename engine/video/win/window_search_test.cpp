// The window search's rules on a hand-made window list, and on real windows
// of the test process.
#include "engine/video/win/window_search.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/video/capture_sources.h"
#include "tests/support/test_window.h"

namespace zel {
namespace {

HWND handle(uintptr_t value) {
    return reinterpret_cast<HWND>(value);
}

// Serves a fixed window list and image map, and counts every processImage call per process id so
// the test can check the caching.
class FakeWindowSearch final : public WindowSearchCalls {
  public:
    std::vector<TopLevelWindow> topLevelWindows() override { return windows; }
    std::u16string processImage(DWORD processId) override {
        ++lookups[processId];
        const auto it = images.find(processId);
        // An unknown process id gets an empty image, the same as a failed lookup in the real
        // calls.
        return it == images.end() ? std::u16string() : it->second;
    }
    std::vector<TopLevelWindow> windows;
    std::map<DWORD, std::u16string> images;
    std::map<DWORD, int> lookups;
};

// Builds a visible root window that is not a tool window, so it passes candidate unless a test
// changes one of those flags.
TopLevelWindow window(uintptr_t h, DWORD pid, uint64_t area, std::u16string title = u"Game") {
    TopLevelWindow w;
    w.handle = handle(h);
    w.visible = true;
    w.ownRoot = true;
    w.processId = pid;
    w.area = area;
    w.title = std::move(title);
    return w;
}

TEST(WindowSearch, LargestVisibleRootWindowOfTheApplicationPreferringTheTitle) {
    FakeWindowSearch calls;
    calls.images = {
        {10, u"C:\\Games\\Game.exe"}, {11, u"C:\\Games\\Game.exe"}, {20, u"C:\\Other\\Tool.exe"}};
    // Processes 10 and 11 share the application's image, so windows 1, 2 and 4 are candidates,
    // with areas 500, 300 and 400; window 3 is the largest but belongs to another image.
    calls.windows = {window(1, 10, 500, u"Launcher"), window(2, 10, 300), window(3, 20, 9000),
                     window(4, 11, 400)};
    // Each of these three windows is larger than any candidate, so a result of 1 or 4 shows that
    // the hidden, child and tool windows were dropped.
    TopLevelWindow hidden = window(5, 10, 8000);
    hidden.visible = false;
    TopLevelWindow child = window(6, 10, 8000);
    child.ownRoot = false;
    TopLevelWindow tool = window(7, 10, 8000);
    tool.toolWindow = true;
    calls.windows.push_back(hidden);
    calls.windows.push_back(child);
    calls.windows.push_back(tool);

    const std::u16string app = u"c:\\games\\GAME.EXE";
    // The image path matches despite differing in case. With no title, the largest candidate is
    // window 1 (500); with the title Game, window 4 (400) beats window 2 (300).
    EXPECT_EQ(find_application_window(calls, app, u""), 1u) << "largest of all";
    EXPECT_EQ(find_application_window(calls, app, u"Game"), 4u) << "largest with the title";
    EXPECT_EQ(find_application_window(calls, app, u"game"), 1u) << "titles compare exactly";
    EXPECT_EQ(find_application_window(calls, u"C:\\Games\\Gam.exe", u""), 0u);
    EXPECT_EQ(find_application_window(calls, u"", u""), 0u);
    EXPECT_EQ(calls.lookups[10], 4) << "one image lookup per process and search";

    EXPECT_EQ(find_process_window(calls, 20), 3u);
    EXPECT_EQ(find_process_window(calls, 10), 1u);
    EXPECT_EQ(find_process_window(calls, 99), 0u);
}

TEST(WindowSearchReal, FindsTheTestsOwnWindowsByProcessAndImage) {
    TestWindow small(L"zel search small", 200, 150);
    TestWindow large(L"zel search large", 400, 300);
    TestWindow tool(L"zel search tool", 800, 600, WS_EX_TOOLWINDOW);
    ASSERT_TRUE(small.handle() && large.handle() && tool.handle());
    const DWORD self = ::GetCurrentProcessId();
    // The tool window is 800 by 600 but is dropped, leaving the 400 by 300 window as the largest.
    EXPECT_EQ(find_process_window(self), large.value());

    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::u16string image(reinterpret_cast<const char16_t*>(path), length);
    // Uppercasing the module path checks that the image comparison ignores case against the real
    // process image.
    for (auto& c : image) c = char16_t(std::towupper(wchar_t(c)));
    EXPECT_EQ(find_application_window(image, u""), large.value());
    EXPECT_EQ(find_application_window(image, u"zel search small"), small.value());

    // Long titles are read whole and still compared exactly.
    for (const size_t length : {511u, 512u, 2000u}) {
        // The nine-character prefix makes each title exactly length characters long.
        const std::wstring title = L"zel long " + std::wstring(length - 9, L'x');
        TestWindow named(title.c_str(), 100, 80);
        ASSERT_TRUE(named.handle());
        const std::u16string wanted(title.begin(), title.end());
        EXPECT_EQ(find_application_window(image, wanted), named.value()) << length;
        // The named window (100 by 80) is smaller than the large one, so a one-character-shorter
        // title, matching nothing exactly, falls back to the large window.
        EXPECT_EQ(find_application_window(image, wanted.substr(0, length - 1)), large.value())
            << length << ": a prefix is another title";
    }
}

}  // namespace
}  // namespace zel
