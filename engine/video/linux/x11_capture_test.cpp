// Capture sources against a real X server (a private Xvfb).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/engine_error.h"
#include "engine/video/capture_sources.h"
#include "tests/support/xvfb.h"

namespace zel {
namespace {

// A test client that puts solid-coloured windows on the screen.
struct Painter {
    // XOpenDisplay(nullptr) connects to the display named by DISPLAY. The destructor closes the
    // connection only if it opened.
    Painter() : d(XOpenDisplay(nullptr)) {}
    ~Painter() {
        if (d) XCloseDisplay(d);
    }
    Window window(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                  const char* title = "zel") {
        Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, rgb);
        const long pid = getpid();
        // Tags the window with this process's id, which the window-finding test later looks up
        // with getpid().
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XStoreName(d, win, title);
        XMapWindow(d, win);
        // XSync waits until the server has handled the requests, and the sleep then gives it time
        // to paint.
        XSync(d, False);
        usleep(100000);  // let the server paint the background
        return win;
    }
    void recolour(Window win, unsigned long rgb) {
        // Setting the background and clearing the window repaints all of it in the new colour,
        // which gives the capture a change to pick up.
        XSetWindowBackground(d, win, rgb);
        XClearWindow(d, win);
        XSync(d, False);
    }
    Display* d;
};

// B, G, R of one pixel of a BGRA image.
std::tuple<int, int, int> bgr(const CpuImage& image, uint32_t x, uint32_t y) {
    // Reads 4 bytes per pixel with blue first, as the BGRA textures here are laid out.
    const uint8_t* p = image.row(y) + x * 4;
    return {p[0], p[1], p[2]};
}

class X11Capture : public ::testing::Test {
  protected:
    // Every test stops early when the private Xvfb failed to start, since error() is empty on
    // success.
    void SetUp() override { ASSERT_EQ(xvfb_.error(), ""); }
    XvfbServer xvfb_;
};

TEST_F(X11Capture, DesktopPicturesRegionsAndChanges) {
    Painter painter;
    const Window red = painter.window(100, 100, 200, 100, 0xFF0000);
    const auto display = selectPrimaryDisplay();
    EXPECT_TRUE(display.info.primary);
    // The checks below rely on this Xvfb screen being 640 x 480.
    EXPECT_EQ(display.info.width, 640u);

    auto whole = create_desktop_capture(display, false, {});
    EXPECT_EQ(whole->width(), 640u);
    EXPECT_EQ(whole->height(), 480u);
    // (150,150) lies inside the red window at 100–300 × 100–200. (50,50) lies outside it, on the
    // black root.
    EXPECT_EQ(bgr(*whole->texture(), 150, 150), std::make_tuple(0, 0, 255));
    EXPECT_EQ(bgr(*whole->texture(), 50, 50), std::make_tuple(0, 0, 0));

    // The region starts at the window's corner, so both (0,0) and (63,63) fall inside the 200 x
    // 100 window.
    auto region = create_desktop_capture(display, false, {100, 100, 64, 64});
    EXPECT_EQ(region->width(), 64u);
    EXPECT_EQ(bgr(*region->texture(), 0, 0), std::make_tuple(0, 0, 255));
    EXPECT_EQ(bgr(*region->texture(), 63, 63), std::make_tuple(0, 0, 255));

    // The construction has already read a picture, and this call takes whatever is pending so
    // later calls start clean.
    region->acquireFrame(0);  // consume what the construction already saw
    EXPECT_FALSE(region->acquireFrame(50).isNew) << "an unchanged screen is not new";
    painter.recolour(red, 0x00FF00);
    // Up to 1000 ms is allowed for the repaint to arrive. The frame points at the source's own
    // texture, which is updated in place.
    const CapturedFrame changed = region->acquireFrame(1000);
    EXPECT_TRUE(changed.isNew);
    EXPECT_EQ(changed.texture, region->texture());
    EXPECT_EQ(bgr(*region->texture(), 10, 10), std::make_tuple(0, 255, 0));
}

TEST_F(X11Capture, SelectionAndRegionErrors) {
    // Display names are matched regardless of case, and the reported name is "screen".
    EXPECT_EQ(selectDisplay(u"SCREEN").info.displayName, u"screen") << "names ignore case";
    try {
        selectDisplay(u"HDMI-9");
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Requested display is no longer attached: HDMI-9");
    }
    const auto display = selectPrimaryDisplay();
    // 576 + 64 = 640 and 416 + 64 = 480, so a region flush with the bottom-right corner fits.
    // Moving it one pixel right puts it outside.
    EXPECT_NO_THROW(create_desktop_capture(display, false, {576, 416, 64, 64}));
    try {
        create_desktop_capture(display, false, {577, 416, 64, 64});
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::Unsupported);
        EXPECT_STREQ(e.what(), "Capture region is outside the selected display");
    }
}

