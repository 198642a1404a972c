// DesktopCapture's rules with fake duplication calls on a real Direct3D 11
// device (Wine's under Wine): the copies and the textures are real, the
// desktop images come from the test.
#include "engine/video/win/desktop_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "base/engine_error.h"
#include "base/net.h"
#include "engine/core/stream_client.h"
#include "engine/video/win/dxgi_displays.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_session.h"
#include "tests/support/loopback_receiver.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

// Made-up handles that the fake only compares with each other; none reaches a real Windows call.
const HMONITOR kMonitor = reinterpret_cast<HMONITOR>(uintptr_t(0x1001));
const HMONITOR kOtherMonitor = reinterpret_cast<HMONITOR>(uintptr_t(0x1002));
const HCURSOR kCursor = reinterpret_cast<HCURSOR>(uintptr_t(0x2001));

// What the fake duplication answers and what was asked of it.
struct DuplicationScript {
    // The fixture's real device; createDevice hands it out, so the capture's texture and copies
    // live on it and read_texture can check them.
    D3DDevice* d3d = nullptr;
    HRESULT createDeviceResult = S_OK;
    HRESULT outputDescResult = S_OK;
    HRESULT duplicateResult = S_OK;
    // Each duplication takes the front of duplicateResults while any remain, then duplicateResult
    // for good.
    std::deque<HRESULT> duplicateResults;  // the coming duplications' first, then duplicateResult
    // A second display, right of a 1920-pixel primary one.
    RECT desktop{1920, 0, 1920 + 320, 200};
    // monitor is what the output reports and primary what primaryMonitor answers; they match by
    // default, so a capture opened as primary passes the check until a test moves primary.
    HMONITOR monitor = kMonitor;
    HMONITOR primary = kMonitor;
    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
    // The video processor offered for turning a rotated image; none (the
    // CPU turns it) unless a test gives one.
    std::function<std::unique_ptr<VideoProcessorCalls>(ID3D11Device*, ID3D11Texture2D*)> processor;
    // Results of the coming acquireNextFrame calls; S_OK once they run out.
    std::deque<HRESULT> acquireResults;
    // False hands out a PlainUnknown that cannot be queried as a texture, which drives the
    // "Desktop texture" failure.
    bool imageIsTexture = true;
    ComPtr<ID3D11Texture2D> image;  // the desktop picture
    std::function<void()> beforeAcquire;
    bool cursorInfoOk = true;
    // By default the pointer shows at (100, 50) of the second display, with kCursor as its handle.
    CURSORINFO cursor{sizeof(CURSORINFO), CURSOR_SHOWING, kCursor, {1920 + 100, 50}};
    bool hotspotOk = true;
    POINT hotspot{0, 0};

    // Counters and logs for the checks: duplicateOutput calls, acquires, releases, each acquire's
    // timeout and each drawn pointer position.
    int duplications = 0;
    int acquires = 0;
    int releases = 0;
    std::vector<UINT> timeouts;
    std::vector<POINT> draws;
};

// Holds the script by reference, so a test may change the answers after the capture is open and
// they apply from the next call on.
class FakeDuplicationCalls final : public DesktopDuplicationCalls {
  public:
    explicit FakeDuplicationCalls(DuplicationScript& s) : s_(s) {}
    HRESULT createDevice(D3DDevice& out) override {
        if (FAILED(s_.createDeviceResult)) return s_.createDeviceResult;
        out.device = s_.d3d->device.share();
        out.context = s_.d3d->context.share();
        return S_OK;
    }
    HRESULT outputDesc(DXGI_OUTPUT_DESC& desc) override {
        desc = {};
        desc.DesktopCoordinates = s_.desktop;
        desc.AttachedToDesktop = TRUE;
        desc.Monitor = s_.monitor;
        desc.Rotation = s_.rotation;
        return s_.outputDescResult;
    }
    HRESULT duplicateOutput(ID3D11Device* device) override {
        // Duplication must be made for the device that createDevice handed out.
        EXPECT_EQ(device, s_.d3d->device.get());
        ++s_.duplications;
        if (!s_.duplicateResults.empty()) {
            const HRESULT hr = s_.duplicateResults.front();
            s_.duplicateResults.pop_front();
            return hr;
        }
        return s_.duplicateResult;
    }
    HRESULT acquireNextFrame(UINT timeoutMs, ComPtr<IUnknown>& image) override {
        ++s_.acquires;
        s_.timeouts.push_back(timeoutMs);
        if (s_.beforeAcquire) s_.beforeAcquire();
        HRESULT hr = S_OK;
        if (!s_.acquireResults.empty()) {
            hr = s_.acquireResults.front();
            s_.acquireResults.pop_front();
        }
        // A failed acquire hands out no image, so acquireFrame has nothing to query or release.
        if (FAILED(hr)) return hr;
        if (s_.imageIsTexture) {
            s_.image.query(image);
        } else {
            image = ComPtr<IUnknown>(new PlainUnknown);
        }
        return S_OK;
    }
    // Counting releases lets tests check that every acquired frame, and only those, is released.
    void releaseFrame() override { ++s_.releases; }
    HMONITOR primaryMonitor() override { return s_.primary; }
    bool cursorInfo(CURSORINFO& info) override {
        info = s_.cursor;
        return s_.cursorInfoOk;
    }
    bool cursorHotspot(HCURSOR cursor, POINT& hotspot) override {
        EXPECT_EQ(cursor, kCursor);
        hotspot = s_.hotspot;
        return s_.hotspotOk;
    }
    void drawCursor(ID3D11Texture2D*, int x, int y, HCURSOR cursor) override {
        EXPECT_EQ(cursor, kCursor);
        s_.draws.push_back({x, y});
    }
    std::unique_ptr<VideoProcessorCalls> videoProcessor(ID3D11Device* device,
                                                        ID3D11Texture2D* source) override {
        return s_.processor ? s_.processor(device, source) : nullptr;
    }

