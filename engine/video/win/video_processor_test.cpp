// The video-processor converter and scaler with fake processor calls (Wine
// has no video processor), and the real calls as far as Wine goes.
#include "engine/video/win/video_processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "base/engine_error.h"
#include "tests/support/d3d_test_device.h"

namespace zel {
namespace {

// Scripts the fake's answers and records what the pass handed it; each pass gets its own script,
// read once construction returns.
struct ProcessorScript {
    // Step (as the fake names it) -> the HRESULT it fails with.
    std::map<std::string, HRESULT> failures;
    // False makes setColorSpaces return false without recording, as a context lacking
    // ID3D11VideoContext1 would.
    bool hasContext1 = true;
    HRESULT bltResult = S_OK;
    // Returned by sourceSize; the rotation cases treat 1920 x 1080 as the unrotated panel image.
    UINT sourceWidth = 1920, sourceHeight = 1080;

    // The named set-up steps in order, plus colour spaces and target rect; the rotation calls and
    // blits are not logged here.
    std::vector<std::string> calls;
    std::optional<D3D11_VIDEO_PROCESSOR_CONTENT_DESC> content;
    std::optional<D3D11_TEXTURE2D_DESC> texture;
    std::optional<D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC> inputView;
    std::optional<D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC> outputView;
    std::optional<std::pair<DXGI_COLOR_SPACE_TYPE, DXGI_COLOR_SPACE_TYPE>> colorSpaces;
    std::optional<RECT> targetRect;
    // Starts at 99 so a test can tell that 0 was passed from that no processor was made.
    UINT rateConversionIndex = 99;
    // Counts every blit, whether or not bltResult is a failure.
    int blts = 0;
    // Returned by canRotate; false drives the rotation constructor's E_NOTIMPL path.
    bool canRotate = true;
    std::optional<RECT> sourceRect;
    std::optional<D3D11_VIDEO_PROCESSOR_ROTATION> rotation;
};

// Stores each description it is handed before step decides the result, so even the failing step's
// description can be checked.
class FakeProcessorCalls final : public VideoProcessorCalls {
  public:
    // Holds a reference, so the script must outlive the pass owning this fake.
    explicit FakeProcessorCalls(ProcessorScript& s) : s_(s) {}
    void sourceSize(UINT& width, UINT& height) override {
        width = s_.sourceWidth;
        height = s_.sourceHeight;
    }
    HRESULT queryVideoDevice() override { return step("video device"); }
    HRESULT queryVideoContext() override { return step("video context"); }
    HRESULT createEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) override {
        s_.content = desc;
        return step("enumerator");
    }
    HRESULT createProcessor(UINT index) override {
        s_.rateConversionIndex = index;
        return step("processor");
    }
    HRESULT createOutputTexture(const D3D11_TEXTURE2D_DESC& desc) override {
        s_.texture = desc;
        return step("texture");
    }
    HRESULT createInputView(const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc) override {
        s_.inputView = desc;
        return step("input view");
    }
    HRESULT createOutputView(const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc) override {
        s_.outputView = desc;
        return step("output view");
    }
    bool setColorSpaces(DXGI_COLOR_SPACE_TYPE stream, DXGI_COLOR_SPACE_TYPE output) override {
        s_.calls.push_back("colour spaces");
        if (!s_.hasContext1) return false;
        s_.colorSpaces = {stream, output};
        return true;
    }
    void setOutputTargetRect(const RECT& rect) override {
        s_.calls.push_back("target rect");
        s_.targetRect = rect;
    }
    bool canRotate() override { return s_.canRotate; }
    void setStreamSourceRect(const RECT& rect) override { s_.sourceRect = rect; }
    void setStreamRotation(D3D11_VIDEO_PROCESSOR_ROTATION rotation) override {
        s_.rotation = rotation;
    }
    HRESULT blt() override {
        ++s_.blts;
        return s_.bltResult;
    }
    ID3D11Texture2D* outputTexture() override { return reinterpret_cast<ID3D11Texture2D*>(this); }

