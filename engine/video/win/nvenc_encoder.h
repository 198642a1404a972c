#pragma once

#include <d3d11.h>

#include "engine/video/video_types.h"
#include "engine/video/win/nvenc_api.h"
#include "engine/video/win/runtime_library.h"

namespace zel {

// H.264 or HEVC (settings.preferHevc) on an NVIDIA GPU through
// nvEncodeAPI64.dll, loaded at construction and freed with the object. One
// encode session on the engine's device, the one input texture registered
// (BGRA or NV12), one bitstream buffer; every picture is encoded
// synchronously with the lowest-latency settings: constant bitrate with a
// VBV of one to eight frames, no B-frames, one reference, IDR pictures only
// on request, parameter sets with every IDR, BT.709 studio range. Session
// thread only.
class NvEncoder final : public VideoEncoder {
  public:
    // Throws EngineError: category 4 for an input texture that is neither
    // BGRA nor NV12, category 1 when the runtime is missing or too old,
    // category 2 naming a failed set-up step. A failed construction leaves
    // nothing loaded.
    NvEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture, const EncoderSettings& settings,
              RuntimeLoader loader = system_runtime_loader());
    ~NvEncoder() override;
    NvEncoder(const NvEncoder&) = delete;
    NvEncoder& operator=(const NvEncoder&) = delete;

    const EncoderInfo& info() const override { return info_; }
    EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                             bool forceKeyFrame) override;
    // Reconfigures the rate control in place; the stream restarts with an
    // IDR picture.
    bool setBitrate(uint32_t bitsPerSecond) override;
    void flush() override {}

  private:
    void open(ID3D11Device* device, const RuntimeLoader& loader);
    void configure();
    // Bitstream buffer, registered texture, session, then the library.
    void release() noexcept;
    // Throws category 2 "<step> failed: NVENC <status>" for a failed call.
    static void check(const char* step, NVENCSTATUS status);
    uint32_t vbvSize(uint32_t bitrate) const;

    RuntimeLibrary library_;
    NV_ENCODE_API_FUNCTION_LIST api_{};
    void* encoder_ = nullptr;
    GUID codec_{};
    NV_ENC_CONFIG config_{};
    // Its encodeConfig points at config_.
    NV_ENC_INITIALIZE_PARAMS initParams_{};
    NV_ENC_REGISTERED_PTR registered_ = nullptr;
    NV_ENC_OUTPUT_PTR bitstream_ = nullptr;
    ID3D11Texture2D* inputTexture_;  // not owned
    NV_ENC_BUFFER_FORMAT bufferFormat_ = NV_ENC_BUFFER_FORMAT_ARGB;
    EncoderSettings settings_;  // settings_.bitrate is the rate in force
    EncoderInfo info_;
};

}  // namespace zel