  private:
    DuplicationScript& s_;
};

class DesktopCaptureTest : public ::testing::Test {
  protected:
    // The image is 320 x 200 like the default desktop rectangle, and each pixel carries its own
    // position, so copies can be checked pixel by pixel.
    DesktopCaptureTest() : d3d(test_d3d_device()) {
        script.d3d = &d3d;
        script.image = make_texture(d3d.device.get(), 320, 200, position_picture(320, 200));
    }
    std::unique_ptr<DesktopCapture> open(bool cursorCapable = false, CaptureRegion region = {},
                                         bool wasPrimary = false) {
        // Defaults: no pointer drawing, the whole display, not the primary one.
        return std::make_unique<DesktopCapture>(std::make_unique<FakeDuplicationCalls>(script),
                                                wasPrimary, cursorCapable, region, clock);
    }
    // The message and category of what fn throws.
    template <typename Fn>
    static std::pair<std::string, int> failure(Fn fn) {
        try {
            fn();
        } catch (const EngineError& e) {
            return {e.what(), e.code()};
        }
        // A pair that no expectation uses, so a missing throw fails the comparison.
        return {"no error", -1};
    }

    D3DDevice d3d;
    DuplicationScript script;
    FakeClock clock;
};

TEST_F(DesktopCaptureTest, CopiesTheDisplayOrTheRegionsBox) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        CaptureRegion region;
        uint32_t width, height, left, top;
    } cases[] = {
        {{}, 320, 200, 0, 0},
        {{16, 8, 64, 32}, 64, 32, 16, 8},
        {{256, 168, 64, 32}, 64, 32, 256, 168},  // up to the bottom-right corner
        {{100, 50, 0, 32}, 320, 200, 0, 0},      // a zero width means the whole display
    };
    for (const auto& c : cases) {
        const auto capture = open(false, c.region);
        ASSERT_EQ(capture->width(), c.width);
        ASSERT_EQ(capture->height(), c.height);
        // The clock moves on before acquiring, so the timestamp is shown to be read at the
        // acquire, not at opening.
        clock.advanceMs(7);
        const CapturedFrame frame = capture->acquireFrame(0);
        EXPECT_TRUE(frame.isNew);
        EXPECT_EQ(frame.texture, capture->texture());
        EXPECT_EQ(frame.timestampUs, clock.nowUs());
        const auto pixels = read_texture(d3d, frame.texture);
        ASSERT_EQ(pixels.size(), size_t(c.width) * c.height);
        // Region corners are checked through the first and last pixel: {16, 8, 64, 32} must start
        // at position (16, 8) and end at (79, 39).
        EXPECT_EQ(pixels.front(), position_pixel(c.left, c.top)) << c.region.x;
        EXPECT_EQ(pixels.back(), position_pixel(c.left + c.width - 1, c.top + c.height - 1));
    }
    // Each is one pixel past the 320 x 200 display: 257 + 64 = 321, 169 + 32 = 201, and the huge
    // x, whose 32-bit sum with 64 would wrap round to a small number.
    for (const CaptureRegion outside :
         {CaptureRegion{257, 168, 64, 32}, CaptureRegion{256, 169, 64, 32},
          CaptureRegion{0xFFFFFFF0u, 0, 64, 32}}) {
        EXPECT_EQ(failure([&] { open(false, outside); }),
                  std::make_pair(std::string("Capture region is outside the selected display"), 4))
            << outside.x << "," << outside.y;
    }
}

