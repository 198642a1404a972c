// WindowCapture's rules with fake capture-runtime calls on a real Direct3D
// 11 device, a fake clock and a fake sleeper.
#include "engine/video/win/window_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/engine_error.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_window.h"

namespace zel {
namespace {

// The only handle the fake treats as a window; any other HWND fails isWindow.
const HWND kWindow = reinterpret_cast<HWND>(uintptr_t(0x3001));

// Shared by the test and the fake. The fields up to pictures set what each call returns; the
// fields from tries onward record what the calls received and how frames were held.
struct WindowScript {
    D3DDevice* d3d = nullptr;
    bool windowAlive = true;
    HRESULT activation = S_OK;
    bool supported = true;
    HRESULT device = S_OK;
    HRESULT winrtDevice = S_OK;
    HRESULT item = S_OK;
    wgc::SizeInt32 size{200, 100};
    HRESULT pool = S_OK;
    HRESULT cursor = S_OK;  // every IsCursorCaptureEnabled change
    // Whether the call-th TryGetNextFrame (from 0) finds a frame.
    std::function<bool(int call)> frameWaiting = [](int) { return false; };
    wgc::SizeInt32 frameSize{200, 100};
    std::map<int, wgc::SizeInt32> frameSizes;  // by call, where not frameSize
    HRESULT frameTexture = S_OK;
    ComPtr<ID3D11Texture2D> picture;
    std::map<int, ComPtr<ID3D11Texture2D>> pictures;  // by call, where not picture

    // Counts TryGetNextFrame calls. The count is also the index given to frameWaiting, frameSizes
    // and pictures.
    int tries = 0;
    int releases = 0;   // frames handed back, released or replaced by a newer one
    int heldCall = -1;  // the call whose frame is held, -1 for none
    int closes = 0;
    bool dxgiDeviceGiven = false;
    HWND itemWindow = nullptr;
    wgc::SizeInt32 poolSize{};
    std::vector<bool> cursorSettings;
};

// Follows the same holding rule as the real calls: a frame that is found replaces the held one and
// counts as releasing it, while an empty poll keeps the held frame.
class FakeWindowCaptureCalls final : public WindowCaptureCalls {
  public:
    explicit FakeWindowCaptureCalls(WindowScript& s) : s_(s) {}
    bool isWindow(HWND window) override { return window == kWindow && s_.windowAlive; }
    HRESULT isSupported(bool& supported) override {
        supported = s_.supported;
        return s_.activation;
    }
    // Hands out the test's own device, so the capture copies onto a device that the test can read
    // back.
    HRESULT createDevice(D3DDevice& out) override {
        if (FAILED(s_.device)) return s_.device;
        out.device = s_.d3d->device.share();
        out.context = s_.d3d->context.share();
        return S_OK;
    }
    HRESULT createWinrtDevice(IDXGIDevice* device) override {
        s_.dxgiDeviceGiven = device != nullptr;
        return s_.winrtDevice;
    }
    HRESULT createItem(HWND window) override {
        s_.itemWindow = window;
        return s_.item;
    }
    HRESULT itemSize(wgc::SizeInt32& size) override {
        size = s_.size;
        return S_OK;
    }
    HRESULT createFramePool(wgc::SizeInt32 size) override {
        s_.poolSize = size;
        return s_.pool;
    }
    HRESULT createSession() override { return S_OK; }
    HRESULT setCursorCapture(bool enabled) override {
        s_.cursorSettings.push_back(enabled);
        return s_.cursor;
    }
    HRESULT startCapture() override { return S_OK; }
    // The index is taken before the frameWaiting check, so empty polls advance it too. With
    // frameWaiting set to call == 2, the third call is the first to find a frame.
    HRESULT tryGetNextFrame(WindowFrameInfo& frame) override {
        frame = {};
        const int call = s_.tries++;
        if (!s_.frameWaiting(call)) return S_OK;
        releaseFrame();
        s_.heldCall = call;
        const auto size = s_.frameSizes.find(call);
        frame = {true, size != s_.frameSizes.end() ? size->second : s_.frameSize};
        return S_OK;
    }
    // Gives the held call's own picture, or else the shared picture. On a scripted failure the
    // texture is left empty.
    HRESULT frameTexture(ComPtr<ID3D11Texture2D>& texture) override {
        EXPECT_GE(s_.heldCall, 0) << "no frame is held";
        const auto picture = s_.pictures.find(s_.heldCall);
        if (SUCCEEDED(s_.frameTexture))
            texture = (picture != s_.pictures.end() ? picture->second : s_.picture).share();
        return s_.frameTexture;
    }
    // Counts only when a frame was held, so a repeated release is not counted twice.
    void releaseFrame() override {
        if (s_.heldCall >= 0) ++s_.releases;
        s_.heldCall = -1;
    }
    // Counts closes; destroying a WindowCapture should give exactly one.
    void close() override { ++s_.closes; }

