#pragma once

#include <d3d11_1.h>

#include <memory>

#include "base/win/com_ptr.h"
#include "engine/video/color_converter.h"
#include "engine/video/desktop_rotation.h"
#include "engine/video/video_scaler.h"

namespace zel {

// The Direct3D 11 video-processor calls of one conversion or scaling pass,
// made on one device for one source texture. Tests replace it with a fake.
class VideoProcessorCalls {
  public:
    virtual ~VideoProcessorCalls() = default;
    // Width and height of the source texture's description.
    virtual void sourceSize(UINT& width, UINT& height) = 0;
    // QueryInterface of the device for ID3D11VideoDevice.
    virtual HRESULT queryVideoDevice() = 0;
    // The immediate context's ID3D11VideoContext.
    virtual HRESULT queryVideoContext() = 0;
    virtual HRESULT createEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) = 0;
    virtual HRESULT createProcessor(UINT rateConversionIndex) = 0;
    virtual HRESULT createOutputTexture(const D3D11_TEXTURE2D_DESC& desc) = 0;
    // The input view on the source texture.
    virtual HRESULT createInputView(const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc) = 0;
    // The output view on the output texture.
    virtual HRESULT createOutputView(const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc) = 0;
    // Stream 0 and output colour spaces through ID3D11VideoContext1; false
    // (nothing set, the processor's defaults stay) when the context lacks it.
    virtual bool setColorSpaces(DXGI_COLOR_SPACE_TYPE stream, DXGI_COLOR_SPACE_TYPE output) = 0;
    virtual void setOutputTargetRect(const RECT& rect) = 0;
    // Whether the processor can turn a stream (its enumerator's feature
    // caps say so).
    virtual bool canRotate() = 0;
    // Stream 0's source rectangle and rotation.
    virtual void setStreamSourceRect(const RECT& rect) = 0;
    virtual void setStreamRotation(D3D11_VIDEO_PROCESSOR_ROTATION rotation) = 0;
    // One VideoProcessorBlt of output frame 0 from stream 0's input frame 0.
    virtual HRESULT blt() = 0;
    virtual ID3D11Texture2D* outputTexture() = 0;
};

// The real calls on device for source.
std::unique_ptr<VideoProcessorCalls> d3d11_video_processor_calls(ID3D11Device* device,
                                                                 ID3D11Texture2D* source);

// BGRA to NV12 (BT.709, studio range) on the GPU's video processor. The
// output may be an aligned surface larger than the picture, which then sits
// in its top-left corner; the rest of the surface is not written. Throws
// EngineError: category 4 when the aligned size is smaller than the picture,
// category 1 naming the failed set-up step.
class BgraToNv12Converter final : public ColorConverter {
  public:
    BgraToNv12Converter(std::unique_ptr<VideoProcessorCalls> calls, uint32_t width, uint32_t height,
                        uint32_t fps, uint32_t alignedWidth, uint32_t alignedHeight);
    // Category 2 when the pass fails.
    void convert() override;
    VideoTexture* outputTexture() override { return calls_->outputTexture(); }

  private:
    std::unique_ptr<VideoProcessorCalls> calls_;
};

// Resizes the BGRA capture texture to the stream's size on the GPU's video
// processor. Throws EngineError category 1 naming the failed step.
class D3D11VideoScaler final : public VideoScaler {
  public:
    D3D11VideoScaler(std::unique_ptr<VideoProcessorCalls> calls, uint32_t outputWidth,
                     uint32_t outputHeight, uint32_t fps);
    void scale() override;
    VideoTexture* outputTexture() override { return calls_->outputTexture(); }

  private:
    std::unique_ptr<VideoProcessorCalls> calls_;
};

// Turns a box of a display's unrotated image into the desktop's orientation
// on the GPU's video processor: the box is the stream's source rectangle,
// the turn the stream's rotation, the output a BGRA texture of the box's
// size turned. Throws EngineError category 1 naming the failed step, and
// "Rotate desktop frame" when the processor cannot turn a stream.
class VideoProcessorRotation {
  public:
    VideoProcessorRotation(std::unique_ptr<VideoProcessorCalls> calls, DesktopRotation rotation,
                           const PixelBox& box);
    // Category 1 with step "Rotate desktop frame" when the pass fails.
    void rotate();
    ID3D11Texture2D* outputTexture() { return calls_->outputTexture(); }

  private:
    std::unique_ptr<VideoProcessorCalls> calls_;
};

}  // namespace zel