  private:
    // Logs the step, then returns the scripted failure for that name or S_OK.
    HRESULT step(const std::string& name) {
        s_.calls.push_back(name);
        const auto it = s_.failures.find(name);
        return it == s_.failures.end() ? S_OK : it->second;
    }
    ProcessorScript& s_;
};

// Returns the EngineError's message and code, or {"no error", -1} when nothing throws; any other
// exception leaves the test.
std::pair<std::string, int> failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EngineError& e) {
        return {e.what(), e.code()};
    }
    return {"no error", -1};
}

// The aligned case: 1920 x 1080 in, 1920 x 1088 out and as texture, target rectangle 0, 0, 1920,
// 1080.
TEST(BgraToNv12Converter, AnAlignedSurfaceWithThePictureInItsCorner) {
    ProcessorScript s;
    BgraToNv12Converter converter(std::make_unique<FakeProcessorCalls>(s), 1920, 1080, 60, 1920,
                                  1088);
    ASSERT_TRUE(s.content && s.texture && s.inputView && s.outputView && s.targetRect);
    EXPECT_EQ(s.content->InputFrameFormat, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    EXPECT_EQ(s.content->InputWidth, 1920u);
    EXPECT_EQ(s.content->InputHeight, 1080u);
    EXPECT_EQ(s.content->OutputWidth, 1920u);
    EXPECT_EQ(s.content->OutputHeight, 1088u);
    EXPECT_EQ(s.content->InputFrameRate.Numerator, 60u);
    EXPECT_EQ(s.content->InputFrameRate.Denominator, 1u);
    EXPECT_EQ(s.content->OutputFrameRate.Numerator, 60u);
    EXPECT_EQ(s.content->Usage, D3D11_VIDEO_USAGE_OPTIMAL_SPEED);
    EXPECT_EQ(s.rateConversionIndex, 0u);
    EXPECT_EQ(s.texture->Width, 1920u);
    EXPECT_EQ(s.texture->Height, 1088u);
    EXPECT_EQ(s.texture->Format, DXGI_FORMAT_NV12);
    // Usage and CPUAccessFlags come from texture_desc, which set_up_pass leaves as they are.
    EXPECT_EQ(s.texture->Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(s.texture->BindFlags, UINT(D3D11_BIND_RENDER_TARGET));
    EXPECT_EQ(s.texture->MiscFlags, UINT(D3D11_RESOURCE_MISC_SHARED));
    EXPECT_EQ(s.texture->CPUAccessFlags, 0u);
    EXPECT_EQ(s.inputView->ViewDimension, D3D11_VPIV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(s.outputView->ViewDimension, D3D11_VPOV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(s.colorSpaces, std::make_pair(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709,
                                            DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709));
    EXPECT_EQ(s.targetRect->left, 0);
    EXPECT_EQ(s.targetRect->top, 0);
    EXPECT_EQ(s.targetRect->right, 1920);
    EXPECT_EQ(s.targetRect->bottom, 1080);

    // One good blit, then a failing one that must throw with the conversion text and code 2.
    converter.convert();
    EXPECT_EQ(s.blts, 1);
    s.bltResult = E_INVALIDARG;
    EXPECT_EQ(failure([&] { converter.convert(); }),
              std::make_pair(
                  std::string("D3D11 BGRA-to-NV12 conversion failed: HRESULT -2147024809"), 2));
}

// A portrait desktop of 1080 x 1920 on a panel scanned out at 1920 x 1080:
// the whole desktop, or a region of it, from the unrotated image.
TEST(VideoProcessorRotation, TheBoxIsTheSourceAndTheOutputIsTurned) {
    // Desktop rotation, box in the unrotated 1920 x 1080 image, expected output size and processor
    // rotation.
    struct Case {
        DesktopRotation rotation;
        PixelBox box;
        UINT outW, outH;
        D3D11_VIDEO_PROCESSOR_ROTATION want;
    } cases[] = {
        {DesktopRotation::Clockwise90,
         {0, 0, 1920, 1080},
         1080,
         1920,
         D3D11_VIDEO_PROCESSOR_ROTATION_90},
        {DesktopRotation::Clockwise270,
         {200, 340, 560, 980},
         640,
         360,
         D3D11_VIDEO_PROCESSOR_ROTATION_270},
        {DesktopRotation::Clockwise180,
         {200, 340, 560, 980},
         360,
         640,
         D3D11_VIDEO_PROCESSOR_ROTATION_180},
    };
    // Second case: the box is 560 - 200 = 360 wide and 980 - 340 = 640 high, turned to 640 x 360;
    // the 180 case keeps 360 x 640.
    for (const auto& c : cases) {
        // A fresh script per case, so blts and the recorded descriptions start empty.
        ProcessorScript s;
        VideoProcessorRotation rotation(std::make_unique<FakeProcessorCalls>(s), c.rotation, c.box);
        ASSERT_TRUE(s.content && s.texture && s.sourceRect && s.rotation);
        // The input stays the whole unrotated image whatever the box.
        EXPECT_EQ(s.content->InputWidth, 1920u);
        EXPECT_EQ(s.content->InputHeight, 1080u);
        EXPECT_EQ(s.content->OutputWidth, c.outW);
        EXPECT_EQ(s.content->OutputHeight, c.outH);
        EXPECT_EQ(s.texture->Width, c.outW);
        EXPECT_EQ(s.texture->Height, c.outH);
        EXPECT_EQ(s.texture->Format, DXGI_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(s.sourceRect->left, LONG(c.box.left));
        EXPECT_EQ(s.sourceRect->top, LONG(c.box.top));
        EXPECT_EQ(s.sourceRect->right, LONG(c.box.right));
        EXPECT_EQ(s.sourceRect->bottom, LONG(c.box.bottom));
        EXPECT_EQ(*s.rotation, c.want);
        EXPECT_FALSE(s.targetRect) << "the whole output";
        rotation.rotate();
        EXPECT_EQ(s.blts, 1);
        // The rotation's blit failure carries code 1, not the converter's 2.
        s.bltResult = E_INVALIDARG;
        EXPECT_EQ(
            failure([&] { rotation.rotate(); }),
            std::make_pair(std::string("Rotate desktop frame failed: HRESULT -2147024809"), 1));
    }
    // Set-up succeeds, then the missing rotation capability throws with the text check makes of
    // E_NOTIMPL.
    ProcessorScript s;
    s.canRotate = false;
    EXPECT_EQ(failure([&] {
                  VideoProcessorRotation(std::make_unique<FakeProcessorCalls>(s),
                                         DesktopRotation::Clockwise90, {0, 0, 1920, 1080});
              }),
              std::make_pair(std::string("Rotate desktop frame failed: HRESULT -2147467263"), 1));
}

TEST(BgraToNv12Converter, ZeroAlignmentIsThePicturesSizeAndASmallerOneIsRefused) {
    ProcessorScript s;
    // Zero alignment gives the picture's own 1280 x 720.
    BgraToNv12Converter same(std::make_unique<FakeProcessorCalls>(s), 1280, 720, 30, 0, 0);
    EXPECT_EQ(s.texture->Width, 1280u);
    EXPECT_EQ(s.texture->Height, 720u);

    // Each pair is two pixels short in one dimension and large enough in the other.
    for (const auto& [w, h] : {std::pair{1918u, 1088u}, std::pair{1920u, 1078u}}) {
        ProcessorScript refused;
        EXPECT_EQ(
            failure([&] {
                BgraToNv12Converter(std::make_unique<FakeProcessorCalls>(refused), 1920, 1080, 60,
                                    w, h);
            }),
            std::make_pair(std::string("NV12 surface cannot be smaller than its visible crop"), 4));
        EXPECT_TRUE(refused.calls.empty()) << "refused before any device call";
    }

    ProcessorScript old;
    old.hasContext1 = false;  // the processor's own colour spaces stay
    BgraToNv12Converter plain(std::make_unique<FakeProcessorCalls>(old), 1280, 720, 30, 0, 0);
    EXPECT_FALSE(old.colorSpaces);
    // The target rectangle is still set when colour spaces are not.
    EXPECT_TRUE(old.targetRect);
}

// Each case pairs the fake's step name with the text the converter and the scaler report when that
// step fails.
TEST(VideoProcessorSteps, EachFailedStepIsNamed) {
    struct Case {
        std::string step;
        std::string converterText;
        std::string scalerText;
    } cases[] = {
        {"video device", "Query ID3D11VideoDevice", "Query scaler video device"},
        {"video context", "Query ID3D11VideoContext", "Query scaler video context"},
        {"enumerator", "Create D3D11 video processor enumerator", "Create scaler enumerator"},
        {"processor", "Create D3D11 video processor", "Create video scaler"},
        {"texture", "Create shared NV12 texture", "Create scaled BGRA texture"},
        {"input view", "Create BGRA processor input", "Create scaler input view"},
        {"output view", "Create NV12 processor output", "Create scaler output view"},
    };
    // The suffix the expected message carries for E_NOINTERFACE, which every case fails with.
    const std::string code = " failed: HRESULT -2147467262";
    for (const auto& c : cases) {
        ProcessorScript s;
        s.failures[c.step] = E_NOINTERFACE;
        EXPECT_EQ(failure([&] {
                      BgraToNv12Converter(std::make_unique<FakeProcessorCalls>(s), 64, 64, 60, 0,
                                          0);
                  }),
                  std::make_pair(c.converterText + code, 1));
        EXPECT_EQ(s.calls.back(), c.step) << "nothing after the failed step";
        // A separate script for the scaler, which reads the default 1920 x 1080 source size before
        // its first step.
        ProcessorScript t;
        t.failures[c.step] = E_NOINTERFACE;
        EXPECT_EQ(failure([&] {
                      D3D11VideoScaler(std::make_unique<FakeProcessorCalls>(t), 1280, 720, 60);
                  }),
                  std::make_pair(c.scalerText + code, 1));
    }
}

TEST(D3D11VideoScaler, ResizesTheWholeSourceToTheStreamsSize) {
    ProcessorScript s;
    s.sourceWidth = 2560;
    s.sourceHeight = 1440;
    // A source larger than the stream and 144 fps: the content description must take both sizes
    // and the rate as given.
    D3D11VideoScaler scaler(std::make_unique<FakeProcessorCalls>(s), 1920, 1080, 144);
    EXPECT_EQ(s.content->InputWidth, 2560u);
    EXPECT_EQ(s.content->InputHeight, 1440u);
    EXPECT_EQ(s.content->OutputWidth, 1920u);
    EXPECT_EQ(s.content->OutputHeight, 1080u);
    EXPECT_EQ(s.content->InputFrameRate.Numerator, 144u);
    EXPECT_EQ(s.texture->Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(s.texture->Width, 1920u);
    EXPECT_EQ(s.texture->BindFlags, UINT(D3D11_BIND_RENDER_TARGET));
    EXPECT_EQ(s.texture->MiscFlags, UINT(D3D11_RESOURCE_MISC_SHARED));
    EXPECT_EQ(s.colorSpaces, std::make_pair(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709,
                                            DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709));
    EXPECT_FALSE(s.targetRect) << "the whole output";
    scaler.scale();
    // The scaler's blit failure carries code 1.
    s.bltResult = E_FAIL;
    EXPECT_EQ(failure([&] { scaler.scale(); }),
              std::make_pair(std::string("Scale desktop frame failed: HRESULT -2147467259"), 1));
}

// Wine's device has no video interface: both set-ups stop at their first
// step; on Windows they come up.
TEST(VideoProcessorReal, TheDeviceHasAVideoProcessorOrSaysSo) {
    // A real device from the test support; under Wine it has no video device interface.
    const D3DDevice d3d = test_d3d_device();
    ASSERT_TRUE(d3d.device);
    const auto source = make_texture(d3d.device.get(), 64, 64, position_picture(64, 64));
    // The factories use the real calls, so failure reports whichever real step threw, or code -1.
    const auto converter = failure(
        [&] { create_color_converter(d3d.device.get(), source.get(), 64, 64, 60, 64, 64); });
    const auto scaler =
        failure([&] { create_video_scaler(d3d.device.get(), source.get(), 32, 32, 60); });
    // Under Wine both stop at their first step with the same code the step test uses.
    if (running_under_wine()) {
        EXPECT_EQ(
            converter,
            std::make_pair(std::string("Query ID3D11VideoDevice failed: HRESULT -2147467262"), 1));
        EXPECT_EQ(scaler,
                  std::make_pair(
                      std::string("Query scaler video device failed: HRESULT -2147467262"), 1));
    } else {
        // Elsewhere both must come up; the message is printed if one does not.
        EXPECT_EQ(converter.second, -1) << converter.first;
        EXPECT_EQ(scaler.second, -1) << scaler.first;
    }
}

}  // namespace
}  // namespace zel