// The image of a rotated display as duplication hands it over: the desktop
// (whose pixels name their position as the user sees them) before its turn.
std::vector<uint32_t> unrotated_picture(DesktopRotation rotation, uint32_t desktopWidth,
                                        uint32_t desktopHeight) {
    // Each desktop pixel (x, y) is written where unrotated_box puts its 1 x 1 box; for a quarter
    // turn the image rows are desktopHeight wide, 320 for a 200 x 320 desktop.
    const bool turned =
        rotation == DesktopRotation::Clockwise90 || rotation == DesktopRotation::Clockwise270;
    const uint32_t width = turned ? desktopHeight : desktopWidth;
    std::vector<uint32_t> image(size_t(desktopWidth) * desktopHeight);
    for (uint32_t y = 0; y < desktopHeight; ++y) {
        for (uint32_t x = 0; x < desktopWidth; ++x) {
            const PixelBox at = unrotated_box(rotation, desktopWidth, desktopHeight, x, y, 1, 1);
            image[size_t(at.top) * width + at.left] = position_pixel(x, y);
        }
    }
    return image;
}

// A portrait (or upside-down) display: duplication gives the image as the
// panel is scanned out; the capture holds the desktop as the user sees it,
// region and pointer in the desktop's coordinates.
TEST_F(DesktopCaptureTest, ARotatedDisplayIsCapturedAsTheUserSeesIt) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        DXGI_MODE_ROTATION dxgi;
        DesktopRotation rotation;
    } rotations[] = {{DXGI_MODE_ROTATION_ROTATE90, DesktopRotation::Clockwise90},
                     {DXGI_MODE_ROTATION_ROTATE180, DesktopRotation::Clockwise180},
                     {DXGI_MODE_ROTATION_ROTATE270, DesktopRotation::Clockwise270}};
    script.cursor.ptScreenPos = {1920 + 40, 20};
    for (const auto& r : rotations) {
        // A quarter turn swaps width and height between the desktop and the scanned-out image; a
        // half turn keeps them.
        const bool turned = r.rotation != DesktopRotation::Clockwise180;
        // A 200 x 320 desktop (200 x 320 or 320 x 200 as scanned out).
        script.desktop = turned ? RECT{1920, 0, 1920 + 200, 320} : RECT{1920, 0, 1920 + 320, 200};
        const uint32_t dw = turned ? 200 : 320, dh = turned ? 320 : 200;
        script.rotation = r.dxgi;
        script.image = make_texture(d3d.device.get(), turned ? dh : dw, turned ? dw : dh,
                                    unrotated_picture(r.rotation, dw, dh));
        // Each rotation is captured whole and with a region, each time with a new capture and so a
        // new rotator.
        for (const CaptureRegion region : {CaptureRegion{}, CaptureRegion{16, 8, 64, 32}}) {
            const bool whole = region.width == 0;
            script.draws.clear();
            const auto capture = open(true, region);
            const uint32_t w = whole ? dw : region.width, h = whole ? dh : region.height;
            ASSERT_EQ(capture->width(), w);
            ASSERT_EQ(capture->height(), h);
            const CapturedFrame frame = capture->acquireFrame(0);
            ASSERT_TRUE(frame.isNew);
            std::vector<uint32_t> want;
            // The expected picture is the region's pixels in desktop order, row by row.
            for (uint32_t y = region.y; y < region.y + h; ++y)
                for (uint32_t x = region.x; x < region.x + w; ++x)
                    want.push_back(position_pixel(x, y));
            EXPECT_EQ(read_texture(d3d, frame.texture), want) << int(r.rotation) << " " << whole;
            // The pointer at (40, 20) of the desktop.
            ASSERT_EQ(script.draws.size(), 1u);
            // The pointer at (40, 20) of the desktop lands at (24, 12) of the region {16, 8, 64,
            // 32}.
            EXPECT_EQ(script.draws[0].x, 40 - LONG(region.x));
            EXPECT_EQ(script.draws[0].y, 20 - LONG(region.y));
        }
    }
}