  private:
    WindowScript& s_;
};

class WindowCaptureTest : public ::testing::Test {
  protected:
    // The sleeper is built on the clock. Each 1 ms sleep moves the fake clock forward, which the
    // timing checks depend on.
    WindowCaptureTest() : d3d(test_d3d_device()), sleeper(clock) {
        script.d3d = &d3d;
        // The default picture, at the item's 200x100 size, that later reads of the capture texture
        // are compared against.
        script.picture = make_texture(d3d.device.get(), 200, 100, position_picture(200, 100));
    }
    std::unique_ptr<WindowCapture> open(bool cursorVisible = true) {
        return std::make_unique<WindowCapture>(std::make_unique<FakeWindowCaptureCalls>(script),
                                               kWindow, cursorVisible, clock, sleeper);
    }
    // Reduces a throw to its text and numeric code. A call that does not throw gives {"no error",
    // -1}.
    template <typename Fn>
    static std::pair<std::string, int> failure(Fn fn) {
        try {
            fn();
        } catch (const EngineError& e) {
            return {e.what(), e.code()};
        }
        return {"no error", -1};
    }

    D3DDevice d3d;
    WindowScript script;
    FakeClock clock;
    FakeSleeper sleeper;
};

// Each case breaks one construction step in a fresh script. Only the pool failure, which is a
// runtime call, reports code 1; every other case reports code 0.
TEST_F(WindowCaptureTest, ConstructionStepsFailWithTheirTexts) {
    struct Case {
        std::function<void(WindowScript&)> arrange;
        std::string text;
        int category;
    } cases[] = {
        {[](auto& s) { s.windowAlive = false; }, "Selected window is no longer available", 0},
        {[](auto& s) { s.activation = REGDB_E_CLASSNOTREG; },
         "Activate Windows Graphics Capture failed: HRESULT -2147221164", 0},
        {[](auto& s) { s.supported = false; },
         "Windows Graphics Capture is not supported on this system", 0},
        {[](auto& s) { s.device = E_OUTOFMEMORY; }, "D3D11CreateDevice failed: HRESULT -2147024882",
         0},
        {[](auto& s) { s.winrtDevice = E_NOINTERFACE; },
         "Create WinRT D3D device failed: HRESULT -2147467262", 0},
        {[](auto& s) { s.item = E_INVALIDARG; },
         "Create capture item for window failed: HRESULT -2147024809", 0},
        {[](auto& s) {
             s.size = {0, 100};
         },
         "Selected window has no capturable content", 0},
        {[](auto& s) {
             // A negative height is rejected like a zero width, before the unsigned casts.
             s.size = {200, -1};
         },
         "Selected window has no capturable content", 0},
        // The runtime's own calls report like any missing capability.
        {[](auto& s) { s.pool = E_FAIL; },
         "Direct3D11CaptureFramePool.CreateFreeThreaded failed: HRESULT -2147467259", 1},
    };
    // A fresh script for each case keeps the calls recorded by earlier cases out of later ones.
    for (const auto& c : cases) {
        WindowScript s;
        s.d3d = &d3d;
        c.arrange(s);
        EXPECT_EQ(failure([&] {
                      WindowCapture(std::make_unique<FakeWindowCaptureCalls>(s), kWindow, true,
                                    clock, sleeper);
                  }),
                  std::make_pair(c.text, c.category));
    }
}

TEST_F(WindowCaptureTest, OpensAtTheItemsSizeAndCopiesEachNewFrame) {
    const auto capture = open();
    EXPECT_EQ(capture->width(), 200u);
    EXPECT_EQ(capture->height(), 100u);
    EXPECT_TRUE(script.dxgiDeviceGiven);
    EXPECT_EQ(script.itemWindow, kWindow);
    EXPECT_EQ(script.poolSize.Width, 200);
    EXPECT_EQ(script.poolSize.Height, 100);
    EXPECT_EQ(capture->device(), d3d.device.get());
    D3D11_TEXTURE2D_DESC desc{};
    capture->texture()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(desc.BindFlags, 0u);

    // Calls 0 and 1 are empty, and each is followed by a 1 ms sleep. Call 2 finds the frame, and
    // call 3, the round's second look, finds none. That gives 4 tries, two sleeps, and one release
    // after the copy.
    script.frameWaiting = [](int call) { return call == 2; };
    const CapturedFrame frame = capture->acquireFrame(100);
    EXPECT_TRUE(frame.isNew);
    EXPECT_EQ(frame.texture, capture->texture());
    EXPECT_EQ(frame.timestampUs, clock.nowUs());
    EXPECT_EQ(script.tries, 4) << "one more look for a newer frame";
    EXPECT_EQ(sleeper.sleeps, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(script.releases, 1);
    EXPECT_EQ(script.heldCall, -1);
    // The capture texture now holds the frame's picture, read back from the device.
    EXPECT_EQ(read_texture(d3d, frame.texture), position_picture(200, 100));
}

TEST_F(WindowCaptureTest, OfTwoQueuedFramesTheNewestIsTakenAndItsSizeCounts) {
    const auto older =
        make_texture(d3d.device.get(), 200, 100, std::vector<uint32_t>(200 * 100, 0xFF102030));
    struct Case {
        const char* what;
        std::map<int, wgc::SizeInt32> sizes;
        bool ends;
    } cases[] = {
        {"same sizes", {}, false},
        {"only the older frame had another size", {{0, {201, 100}}}, false},
        {"the newest has another size", {{1, {200, 99}}}, true},
    };
    for (const auto& c : cases) {
        // The counters are reset for each case because the script is shared across the loop.
        script.tries = 0;
        script.releases = 0;
        // Calls 0 and 1 both find frames, so a single takeNewestFrame round sees both. Call 0 has
        // a different picture, which shows that the newest frame is the one copied.
        script.frameWaiting = [](int call) { return call < 2; };
        script.pictures.clear();
        script.pictures.emplace(0, older.share());
        script.frameSizes = c.sizes;
        const auto capture = open();
        if (c.ends) {
            EXPECT_EQ(failure([&] { capture->acquireFrame(0); }).first,
                      "Window size changed; receiver must reconnect the stream")
                << c.what;
        } else {
            const CapturedFrame frame = capture->acquireFrame(0);
            EXPECT_TRUE(frame.isNew) << c.what;
            EXPECT_EQ(read_texture(d3d, frame.texture), position_picture(200, 100)) << c.what;
        }
        // A round makes at most two polls. The first release is call 0's frame being replaced by
        // call 1's; the second is the frame handed back after the copy or after the size mismatch.
        EXPECT_EQ(script.tries, 2) << c.what;
        EXPECT_EQ(script.releases, 2) << c.what << ": both frames went back to the pool";
        EXPECT_EQ(script.heldCall, -1) << c.what;
    }
}

TEST_F(WindowCaptureTest, WithoutAFrameZeroReturnsAtOnceAndAHundredRetriesEveryMillisecond) {
    const auto capture = open();
    const uint64_t start = clock.ns;
    // A zero timeout gives one look and no sleep.
    const CapturedFrame now = capture->acquireFrame(0);
    EXPECT_FALSE(now.isNew);
    EXPECT_EQ(now.texture, capture->texture());
    EXPECT_EQ(script.tries, 1);
    EXPECT_TRUE(sleeper.sleeps.empty());

    const CapturedFrame later = capture->acquireFrame(100);
    EXPECT_FALSE(later.isNew);
    // 100 empty looks, each followed by a 1 ms sleep, bring the elapsed time to 100 ms. The 101st
    // look comes before the timeout check ends the loop.
    EXPECT_EQ(script.tries, 1 + 101) << "a last look when the time is up";
    EXPECT_EQ(sleeper.sleeps, std::vector<uint32_t>(100, 1));
    EXPECT_EQ(clock.ns - start, 100'000'000u);
    EXPECT_EQ(later.timestampUs, clock.nowUs());
    // No frame was ever held, so nothing was released.
    EXPECT_EQ(script.releases, 0);
}

TEST_F(WindowCaptureTest, AClosedOrResizedWindowEndsTheStream) {
    const auto capture = open();
    // Every poll finds a frame, one pixel wider than the item's 200.
    script.frameWaiting = [](int) { return true; };
    script.frameSize = {201, 100};
    EXPECT_EQ(
        failure([&] { capture->acquireFrame(0); }),
        std::make_pair(std::string("Window size changed; receiver must reconnect the stream"), 0));
    EXPECT_EQ(script.heldCall, -1) << "the frames go back to the pool";

    script.frameSize = {200, 100};
    // The size is right again but texture access fails. The throw carries code 0, and the frame
    // still goes back to the pool.
    script.frameTexture = E_NOINTERFACE;
    EXPECT_EQ(failure([&] { capture->acquireFrame(0); }),
              std::make_pair(
                  std::string("Access captured window texture failed: HRESULT -2147467262"), 0));
    EXPECT_EQ(script.heldCall, -1);

    // The try count is recorded so the closed-window check can be shown to come before any poll.
    const int tries = script.tries;
    script.windowAlive = false;
    EXPECT_EQ(failure([&] { capture->acquireFrame(100); }),
              std::make_pair(std::string("Captured window was closed"), 0));
    EXPECT_EQ(script.tries, tries) << "no frame is asked for";
}

// cursorSettings records false from the constructor, true from the first switch, and false from
// the refused switch.
TEST_F(WindowCaptureTest, PointerSwitchFollowsTheSession) {
    {
        const auto capture = open(false);
        EXPECT_FALSE(capture->cursorVisible());
        EXPECT_TRUE(capture->cursorSupported());
        EXPECT_TRUE(capture->setCursorVisible(true));
        EXPECT_TRUE(capture->cursorVisible());
        script.cursor = E_NOINTERFACE;  // a session without its second interface
        EXPECT_FALSE(capture->setCursorVisible(false));
        // The refused change keeps the previous value, true.
        EXPECT_TRUE(capture->cursorVisible());
        EXPECT_EQ(script.cursorSettings, (std::vector<bool>{false, true, false}));
    }
    EXPECT_EQ(script.closes, 1) << "session and pool closed with the source";

    // Where the pointer cannot be switched off, it is in the picture.
    const auto capture = open(false);
    // The cursor call still fails from the block above, so the constructor falls back to visible
    // despite open(false).
    EXPECT_TRUE(capture->cursorVisible());
}

// Under Wine the capture runtime cannot be activated; on Windows the window
// opens at its size.
TEST(WindowCaptureReal, AWindowOpensOrStopsAtTheCaptureRuntime) {
    // A real window goes through the real calls, with no fakes involved.
    TestWindow window(L"zel window capture", 320, 240);
    ASSERT_TRUE(window.handle());
    try {
        // A default selection; window.value() is the handle as the 64-bit value that
        // create_window_capture takes.
        const auto capture = create_window_capture({}, window.value(), true);
        EXPECT_FALSE(running_under_wine());
        EXPECT_GT(capture->width(), 0u);
    } catch (const EngineError& e) {
        // A throw is expected only under Wine, and only at the activation step.
        ASSERT_TRUE(running_under_wine()) << e.what();
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Activate Windows Graphics Capture failed: HRESULT -2147221164");
    }
    // The handle is kept as a number so it can still be passed after the window is destroyed.
    const uint64_t gone = window.value();
    ::DestroyWindow(window.handle());
    try {
        // A destroyed handle fails the first check in the constructor, before any runtime
        // activation, so the same text is expected on Windows and under Wine.
        create_window_capture({}, gone, true);
        ADD_FAILURE() << "a destroyed window opened";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "Selected window is no longer available");
    }
}

}  // namespace
}  // namespace zel
