#pragma once

#include <d3d11.h>

#include <deque>

#include "engine/video/video_types.h"
#include "engine/video/win/amf_api.h"
#include "engine/video/win/runtime_library.h"

namespace zel {

// H.264 on an AMD GPU through amfrt64.dll (runtime 1.4.29.0 or newer),
// loaded at construction and freed with the object: the AVC encoder
// component in ultra-low-latency, speed-preset, constant-bitrate mode on
// BGRA input, each picture wrapped as an AMF surface without a copy. The
// component may return a picture's access unit during a later call; the
// pending list pairs outputs with the pictures they encode. Session thread
// only.
class AmfEncoder final : public VideoEncoder {
  public:
    // Throws EngineError: category 1 when the runtime is missing, too old or
    // fails to come up, category 2 naming a refused property. A failed
    // construction leaves nothing loaded.
    AmfEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture, const EncoderSettings& settings,
               RuntimeLoader loader = system_runtime_loader());
    ~AmfEncoder() override;
    AmfEncoder(const AmfEncoder&) = delete;
    AmfEncoder& operator=(const AmfEncoder&) = delete;

    const EncoderInfo& info() const override { return info_; }
    EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                             bool forceKeyFrame) override;
    // Rewrites "TargetBitrate" and "PeakBitrate" so that the target never
    // exceeds the peak on the way.
    bool setBitrate(uint32_t bitsPerSecond) override;
    // Drains the component and forgets the pictures still pending.
    void flush() override;

  private:
    struct Pending {
        uint32_t sequence;
        uint64_t timestampUs;
        bool keyFrame;
    };

    void open(ID3D11Device* device, const RuntimeLoader& loader);
    void configure();
    EncodedVideoFrame queryOutput();
    amf::Result setProperty(const wchar_t* name, const amf::Variant& value);
    // Component, context, factory, then the library.
    void release() noexcept;

    RuntimeLibrary library_;
    amf::Factory* factory_ = nullptr;  // owned by the library, not counted
    amf::Context* context_ = nullptr;
    amf::Component* component_ = nullptr;
    ID3D11Texture2D* inputTexture_;  // not owned
    EncoderSettings settings_;       // settings_.bitrate is the rate in force
    std::deque<Pending> pending_;    // one per picture the component took, oldest first
    EncoderInfo info_;
};

}  // namespace zel