// The video processor that turns the image where the device has one: the
// box of the unrotated image is its source and its output becomes the
// capture's picture.
class FakeRotationProcessor final : public VideoProcessorCalls {
  public:
    // What the capture asked of the processor: the source box, the rotation, the input size and
    // how many passes ran.
    struct Record {
        RECT source{};
        D3D11_VIDEO_PROCESSOR_ROTATION rotation = D3D11_VIDEO_PROCESSOR_ROTATION_IDENTITY;
        UINT inputWidth = 0, inputHeight = 0;
        int blts = 0;
    };
    FakeRotationProcessor(D3DDevice& d3d, ID3D11Texture2D* source, Record& record)
        : d3d_(d3d), source_(source), record_(record) {}
    // The source is the texture the capture made for the processor's input, so its size is the
    // scanned-out image's.
    void sourceSize(UINT& width, UINT& height) override {
        D3D11_TEXTURE2D_DESC desc{};
        source_->GetDesc(&desc);
        width = desc.Width;
        height = desc.Height;
    }
    HRESULT queryVideoDevice() override { return S_OK; }
    HRESULT queryVideoContext() override { return S_OK; }
    HRESULT createEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) override {
        record_.inputWidth = desc.InputWidth;
        record_.inputHeight = desc.InputHeight;
        return S_OK;
    }
    HRESULT createProcessor(UINT) override { return S_OK; }
    HRESULT createOutputTexture(const D3D11_TEXTURE2D_DESC& desc) override {
        width_ = desc.Width;
        height_ = desc.Height;
        return d3d_.device->CreateTexture2D(&desc, nullptr, output_.put());
    }
    HRESULT createInputView(const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC&) override { return S_OK; }
    HRESULT createOutputView(const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC&) override {
        return S_OK;
    }
    bool setColorSpaces(DXGI_COLOR_SPACE_TYPE, DXGI_COLOR_SPACE_TYPE) override { return true; }
    void setOutputTargetRect(const RECT&) override {}
    bool canRotate() override { return true; }
    void setStreamSourceRect(const RECT& rect) override { record_.source = rect; }
    void setStreamRotation(D3D11_VIDEO_PROCESSOR_ROTATION rotation) override {
        record_.rotation = rotation;
    }
    // Paints the output with what the pass would give: here a marker.
    HRESULT blt() override {
        ++record_.blts;
        // One colour over the whole output, so the test can see that the capture texture was
        // filled from the processor's output and not by the CPU path.
        const std::vector<uint32_t> marker(size_t(width_) * height_, 0xFF123456);
        d3d_.context->UpdateSubresource(output_.get(), 0, nullptr, marker.data(), width_ * 4, 0);
        return S_OK;
    }
    ID3D11Texture2D* outputTexture() override { return output_.get(); }

  private:
    D3DDevice& d3d_;
    ID3D11Texture2D* source_;
    Record& record_;
    ComPtr<ID3D11Texture2D> output_;
    UINT width_ = 0, height_ = 0;
};

// A 200 x 320 desktop turned 270 whose image is 320 x 200; a processor is offered, so the CPU path
// is not taken.
TEST_F(DesktopCaptureTest, WhereTheVideoProcessorCanTurnTheImageItDoes) {
    ASSERT_TRUE(d3d.device);
    script.desktop = {1920, 0, 1920 + 200, 320};
    script.rotation = DXGI_MODE_ROTATION_ROTATE270;
    script.cursor.ptScreenPos = {1920 + 40, 20};
    script.image = make_texture(d3d.device.get(), 320, 200,
                                unrotated_picture(DesktopRotation::Clockwise270, 200, 320));
    FakeRotationProcessor::Record record;
    script.processor = [&](ID3D11Device* device, ID3D11Texture2D* source) {
        EXPECT_EQ(device, d3d.device.get());
        return std::make_unique<FakeRotationProcessor>(d3d, source, record);
    };
    const auto capture = open(true, {16, 8, 64, 32});
    const CapturedFrame frame = capture->acquireFrame(0);
    EXPECT_TRUE(frame.isNew);
    EXPECT_EQ(record.blts, 1);
    // The processor's input is the whole unrotated copy of the image, not just the box.
    EXPECT_EQ(record.inputWidth, 320u) << "the image as scanned out";
    EXPECT_EQ(record.inputHeight, 200u);
    EXPECT_EQ(record.rotation, D3D11_VIDEO_PROCESSOR_ROTATION_270);
    // Desktop x 16..80, y 8..40 of 200 x 320 is x 280..312, y 16..80 of the image.
    EXPECT_EQ(record.source.left, 280);
    EXPECT_EQ(record.source.top, 16);
    EXPECT_EQ(record.source.right, 312);
    EXPECT_EQ(record.source.bottom, 80);
    // Every pixel of the 64 x 32 capture holds the marker: the processor's output was copied into
    // it whole.
    EXPECT_EQ(read_texture(d3d, frame.texture), std::vector<uint32_t>(64 * 32, 0xFF123456));
    EXPECT_EQ(script.draws.size(), 1u) << "the pointer on the turned picture";
}

