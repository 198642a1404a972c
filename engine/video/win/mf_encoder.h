#pragma once

#include <d3d11.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include <deque>
#include <memory>
#include <vector>

#include "base/win/com_ptr.h"
#include "engine/video/video_types.h"
#include "engine/video/win/compatibility_nv12_converter.h"

// strmif.h declares the codec API without giving __uuidof its id.
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8,
                0xda)

namespace zel {

// One encoder transform that enumeration found: its activation object, or
// a stand-in in tests.
class MfTransformSource {
  public:
    virtual ~MfTransformSource() = default;
    // Creates the transform; the HRESULT of the activation.
    virtual HRESULT activate(ComPtr<IMFTransform>& transform) = 0;
    // Tells the source that the transform it made is no longer used (some
    // hardware transforms hold the GPU until then).
    virtual void shutdown() = 0;
};

// The Media Foundation calls that are not a transform's own: start-up,
// enumeration and the objects the engine makes. Tests replace it to offer
// transforms of their own, since enumeration with the hardware flag finds
// only what the system registered.
class MediaFoundationPlatform {
  public:
    virtual ~MediaFoundationPlatform() = default;
    // MFStartup(MF_VERSION, MFSTARTUP_FULL).
    virtual HRESULT startup() = 0;
    virtual void shutdown() = 0;
    // MFTEnumEx in MFT_CATEGORY_VIDEO_ENCODER with these flags, NV12 video
    // in and outputSubtype video out; the transforms in the order found.
    virtual HRESULT enumEncoders(UINT32 flags, const GUID& outputSubtype,
                                 std::vector<std::unique_ptr<MfTransformSource>>& found) = 0;
    virtual HRESULT createMediaType(ComPtr<IMFMediaType>& type) = 0;
    virtual HRESULT createMemoryBuffer(DWORD size, ComPtr<IMFMediaBuffer>& buffer) = 0;
    virtual HRESULT createSample(ComPtr<IMFSample>& sample) = 0;
};

// The system's: mfplat.dll, looked up at first use (a Windows without
// Media Foundation then fails the start-up instead of keeping the engine
// from starting) and kept for the process's life.
MediaFoundationPlatform& system_media_foundation();

// H.264 or HEVC through a Media Foundation encoder transform: the GPU's
// (hardware = true) or Windows's software one. Pictures reach it as NV12
// in memory from the compatibility converter; an asynchronous transform is
// driven by polling its event queue. The transform may return a picture's
// access unit during a later call; the pending list pairs outputs with the
// pictures they encode. Session thread only.
class MfH264Encoder final : public VideoEncoder {
  public:
    // Throws EngineError: the converter's errors, category 1 when Media
    // Foundation does not start, no transform is registered, every
    // transform refused the format or a media-type attribute cannot be
    // set. A failed construction leaves Media Foundation shut down.
    MfH264Encoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                  const EncoderSettings& settings, bool hardware, bool hevc,
                  MediaFoundationPlatform& platform = system_media_foundation());
    ~MfH264Encoder() override;
    MfH264Encoder(const MfH264Encoder&) = delete;
    MfH264Encoder& operator=(const MfH264Encoder&) = delete;

    const EncoderInfo& info() const override { return info_; }
    EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                             bool forceKeyFrame) override;
    // Rewrites the codec API's mean bitrate; false without a codec API.
    bool setBitrate(uint32_t bitsPerSecond) override;
    // Discards the transform's queued work and the pending pictures.
    void flush() override;

    // The texts of one use of the class.
    struct Texts {
        const char* backendName;
        const char* noneRegistered;
        const char* allRejected;
    };

  private:
    struct Pending {
        uint32_t sequence;
        uint64_t timestampUs;
        bool keyFrame;
    };

    bool setUpTransform(MfTransformSource& source);
    ComPtr<IMFMediaType> mediaType(bool output);
    void setCodecApi();
    bool waitForEvent(MediaEventType type);
    ComPtr<IMFSample> inputSample(const CapturedFrame& frame, uint32_t sequence);
    EncodedVideoFrame collectOutput();
    void release() noexcept;

    MediaFoundationPlatform& platform_;
    CompatibilityNv12Converter converter_;
    ID3D11Texture2D* inputTexture_;  // not owned
    EncoderSettings settings_;       // settings_.bitrate is the rate in force
    bool hardware_;
    bool hevc_;
    Texts texts_;
    bool started_ = false;
    bool async_ = false;
    std::unique_ptr<MfTransformSource> source_;
    ComPtr<IMFTransform> transform_;
    ComPtr<IMFMediaEventGenerator> events_;
    ComPtr<ICodecAPI> codecApi_;
    DWORD inputStreamId_ = 0;
    DWORD outputStreamId_ = 0;
    MFT_OUTPUT_STREAM_INFO outputInfo_{};
    // Events of the other kind seen while waiting for one kind: a transform
    // asks for each input and announces each output once, so none may be
    // lost.
    int needInputEvents_ = 0;
    int haveOutputEvents_ = 0;
    std::deque<Pending> pending_;  // one per input the transform took, oldest first
    EncoderInfo info_;
};

}  // namespace zel