// The pointer can be switched on and off whatever the source started with,
// and each switch makes the next picture a new one, so that the stages behind
// the source see it.
TEST_F(X11Capture, ThePointerSwitchesOnAndOffAndEachSwitchIsANewPicture) {
    const auto display = selectPrimaryDisplay();
    // A source built to draw the pointer starts with it visible, and one built without starts with
    // it hidden. Both can switch it.
    auto drawing = create_desktop_capture(display, true, {});
    EXPECT_TRUE(drawing->cursorSupported());
    EXPECT_TRUE(drawing->cursorVisible());
    auto plain = create_desktop_capture(display, false, {});
    EXPECT_TRUE(plain->cursorSupported());
    EXPECT_FALSE(plain->cursorVisible());
    plain->acquireFrame(0);  // what the construction already saw
    EXPECT_FALSE(plain->acquireFrame(0).isNew);
    // Setting the state the source already has returns true, but makes no new picture.
    EXPECT_TRUE(plain->setCursorVisible(false));
    EXPECT_FALSE(plain->acquireFrame(0).isNew) << "no switch, no new picture";
    EXPECT_TRUE(plain->setCursorVisible(true));
    EXPECT_TRUE(plain->cursorVisible());
    EXPECT_TRUE(plain->acquireFrame(0).isNew) << "switched on";
    EXPECT_FALSE(plain->acquireFrame(0).isNew);
    EXPECT_TRUE(plain->setCursorVisible(false));
    EXPECT_TRUE(plain->acquireFrame(0).isNew) << "switched off";
}

// The pointer is blended onto the picture and taken off again without a
// trace: when hidden, when it moves and when the screen under it changes.
TEST_F(X11Capture, DrawnPointerLeavesNoTrace) {
    Painter painter;
    const Window white = painter.window(0, 0, 640, 480, 0xFFFFFF);
    const auto display = selectPrimaryDisplay();
    auto plain = create_desktop_capture(display, false, {});
    auto drawing = create_desktop_capture(display, true, {});
    // Counts differing bytes over the visible width. Rows are read through row(), so each image's
    // own stride is honoured.
    auto differing = [](const CpuImage& a, const CpuImage& b) {
        size_t n = 0;
        for (uint32_t y = 0; y < a.height; ++y)
            for (uint32_t x = 0; x < a.width * 4; ++x) n += a.row(y)[x] != b.row(y)[x];
        return n;
    };
    // Both sources read the same white screen, so any difference is the drawn pointer.
    ASSERT_GT(differing(*plain->texture(), *drawing->texture()), 0u) << "the pointer is drawn";
    drawing->setCursorVisible(false);
    // Hiding the pointer restores the picture at once, without an acquireFrame call.
    EXPECT_EQ(differing(*plain->texture(), *drawing->texture()), 0u);
    drawing->setCursorVisible(true);
    const std::vector<uint8_t> drawnBefore(
        drawing->texture()->data(), drawing->texture()->data() + drawing->texture()->byteSize());

    // Moves the pointer to (500, 400), away from where it was drawn.
    XWarpPointer(painter.d, None, DefaultRootWindow(painter.d), 0, 0, 0, 0, 500, 400);
    XSync(painter.d, False);
    EXPECT_TRUE(drawing->acquireFrame(0).isNew) << "a moved pointer makes a new picture";
    EXPECT_NE(std::memcmp(drawing->texture()->data(), drawnBefore.data(), drawnBefore.size()), 0);
    drawing->setCursorVisible(false);
    // Once the pointer is hidden, neither its old nor its new position may keep any pixel of it.
    EXPECT_EQ(differing(*plain->texture(), *drawing->texture()), 0u) << "no trace at either place";

    drawing->setCursorVisible(true);
    // The screen turns blue under the visible pointer. Once both sources have picked that up,
    // hiding the pointer must not bring back any of the old white.
    painter.recolour(white, 0x0000FF);
    ASSERT_TRUE(drawing->acquireFrame(1000).isNew);
    ASSERT_TRUE(plain->acquireFrame(1000).isNew);
    // 0x0000FF reads back with blue at 255. (100,100) is away from the pointer at (500,400).
    EXPECT_EQ(bgr(*drawing->texture(), 100, 100), std::make_tuple(255, 0, 0));
    drawing->setCursorVisible(false);
    EXPECT_EQ(differing(*plain->texture(), *drawing->texture()), 0u);
}

