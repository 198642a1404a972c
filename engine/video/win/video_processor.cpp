/*
 * Builds GPU passes on the Direct3D 11 video processor: BGRA to NV12 conversion, BGRA resizing,
 * and turning a box of the unrotated desktop image. Each pass owns one VideoProcessorCalls, which
 * keeps the video interfaces, processor, output texture and views it creates. set_up_pass makes
 * those in a fixed order, each call using what an earlier one made, and throws at the first failed
 * step under that pass's step text. Constructors then set colour spaces and rectangles, after
 * which convert, scale or rotate each run one blit into the same output texture.
 */
#include "engine/video/win/video_processor.h"

#include "base/engine_error.h"
#include "engine/video/win/d3d_device.h"

namespace zel {

namespace {

// Forwards each call to the real device and immediate video context, keeping every object it
// creates in its own ComPtr for as long as the pass lives.
class D3D11VideoProcessorCalls final : public VideoProcessorCalls {
  public:
    D3D11VideoProcessorCalls(ID3D11Device* device, ID3D11Texture2D* source)
        : device_(device), source_(source) {}

    // Read by the scaler and rotation constructors as the processor's input size.
    void sourceSize(UINT& width, UINT& height) override {
        D3D11_TEXTURE2D_DESC desc{};
        source_->GetDesc(&desc);
        width = desc.Width;
        height = desc.Height;
    }
    HRESULT queryVideoDevice() override {
        // Fills videoDevice_, which the enumerator, processor and view calls all dereference, so
        // this has to succeed first.
        return device_->QueryInterface(__uuidof(ID3D11VideoDevice), videoDevice_.putVoid());
    }
    HRESULT queryVideoContext() override {
        // The immediate context is released on return; only the video context asked of it stays,
        // in videoContext_.
        ComPtr<ID3D11DeviceContext> context;
        device_->GetImmediateContext(context.put());
        return context.query(videoContext_);
    }
    HRESULT createEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) override {
        // The enumerator stored here is used by the processor, both views and canRotate, so it
        // must exist before any of them.
        return videoDevice_->CreateVideoProcessorEnumerator(&desc, enumerator_.put());
    }
    HRESULT createProcessor(UINT rateConversionIndex) override {
        // The index picks one of the enumerator's rate-conversion capabilities; set_up_pass passes
        // 0.
        return videoDevice_->CreateVideoProcessor(enumerator_.get(), rateConversionIndex,
                                                  processor_.put());
    }
    HRESULT createOutputTexture(const D3D11_TEXTURE2D_DESC& desc) override {
        return device_->CreateTexture2D(&desc, nullptr, output_.put());
    }
    HRESULT createInputView(const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc) override {
        // Views source_, the texture given at construction, so every blit of this pass reads that
        // one texture.
        return videoDevice_->CreateVideoProcessorInputView(source_, enumerator_.get(), &desc,
                                                           inputView_.put());
    }
    HRESULT createOutputView(const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc) override {
        // Needs output_ from createOutputTexture, so it has to follow it.
        return videoDevice_->CreateVideoProcessorOutputView(output_.get(), enumerator_.get(), &desc,
                                                            outputView_.put());
    }
    bool setColorSpaces(DXGI_COLOR_SPACE_TYPE stream, DXGI_COLOR_SPACE_TYPE output) override {
        // ID3D11VideoContext1 is asked of the video context on each call; without it nothing is
        // set and false is returned.
        ComPtr<ID3D11VideoContext1> context1;
        if (FAILED(videoContext_.query(context1))) return false;
        context1->VideoProcessorSetStreamColorSpace1(processor_.get(), 0, stream);
        context1->VideoProcessorSetOutputColorSpace1(processor_.get(), output);
        return true;
    }
    void setOutputTargetRect(const RECT& rect) override {
        videoContext_->VideoProcessorSetOutputTargetRect(processor_.get(), TRUE, &rect);
    }
    bool canRotate() override {
        // Reads the enumerator's caps, so it only works after createEnumerator; a failed caps
        // query counts as no rotation.
        D3D11_VIDEO_PROCESSOR_CAPS caps{};
        return SUCCEEDED(enumerator_->GetVideoProcessorCaps(&caps)) &&
               (caps.FeatureCaps & D3D11_VIDEO_PROCESSOR_FEATURE_CAPS_ROTATION) != 0;
    }
    void setStreamSourceRect(const RECT& rect) override {
        videoContext_->VideoProcessorSetStreamSourceRect(processor_.get(), 0, TRUE, &rect);
    }
    void setStreamRotation(D3D11_VIDEO_PROCESSOR_ROTATION rotation) override {
        videoContext_->VideoProcessorSetStreamRotation(processor_.get(), 0, TRUE, rotation);
    }
    HRESULT blt() override {
        // One progressive frame of one stream: no past or future reference frames, input frame 0
        // drawn to output frame 0.
        D3D11_VIDEO_PROCESSOR_STREAM stream{};
        stream.Enable = TRUE;
        stream.OutputIndex = 0;
        stream.InputFrameOrField = 0;
        stream.PastFrames = 0;
        stream.FutureFrames = 0;
        stream.pInputSurface = inputView_.get();
        // Stream count 1, the stream above; the result goes back to the pass to become an error.
        return videoContext_->VideoProcessorBlt(processor_.get(), outputView_.get(), 0, 1, &stream);
    }
    ID3D11Texture2D* outputTexture() override { return output_.get(); }