TEST_F(DesktopCaptureTest, LostAccessAtTheSameSizeRepeatsThePictureOnceAndGoesOn) {
    const auto capture = open();
    // Traced call by call: frame 1 is new; frame 2 loses access, and the retry, due at once,
    // duplicates again but returns not new; frame 3 is new; frame 4 times out after 16 ms and is
    // not new; frame 5 is new. The lost and timed-out acquires hand out no frame, so releases are
    // 3.
    script.acquireResults = {S_OK, DXGI_ERROR_ACCESS_LOST, S_OK, DXGI_ERROR_WAIT_TIMEOUT, S_OK};
    std::vector<bool> isNew;
    for (int i = 0; i < 5; ++i) {
        const CapturedFrame f = capture->acquireFrame(i == 3 ? 16 : 0);
        EXPECT_EQ(f.texture, capture->texture());
        isNew.push_back(f.isNew);
    }
    EXPECT_EQ(isNew, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(script.duplications, 2) << "duplicated again after the lost access";
    EXPECT_EQ(script.releases, 3) << "only acquired frames are released";
    // The timeout is passed through as given, including on the call that found access lost.
    EXPECT_EQ(script.timeouts, (std::vector<UINT>{0, 0, 0, 16, 0}));
}

// A UAC prompt, Ctrl+Alt+Del or the lock screen: duplication is lost and
// cannot be made again (E_ACCESSDENIED) until Windows leaves its secure
// desktop. The receiver keeps the last picture meanwhile.
TEST_F(DesktopCaptureTest, TheSecureDesktopKeepsThePictureUntilDuplicationComesBack) {
    const auto capture = open();
    // Trace: access is lost on the first 20 ms turn and the first retry fails at once. A turn is
    // one fifth of kDuplicationRetryUs, so the other 100 answers are used at turns 6, 11, ... 501;
    // the success at turn 501 still returns not new, and turn 502 is new. That gives 1 + 101
    // duplications and 501 repeated pictures.
    script.acquireResults = {S_OK, DXGI_ERROR_ACCESS_LOST};
    // Ten seconds of the secure desktop, with other passing failures.
    for (int i = 0; i < 97; ++i) script.duplicateResults.push_back(E_ACCESSDENIED);
    script.duplicateResults.push_back(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    script.duplicateResults.push_back(DXGI_ERROR_SESSION_DISCONNECTED);
    script.duplicateResults.push_back(DXGI_ERROR_ACCESS_LOST);
    script.duplicateResults.push_back(S_OK);
    int turns = 0;
    int repeated = 0;
    bool isNew = true;
    EXPECT_TRUE(capture->acquireFrame(0).isNew);
    while (turns < 2000) {
        clock.advanceMs(20);
        ++turns;
        const CapturedFrame f = capture->acquireFrame(0);
        EXPECT_EQ(f.texture, capture->texture());
        isNew = f.isNew;
        if (isNew) break;
        ++repeated;
    }
    EXPECT_TRUE(isNew) << "pictures come again";
    EXPECT_EQ(script.duplications, 1 + 101) << "tried at once, then every 100 ms";
    EXPECT_EQ(repeated, 1 + 100 * 5) << "ten seconds of 20 ms turns, and the turn it came back";
    EXPECT_TRUE(capture->acquireFrame(0).isNew);
}

TEST_F(DesktopCaptureTest, DuplicationThatStaysLostEndsTheStream) {
    struct Case {
        const char* what;
        HRESULT duplication;
        uint64_t endsAfterUs;
        std::string text;
    } cases[] = {
        {"secure desktop for good", E_ACCESSDENIED, kDuplicationLostLimitUs,
         "Recreate desktop duplication failed: HRESULT -2147024891"},
        {"a failure that does not pass", E_INVALIDARG, 0,
         "Recreate desktop duplication failed: HRESULT -2147024809"},
    };
    // The clock moves 10 ms after each call. Denied for good, retries come every 100 ms from the
    // loss, and the one at exactly 60 s is the first where now - lostSinceUs_ reaches the limit.
    // E_INVALIDARG does not pass and ends the stream at the first retry, made in the call that
    // found the loss.
    for (const auto& c : cases) {
        const auto capture = open();
        script.acquireResults = {DXGI_ERROR_ACCESS_LOST};
        script.duplicateResult = c.duplication;
        const uint64_t lost = clock.nowUs();
        const auto failed = failure([&] {
            for (int i = 0; i < 10'000; ++i) {
                capture->acquireFrame(0);
                clock.advanceMs(10);
            }
        });
        EXPECT_EQ(failed, std::make_pair(c.text, 0)) << c.what;
        EXPECT_GE(clock.nowUs() - lost, c.endsAfterUs) << c.what;
        EXPECT_LE(clock.nowUs() - lost, c.endsAfterUs + kDuplicationRetryUs) << c.what;
        // Back to the default so the next case's capture can open; the script outlives each
        // capture.
        script.duplicateResult = S_OK;
    }
}

// The size check comes before the duplication in restartDuplication, so a changed size throws
// without duplicating again and the count stays at the opening's one.
TEST_F(DesktopCaptureTest, AnotherSizeAfterLostAccessEndsTheStream) {
    const auto capture = open(false, {16, 8, 64, 32});
    script.acquireResults = {DXGI_ERROR_ACCESS_LOST};
    script.desktop = {1920, 0, 1920 + 1024, 768};  // the region would still fit
    EXPECT_EQ(
        failure([&] { capture->acquireFrame(0); }),
        std::make_pair(
            std::string("Display resolution changed; receiver must renegotiate the stream"), 0));
    EXPECT_EQ(script.duplications, 1);
}

TEST_F(DesktopCaptureTest, FailedStepsNameTheirStepAndCategory) {
    // arrange runs before the capture opens; a case with afterOpen fails in
    // acquireFrame, after afterOpen ran.
    using Change = std::function<void(DuplicationScript&)>;
    struct Case {
        const char* what;
        Change arrange;
        Change afterOpen;
        std::string text;
    } cases[] = {
        {"device", [](auto& s) { s.createDeviceResult = DXGI_ERROR_UNSUPPORTED; }, nullptr,
         "D3D11CreateDevice failed: HRESULT -2005270524"},
        {"description", [](auto& s) { s.outputDescResult = E_INVALIDARG; }, nullptr,
         "Get display description failed: HRESULT -2147024809"},
        {"duplication", [](auto& s) { s.duplicateResult = E_NOTIMPL; }, nullptr,
         "Recreate desktop duplication failed: HRESULT -2147467263"},
        {"restart", [](auto&) {},
         [](auto& s) {
             s.acquireResults = {DXGI_ERROR_ACCESS_LOST};
             s.duplicateResult = DXGI_ERROR_UNSUPPORTED;
         },
         "Recreate desktop duplication failed: HRESULT -2005270524"},
        {"acquire", [](auto&) {}, [](auto& s) { s.acquireResults = {E_INVALIDARG}; },
         "AcquireNextFrame failed: HRESULT -2147024809"},
        {"not a texture", [](auto&) {}, [](auto& s) { s.imageIsTexture = false; },
         "Desktop texture failed: HRESULT -2147467262"},
        {"primary moved", [](auto&) {}, [](auto& s) { s.primary = kOtherMonitor; },
         "Primary display changed; receiver must reconnect the stream"},
    };
    for (const auto& c : cases) {
        // Each case gets its own script, so one case's answers cannot reach another; only the
        // image is shared from the fixture.
        DuplicationScript s;
        s.d3d = &d3d;
        s.image = script.image.share();
        c.arrange(s);
        const auto result = failure([&] {
            // Opened as primary, so only "primary moved", which points primaryMonitor elsewhere,
            // fails that check.
            DesktopCapture capture(std::make_unique<FakeDuplicationCalls>(s), true, false, {},
                                   clock);
            // Cases whose afterOpen is null fail in the constructor, so it is never called for
            // them; the others fail in acquireFrame.
            c.afterOpen(s);
            capture.acquireFrame(0);
        });
        EXPECT_EQ(result, std::make_pair(c.text, 0)) << c.what;
        // Even when the image is not a texture, the frame it came with is released before the
        // throw.
        if (c.text.rfind("Desktop texture", 0) == 0) {
            EXPECT_EQ(s.releases, 1) << "released anyway";
        }
    }
}

// Opened as not primary, a moved primary display goes unnoticed and pictures keep coming.
TEST_F(DesktopCaptureTest, OnlyThePrimaryDisplaysCaptureWatchesThePrimary) {
    const auto capture = open(false, {}, false);
    script.primary = kOtherMonitor;
    EXPECT_TRUE(capture->acquireFrame(0).isNew);
}

TEST_F(DesktopCaptureTest, PointerIsDrawnAtItsHotspotRelativeToTheCapturedArea) {
    struct Case {
        const char* what;
        CaptureRegion region;
        POINT screen;
        POINT hotspot;
        std::vector<POINT> draws;
    } cases[] = {
        {"whole display", {}, {1920 + 100, 50}, {0, 0}, {{100, 50}}},
        {"region and hotspot", {16, 8, 128, 64}, {1920 + 100, 50}, {2, 3}, {{82, 39}}},
        {"left of and above the region: clipped",
         {16, 8, 64, 32},
         {1920 + 10, 5},
         {0, 0},
         {{-6, -3}}},
        {"last column", {16, 8, 64, 32}, {1920 + 16 + 63, 8}, {0, 0}, {{63, 0}}},
        {"right edge", {16, 8, 64, 32}, {1920 + 16 + 64, 8}, {0, 0}, {}},
        {"bottom edge", {16, 8, 64, 32}, {1920 + 16, 8 + 32}, {0, 0}, {}},
        {"on the primary display left of it", {}, {500, 50}, {0, 0}, {{-1420, 50}}},
        {"a region without a height is not in use",
         {16, 8, 64, 0},
         {1920 + 100, 50},
         {0, 0},
         {{100, 50}}},
    };
    // Traces: region and hotspot give 2020 - 1920 - 16 - 2 = 82 and 50 - 8 - 3 = 39; left of the
    // region gives 1930 - 1920 - 16 = -6 and 5 - 8 = -3, still drawn; x 64 or y 32 equals the
    // region's size and is skipped; a pointer on the primary display gives 500 - 1920 = -1420,
    // drawn because only the right and bottom are checked; a zero height turns the region off.
    for (const auto& c : cases) {
        script.cursor.ptScreenPos = c.screen;
        script.hotspot = c.hotspot;
        script.draws.clear();
        const auto capture = open(true, c.region);
        capture->acquireFrame(0);
        ASSERT_EQ(script.draws.size(), c.draws.size()) << c.what;
        for (size_t i = 0; i < c.draws.size(); ++i) {
            EXPECT_EQ(script.draws[i].x, c.draws[i].x) << c.what;
            EXPECT_EQ(script.draws[i].y, c.draws[i].y) << c.what;
        }
    }
}

TEST_F(DesktopCaptureTest, PointerDrawingNeedsAGdiTextureAndAShowingPointer) {
    D3D11_TEXTURE2D_DESC desc{};
    {
        // Without cursorCapable the texture is plain, with no bind or misc flags, and drawing can
        // be switched off but never on.
        const auto plain = open(false);
        plain->texture()->GetDesc(&desc);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(desc.BindFlags, 0u);
        EXPECT_EQ(desc.MiscFlags, 0u);
        EXPECT_FALSE(plain->cursorSupported());
        EXPECT_FALSE(plain->cursorVisible());
        EXPECT_FALSE(plain->setCursorVisible(true));
        EXPECT_FALSE(plain->cursorVisible());
        EXPECT_TRUE(plain->setCursorVisible(false));
        plain->acquireFrame(0);
        EXPECT_TRUE(script.draws.empty());
    }

    const auto capture = open(true);
    capture->texture()->GetDesc(&desc);
    EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_RENDER_TARGET));
    EXPECT_EQ(desc.MiscFlags, UINT(D3D11_RESOURCE_MISC_GDI_COMPATIBLE));
    EXPECT_TRUE(capture->cursorSupported());
    EXPECT_TRUE(capture->cursorVisible()) << "drawing starts switched on";
    capture->acquireFrame(0);
    EXPECT_EQ(script.draws.size(), 1u);

    // Switched off, a new picture gets no pointer; switched on again, a timed-out acquire gets
    // none either, since nothing new was copied.
    EXPECT_TRUE(capture->setCursorVisible(false));
    capture->acquireFrame(0);
    EXPECT_EQ(script.draws.size(), 1u);
    EXPECT_TRUE(capture->setCursorVisible(true));
    script.acquireResults = {DXGI_ERROR_WAIT_TIMEOUT};
    capture->acquireFrame(0);
    EXPECT_EQ(script.draws.size(), 1u) << "a repeated picture is not drawn on again";

    // A hidden pointer, failing cursor info and a failing hotspot each skip the drawing; once all
    // three are right, the next new picture gets the pointer.
    script.cursor.flags = 0;  // hidden
    capture->acquireFrame(0);
    script.cursor.flags = CURSOR_SHOWING;
    script.cursorInfoOk = false;
    capture->acquireFrame(0);
    script.cursorInfoOk = true;
    script.hotspotOk = false;
    capture->acquireFrame(0);
    EXPECT_EQ(script.draws.size(), 1u);
    script.hotspotOk = true;
    capture->acquireFrame(0);
    EXPECT_EQ(script.draws.size(), 2u);
}