// Reading only what changed gives the same picture as reading everything:
// small changes here and there, one over the pointer, then most of the screen
// at once.
TEST_F(X11Capture, APictureReadByItsChangesEqualsAWholeRead) {
    Painter painter;
    // A full-screen background window and two small ones, with the pointer then put inside b at
    // (410, 310).
    const Window back = painter.window(0, 0, 640, 480, 0x204060);
    const Window a = painter.window(20, 30, 50, 40, 0xFF0000);
    const Window b = painter.window(400, 300, 120, 90, 0x00FF00);
    XWarpPointer(painter.d, None, DefaultRootWindow(painter.d), 0, 0, 0, 0, 410, 310);
    XSync(painter.d, False);
    const auto display = selectPrimaryDisplay();
    // Each pass uses a fresh source, one without the drawn pointer and one with it.
    for (const bool pointer : {false, true}) {
        SCOPED_TRACE(pointer ? "with the pointer" : "without the pointer");
        auto source = create_desktop_capture(display, pointer, {});
        // same() compares the source's picture, row by row over the visible width, with a fresh
        // whole capture of the screen.
        auto same = [&] {
            auto whole = create_desktop_capture(display, pointer, {});
            const CpuImage& x = *source->texture();
            const CpuImage& y = *whole->texture();
            for (uint32_t row = 0; row < x.height; ++row) {
                if (std::memcmp(x.row(row), y.row(row), size_t(x.width) * 4) != 0) return false;
            }
            return true;
        };
        // Every pixel that differs from the picture before lies in one of
        // the rectangles the source names (none named: all count).
        auto changesNamed = [&](const std::vector<uint8_t>& before) {
            // changed holds the rectangles the last acquireFrame reported. When it is empty the
            // whole picture counts, so nothing is checked.
            const CpuImage& t = *source->texture();
            if (t.changed.empty()) return true;
            for (uint32_t y = 0; y < t.height; ++y) {
                for (uint32_t x = 0; x < t.width; ++x) {
                    if (std::memcmp(t.row(y) + x * 4, before.data() + (size_t(y) * t.width + x) * 4,
                                    4) == 0)
                        continue;
                    const bool named = std::any_of(t.changed.begin(), t.changed.end(), [&](auto r) {
                        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                    });
                    if (!named) return false;
                }
            }
            return true;
        };
        // Copies the picture tightly packed without row padding, matching how changesNamed indexes
        // it at width * 4.
        auto picture = [&] {
            const CpuImage& t = *source->texture();
            std::vector<uint8_t> copy(size_t(t.width) * t.height * 4);
            for (uint32_t y = 0; y < t.height; ++y)
                std::memcpy(copy.data() + size_t(y) * t.width * 4, t.row(y), size_t(t.width) * 4);
            return copy;
        };
        const std::pair<Window, unsigned long> changes[] = {
            {a, 0x0000FF}, {b, 0xFFFF00}, {a, 0xFFFFFF}, {back, 0x808080}};
        for (const auto& [window, colour] : changes) {
            painter.recolour(window, colour);
            // The copy is made after recolouring but before acquireFrame, so it still shows the
            // previous picture.
            auto before = picture();
            ASSERT_TRUE(source->acquireFrame(1000).isNew);
            EXPECT_TRUE(changesNamed(before)) << std::hex << colour;
            // Damage the server reports a moment later is read too.
            for (int i = 0; i < 3; ++i) {
                before = picture();
                // A 30 ms wait may bring nothing new, and only a new picture has its named changes
                // checked.
                const bool isNew = source->acquireFrame(30).isNew;
                EXPECT_TRUE(!isNew || changesNamed(before));
            }
            // After the follow-up reads, the picture built from changes must equal a whole read.
            EXPECT_TRUE(same()) << std::hex << colour;
        }
        // The pointer moved: where it was and where it is now are named.
        XWarpPointer(painter.d, None, DefaultRootWindow(painter.d), 0, 0, 0, 0, 100, 100);
        XSync(painter.d, False);
        const auto before = picture();
        // With a timeout of 0 the move may not be seen yet. The named rectangles are checked only
        // for a new picture, while same() is checked either way.
        const bool moved = source->acquireFrame(0).isNew;
        EXPECT_TRUE(!moved || changesNamed(before));
        EXPECT_TRUE(same());
    }
}