  private:
    ID3D11Device* device_;     // not owned: the capture source's
    ID3D11Texture2D* source_;  // not owned
    // Filled in the order set_up_pass calls the create methods, and empty until then.
    ComPtr<ID3D11VideoDevice> videoDevice_;
    ComPtr<ID3D11VideoContext> videoContext_;
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
    ComPtr<ID3D11VideoProcessor> processor_;
    ComPtr<ID3D11Texture2D> output_;
    ComPtr<ID3D11VideoProcessorInputView> inputView_;
    ComPtr<ID3D11VideoProcessorOutputView> outputView_;
};

// The step names of one kind of pass, in the order of set-up.
struct PassSteps {
    const char* videoDevice;
    const char* videoContext;
    const char* enumerator;
    const char* processor;
    const char* outputTexture;
    const char* inputView;
    const char* outputView;
};

// The texts each check reports for the converter; the step test pairs each with the fake's step
// name, so a change here changes the thrown message.
constexpr PassSteps kConverterSteps = {
    "Query ID3D11VideoDevice",
    "Query ID3D11VideoContext",
    "Create D3D11 video processor enumerator",
    "Create D3D11 video processor",
    "Create shared NV12 texture",
    "Create BGRA processor input",
    "Create NV12 processor output",
};
constexpr PassSteps kScalerSteps = {
    "Query scaler video device", "Query scaler video context", "Create scaler enumerator",
    "Create video scaler",       "Create scaled BGRA texture", "Create scaler input view",
    "Create scaler output view",
};

constexpr PassSteps kRotationSteps = {
    "Query rotation video device", "Query rotation video context", "Create rotation enumerator",
    "Create rotation processor",   "Create rotated BGRA texture",  "Create rotation input view",
    "Create rotation output view",
};

// The desktop's pictures come at no fixed rate; the processor wants one.
constexpr UINT kRotationFps = 60;

// Returns on any success code; on failure hresult_text builds the message from the step text and
// the code, under category Unavailable.
void check(const char* step, HRESULT hr) {
    if (FAILED(hr)) throw EngineError(ErrorCategory::Unavailable, hresult_text(step, hr));
}

// Sets up one pass: processor for inW x inH in, outW x outH out, and an
// output texture of outW x outH in format (render target, shared).
void set_up_pass(VideoProcessorCalls& calls, const PassSteps& steps, UINT inW, UINT inH, UINT outW,
                 UINT outH, UINT fps, DXGI_FORMAT format) {
    // Each check throws, so nothing after a failed step is called; objects already made are
    // released with the calls object when the constructor unwinds.
    check(steps.videoDevice, calls.queryVideoDevice());
    check(steps.videoContext, calls.queryVideoContext());

    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    // Input and output share one rate of fps frames per second.
    content.InputFrameRate = {fps, 1};
    content.InputWidth = inW;
    content.InputHeight = inH;
    content.OutputFrameRate = {fps, 1};
    content.OutputWidth = outW;
    content.OutputHeight = outH;
    content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_SPEED;
    check(steps.enumerator, calls.createEnumerator(content));
    check(steps.processor, calls.createProcessor(0));

    // texture_desc supplies the rest of the description; these two fields replace what it set,
    // making the texture a render target and a shared resource.
    D3D11_TEXTURE2D_DESC texture = texture_desc(outW, outH, format);
    texture.BindFlags = D3D11_BIND_RENDER_TARGET;
    texture.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    check(steps.outputTexture, calls.createOutputTexture(texture));

    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input{};
    // FourCC 0 leaves the format to the source texture.
    input.FourCC = 0;
    input.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    input.Texture2D.MipSlice = 0;
    input.Texture2D.ArraySlice = 0;
    check(steps.inputView, calls.createInputView(input));
    // This description has no format: the view takes the output texture's, NV12 or BGRA.
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output{};
    output.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    output.Texture2D.MipSlice = 0;
    check(steps.outputView, calls.createOutputView(output));
}

}  // namespace