// Under Wine the device comes up and duplication is where the real path
// stops; on Windows it captures the primary display.
TEST(DesktopCaptureReal, ThePrimaryDisplayOpensOrStopsAtDuplication) {
    // With pointer drawing asked for, the real path must give the primary display's size; under
    // Wine only the first duplication fails, in the constructor.
    const DisplaySelection primary = selectPrimaryDisplay();
    try {
        const auto capture = create_desktop_capture(primary, true, {});
        EXPECT_FALSE(running_under_wine());
        EXPECT_EQ(capture->width(), primary.info.width);
        EXPECT_EQ(capture->height(), primary.info.height);
    } catch (const EngineError& e) {
        ASSERT_TRUE(running_under_wine()) << e.what();
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Recreate desktop duplication failed: HRESULT -2147467263");
    }
    DisplaySelection gone = primary;
    // A display name that is not attached cannot be found again, so no capture is made.
    gone.info.displayName = u"\\\\.\\DISPLAY97";
    EXPECT_THROW(create_desktop_capture(gone, false, {}), DisplayNotFound);
}

// The session's whole Windows video path with the duplication faked: the
// encoder selection gets the capture's real texture and every encode the
// duplicated picture.
class WindowsSessionEnvironment : public FakeSessionEnvironment {
  public:
    explicit WindowsSessionEnvironment(DuplicationScript& duplication)
        : duplication_(duplication) {}
    std::unique_ptr<VideoCaptureSource> createDesktopCapture(const DisplaySelection&, bool,
                                                             const CaptureRegion& region) override {
        // The capture is opened as primary, on the fake calls and the test's clock, and its
        // texture is kept for comparison with the encoder's input.
        auto capture = std::make_unique<DesktopCapture>(
            std::make_unique<FakeDuplicationCalls>(duplication_), true, false, region, fakeClock);
        captureTexture = capture->texture();
        return capture;
    }
    std::unique_ptr<VideoEncoder> createEncoder(VideoDevice* device, VideoTexture* input,
                                                const EncoderSettings& settings,
                                                uint32_t vendorId) override {
        encoderDevice = device;
        // The extra reference keeps the encoder's input readable after the session has ended and
        // the capture is gone, when the test reads it.
        input->AddRef();
        encoderInput = ComPtr<ID3D11Texture2D>(input);
        return FakeSessionEnvironment::createEncoder(device, input, settings, vendorId);
    }
    VideoTexture* captureTexture = nullptr;
    VideoDevice* encoderDevice = nullptr;
    ComPtr<ID3D11Texture2D> encoderInput;

