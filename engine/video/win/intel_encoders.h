#pragma once

#include <d3d11.h>

#include <functional>
#include <memory>
#include <vector>

#include <vpl/mfxdispatcher.h>
#include <vpl/mfxvideo.h>

#include "base/engine_error.h"
#include "engine/video/color_converter.h"
#include "engine/video/video_types.h"
#include "engine/video/win/compatibility_nv12_converter.h"
#include "engine/video/win/runtime_library.h"
#include "engine/video/win/vpl_memory_api.h"

namespace zel {

// The GPU BGRA-to-NV12 converter in front of oneVPL, made as
// create_color_converter makes it; tests put a stand-in there, since the
// video processor exists only on Windows.
using Nv12ConverterFactory = std::function<std::unique_ptr<ColorConverter>(
    ID3D11Device* device, ID3D11Texture2D* source, uint32_t width, uint32_t height, uint32_t fps,
    uint32_t alignedWidth, uint32_t alignedHeight)>;
Nv12ConverterFactory gpu_nv12_converter_factory();

// How the two Intel backends differ in their encode loop and texts.
struct IntelBackendTexts {
    const char* statusPrefix;  // " failed: oneVPL " / " failed: Media SDK "
    const char* unknownTexture;
    const char* encodeStep;
    const char* syncStep;
    int busyCalls;  // EncodeFrameAsync calls while the device stays busy
    mfxU32 syncWaitMs;
};

// What both Intel backends share: the encoder parameters, the bitstream
// buffer and the busy-retry loop; the session itself is the backend's.
class IntelEncoderBase : public VideoEncoder {
  public:
    const EncoderInfo& info() const override { return info_; }
    // Resets the encoder with the new kbps values; never throws.
    bool setBitrate(uint32_t bitsPerSecond) override;
    void flush() override {}

  protected:
    // The functions both session APIs have.
    struct SessionCalls {
        decltype(&MFXVideoCORE_SetHandle) setHandle = nullptr;
        decltype(&MFXVideoCORE_SyncOperation) syncOperation = nullptr;
        decltype(&MFXVideoENCODE_Init) init = nullptr;
        decltype(&MFXVideoENCODE_Reset) reset = nullptr;
        decltype(&MFXVideoENCODE_GetVideoParam) getVideoParam = nullptr;
        decltype(&MFXVideoENCODE_EncodeFrameAsync) encodeFrameAsync = nullptr;
        decltype(&MFXVideoENCODE_Close) close = nullptr;
        decltype(&MFXClose) closeSession = nullptr;
    };
    IntelEncoderBase(ID3D11Texture2D* inputTexture, const EncoderSettings& settings,
                     const IntelBackendTexts& texts, bool legacy, const char* backendName);

    mfxVideoParam videoParams() const;
    // Throws `category` "<step> failed: <API> <status>" for a negative status.
    void check(ErrorCategory category, const char* step, mfxStatus status) const;
    // Initialises the encoder, reads its parameters back and sizes the
    // bitstream buffer from them. Init failures are category 1 with
    // initStep, reading back category 2 with readStep.
    void initialize(const char* initStep, const char* readStep);
    // Encodes surface with the key-frame request; releaseSurface (may be
    // empty) runs right after the encode calls whatever they returned, and
    // may throw.
    EncodedVideoFrame encodeSurface(mfxFrameSurface1* surface, const CapturedFrame& frame,
                                    uint32_t sequence, bool forceKeyFrame,
                                    const std::function<void()>& releaseSurface);
    void checkTexture(const CapturedFrame& frame) const;
    // Encoder, session, then the library (the backend unloads its loader
    // in between).
    void closeSession() noexcept;
    uint16_t kbps(uint32_t bitsPerSecond) const;

    RuntimeLibrary library_;
    SessionCalls calls_;
    mfxSession session_ = nullptr;
    bool initialized_ = false;
    ID3D11Texture2D* inputTexture_;  // not owned
    EncoderSettings settings_;       // settings_.bitrate is the rate in force
    uint16_t alignedWidth_, alignedHeight_;
    mfxFrameInfo frameInfo_{};  // as the encoder reported it after initialisation
    std::vector<mfxU8> buffer_;
    mfxBitstream bitstream_{};
    IntelBackendTexts texts_;
    bool legacy_;
    EncoderInfo info_;
};

// H.264 through the oneVPL 2.x dispatcher (libvpl.dll) on an Intel GPU: the
// BGRA picture converted to NV12 on the GPU into a 16-aligned texture that
// is imported into oneVPL without a copy, encoded in low-power mode. The
// dispatcher is loaded at construction and freed with the object. Session
// thread only.
class VplEncoder final : public IntelEncoderBase {
  public:
    // Throws EngineError: the converter's errors, category 1 when the
    // dispatcher, a hardware session or a set-up step fails, category 2 when
    // the parameters cannot be read back. A failed construction leaves
    // nothing loaded.
    VplEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture, const EncoderSettings& settings,
               RuntimeLoader loader = system_runtime_loader(),
               Nv12ConverterFactory converter = gpu_nv12_converter_factory());
    ~VplEncoder() override;
    EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                             bool forceKeyFrame) override;

  private:
    void open(ID3D11Device* device, const RuntimeLoader& loader);
    void release() noexcept;

    std::unique_ptr<ColorConverter> converter_;
    decltype(&MFXUnload) unload_ = nullptr;
    mfxLoader loader_ = nullptr;
    vpl::MemoryInterface* memory_ = nullptr;  // the session's
};

// H.264 through the Media SDK 1.x session API (MFXInit) of whichever of
// libvpl.dll, libmfx.dll and libmfxhw64.dll gives a hardware session, fed
// from system memory by the compatibility NV12 converter. The runtime is
// loaded at construction and freed with the object. Session thread only.
class LegacyMfxEncoder final : public IntelEncoderBase {
  public:
    // Throws EngineError: the converter's errors, category 1 when no runtime
    // gives a hardware session, one lacks a function or initialisation
    // fails, category 2 when the parameters cannot be read back. A failed
    // construction leaves nothing loaded.
    LegacyMfxEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                     const EncoderSettings& settings,
                     RuntimeLoader loader = system_runtime_loader());
    ~LegacyMfxEncoder() override;
    EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                             bool forceKeyFrame) override;

  private:
    // One input picture in system memory. The runtime may keep a surface
    // after EncodeFrameAsync returns (it counts that in Data.Locked) and
    // reads it later, so each lives, at a fixed address with planes of its
    // own, until the encoder is closed.
    struct InputSurface {
        mfxFrameSurface1 surface{};
        std::vector<uint8_t> planes;
    };
    void open(ID3D11Device* device, const RuntimeLoader& loader);
    // A surface the runtime does not hold, made when all are held; throws
    // category 2 when the runtime holds more than any encode needs.
    InputSurface& freeSurface();

    CompatibilityNv12Converter converter_;
    // Freed after the destructor has closed the encoder that may read them.
    std::vector<std::unique_ptr<InputSurface>> surfaces_;
};

}  // namespace zel