TEST_F(X11Capture, WindowSourceFindsCapturesAndNoticesChanges) {
    Painter painter;
    painter.window(0, 0, 100, 60, 0x0000FF, "small");
    const Window big = painter.window(200, 200, 160, 120, 0xFF0000, "big");
    const Window titled = painter.window(10, 300, 80, 40, 0x00FF00, "Editor");

    // big, at 160 x 120, is the largest of the three windows this process made.
    EXPECT_EQ(find_process_window(uint32_t(getpid())), big) << "largest window of the process";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The executable path from /proc/self/exe is widened byte by byte to UTF-16.
    std::u16string app(self, self + strlen(self));
    // Without a title the largest window is chosen, while an exact title picks the window with
    // that title. A path with no window gives 0.
    EXPECT_EQ(find_application_window(app, u""), big);
    EXPECT_EQ(find_application_window(app, u"Editor"), titled) << "an exact title wins";
    EXPECT_EQ(find_application_window(u"/usr/bin/none", u""), 0u);

    auto source = create_window_capture(selectPrimaryDisplay(), big, false);
    EXPECT_EQ(source->width(), 160u);
    ASSERT_TRUE(source->acquireFrame(1000).isNew);
    // (80, 60) is the centre of big, which was painted 0xFF0000.
    EXPECT_EQ(bgr(*source->texture(), 80, 60), std::make_tuple(0, 0, 255));

    // Resizing the window to 200 x 120 must make a later acquireFrame throw SourceChanged. Ten 50
    // ms tries give the source time to notice.
    XResizeWindow(painter.d, big, 200, 120);
    XSync(painter.d, False);
    usleep(100000);
    try {
        for (int i = 0; i < 10; ++i) source->acquireFrame(50);
        ADD_FAILURE() << "a resized window ends the source";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Window size changed; receiver must reconnect the stream");
    }

    auto second = create_window_capture(selectPrimaryDisplay(), titled, false);
    // Destroying the captured window must end the second source with "Captured window was closed".
    XDestroyWindow(painter.d, titled);
    XSync(painter.d, False);
    usleep(100000);
    try {
        for (int i = 0; i < 10; ++i) second->acquireFrame(50);
        ADD_FAILURE() << "a closed window ends the source";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "Captured window was closed");
    }
}

// The session falls back to the primary display when the chosen one is gone by
// the time its capture opens, so the source must say exactly that.
TEST_F(X11Capture, ADisplayGoneBeforeItsCaptureOpensIsNotFound) {
    // The display is chosen by name before the screen shrinks under it.
    const auto display = selectDisplay(u"screen");
    // Xvfb drops its only output from a screen too small for it (xrandr
    // complains about the output, but the screen changes).
    ASSERT_NE(std::system("xrandr --fb 320x240 >/dev/null 2>&1"), -1);
    // The error must be the DisplayNotFound type, with category SourceChanged. Its text must match
    // the one selectDisplay gives for a missing name.
    try {
        create_desktop_capture(display, false, {});
        ADD_FAILURE() << "the display is gone";
    } catch (const DisplayNotFound& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Requested display is no longer attached: screen");
    }
}

}  // namespace
}  // namespace zel