  private:
    DuplicationScript& duplication_;
};

TEST_F(DesktopCaptureTest, TheSessionEncodesTheDuplicatedPicture) {
    ASSERT_TRUE(net::startup());
    TempDir dir;
    EngineSettings settings;
    settings.statusFile = dir.path() / "status.json";
    settings.region = {16, 8, 64, 32};
    WindowsSessionEnvironment env(script);
    // The first two polls find nothing new.
    script.acquireResults = {DXGI_ERROR_WAIT_TIMEOUT, DXGI_ERROR_WAIT_TIMEOUT};
    LoopbackReceiver receiver;
    const uint64_t start = env.fakeClock.ns;
    // Every sleep of the session polls the receiver; once more than half a second of fake time has
    // passed, the receiver ends the stream, which stream_client reports as endedByReceiver.
    env.fakeSleeper.onSleep = [&] {
        receiver.poll();
        if (env.fakeClock.ns - start > 500'000'000ull) receiver.sendEnd();
    };
    const StreamClientResult result = stream_client(receiver.engineSide(), settings, env);
    EXPECT_TRUE(result.endedByReceiver);
    EXPECT_EQ(env.encoderDevice, d3d.device.get());
    ASSERT_TRUE(env.encoderInput);
    EXPECT_EQ(env.encoderInput.get(), env.captureTexture) << "no scaler, no converter";
    const auto pixels = read_texture(d3d, env.encoderInput.get());
    ASSERT_EQ(pixels.size(), 64u * 32u);
    // The encoder's input holds the region {16, 8, 64, 32} of the duplicated picture, corner to
    // corner.
    EXPECT_EQ(pixels.front(), position_pixel(16, 8));
    EXPECT_EQ(pixels.back(), position_pixel(16 + 63, 8 + 31));
    // More than 20 encodes in half a second of fake time, and each one reports rightTexture.
    EXPECT_GT(env.record.encodes.size(), 20u);
    EXPECT_TRUE(std::all_of(env.record.encodes.begin(), env.record.encodes.end(),
                            [](const EncodeCall& e) { return e.rightTexture; }));
    EXPECT_FALSE(receiver.frames.empty());
    net::cleanup();
}

}  // namespace
}  // namespace zel