std::unique_ptr<VideoProcessorCalls> d3d11_video_processor_calls(ID3D11Device* device,
                                                                 ID3D11Texture2D* source) {
    // Device and source are kept as raw pointers, so both must outlive the returned object.
    return std::make_unique<D3D11VideoProcessorCalls>(device, source);
}

BgraToNv12Converter::BgraToNv12Converter(std::unique_ptr<VideoProcessorCalls> calls, uint32_t width,
                                         uint32_t height, uint32_t fps, uint32_t alignedWidth,
                                         uint32_t alignedHeight)
    : calls_(std::move(calls)) {
    // Zero in an aligned dimension means the picture's own: 1280 x 720 with 0, 0 gives a 1280 x
    // 720 surface.
    const uint32_t alignedW = alignedWidth ? alignedWidth : width;
    const uint32_t alignedH = alignedHeight ? alignedHeight : height;
    // Checked before set_up_pass, so a refused size makes no device call; 1918 wide for a
    // 1920-wide picture is refused, 1920 x 1088 for 1920 x 1080 is not.
    if (alignedW < width || alignedH < height) {
        throw EngineError(ErrorCategory::Unsupported,
                          "NV12 surface cannot be smaller than its visible crop");
    }
    set_up_pass(*calls_, kConverterSteps, width, height, alignedW, alignedH, fps, DXGI_FORMAT_NV12);
    // Full-range RGB in, studio-range YCbCr out, both BT.709; a false result leaves the
    // processor's own colour spaces.
    calls_->setColorSpaces(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709,
                           DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709);
    // The picture lands in the top-left corner of the aligned surface.
    calls_->setOutputTargetRect(RECT{0, 0, LONG(width), LONG(height)});
}

void BgraToNv12Converter::convert() {
    // Each call draws the source again into the NV12 texture that outputTexture returns.
    const HRESULT hr = calls_->blt();
    if (FAILED(hr)) {
        // EncoderFailed here, against Unavailable for the set-up steps.
        throw EngineError(ErrorCategory::EncoderFailed,
                          hresult_text("D3D11 BGRA-to-NV12 conversion", hr));
    }
}

D3D11VideoScaler::D3D11VideoScaler(std::unique_ptr<VideoProcessorCalls> calls, uint32_t outputWidth,
                                   uint32_t outputHeight, uint32_t fps)
    : calls_(std::move(calls)) {
    // The whole source is resized to outputWidth x outputHeight, for example 2560 x 1440 to 1920 x
    // 1080; no source or target rectangle is set.
    UINT inW = 0, inH = 0;
    calls_->sourceSize(inW, inH);
    set_up_pass(*calls_, kScalerSteps, inW, inH, outputWidth, outputHeight, fps,
                DXGI_FORMAT_B8G8R8A8_UNORM);
    // Same colour space in and out: only the size changes.
    calls_->setColorSpaces(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709,
                           DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
}

void D3D11VideoScaler::scale() {
    const HRESULT hr = calls_->blt();
    if (FAILED(hr))
        throw EngineError(ErrorCategory::Unavailable, hresult_text("Scale desktop frame", hr));
}

VideoProcessorRotation::VideoProcessorRotation(std::unique_ptr<VideoProcessorCalls> calls,
                                               DesktopRotation rotation, const PixelBox& box)
    : calls_(std::move(calls)) {
    UINT inW = 0, inH = 0;
    calls_->sourceSize(inW, inH);
    // A quarter turn swaps the output's width and height; Clockwise180 keeps them.
    const bool turned =
        rotation == DesktopRotation::Clockwise90 || rotation == DesktopRotation::Clockwise270;
    // Kept as UINT, so the box needs right >= left and bottom >= top; {200, 340, 560, 980} gives
    // 360 x 640, which turned becomes 640 x 360.
    const UINT boxW = box.right - box.left;
    const UINT boxH = box.bottom - box.top;
    // The input is the whole unrotated source at the fixed kRotationFps; the box is applied later
    // as the source rectangle.
    set_up_pass(*calls_, kRotationSteps, inW, inH, turned ? boxH : boxW, turned ? boxW : boxH,
                kRotationFps, DXGI_FORMAT_B8G8R8A8_UNORM);
    // Only after set_up_pass, because canRotate reads the enumerator it creates; E_NOTIMPL goes
    // through check so it reads like any failed step.
    if (!calls_->canRotate()) check("Rotate desktop frame", E_NOTIMPL);
    calls_->setColorSpaces(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709,
                           DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
    calls_->setStreamSourceRect(
        RECT{LONG(box.left), LONG(box.top), LONG(box.right), LONG(box.bottom)});
    // Both turn clockwise.
    static_assert(D3D11_VIDEO_PROCESSOR_ROTATION_90 == 1 &&
                  D3D11_VIDEO_PROCESSOR_ROTATION_180 == 2 &&
                  D3D11_VIDEO_PROCESSOR_ROTATION_270 == 3);
    // The cast relies on DesktopRotation's values matching the processor's, which the
    // static_assert pins on the processor's side.
    calls_->setStreamRotation(D3D11_VIDEO_PROCESSOR_ROTATION(int(rotation)));
}

void VideoProcessorRotation::rotate() {
    // Unlike the converter, a blit failure here comes out as category Unavailable through check.
    check("Rotate desktop frame", calls_->blt());
}

std::unique_ptr<ColorConverter> create_color_converter(VideoDevice* device, VideoTexture* source,
                                                       uint32_t width, uint32_t height,
                                                       uint32_t fps, uint32_t alignedWidth,
                                                       uint32_t alignedHeight) {
    // A failed set-up step throws from here, before anything is returned.
    return std::make_unique<BgraToNv12Converter>(d3d11_video_processor_calls(device, source), width,
                                                 height, fps, alignedWidth, alignedHeight);
}

std::unique_ptr<VideoScaler> create_video_scaler(VideoDevice* device, VideoTexture* source,
                                                 uint32_t outputWidth, uint32_t outputHeight,
                                                 uint32_t fps) {
    return std::make_unique<D3D11VideoScaler>(d3d11_video_processor_calls(device, source),
                                              outputWidth, outputHeight, fps);
}

}  // namespace zel
