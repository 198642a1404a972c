/*
 * Encodes a captured texture to H.264 or HEVC through a Media Foundation encoder transform, on
 * hardware or on the CPU, reached through a MediaFoundationPlatform object whose system version
 * loads mfplat.dll at run time. Construction starts Media Foundation, lists the matching encoders
 * and keeps the first one whose transform accepts the output and input types; release undoes this
 * in reverse. Each encode converts the texture to NV12 in memory, copies it into a sample stamped
 * from the sequence number and fps, and feeds it to the transform. Outputs are paired first-in
 * first-out with pending_ entries to restore each frame's sequence, timestamp and key-frame flag.
 * Asynchronous transforms are paced by counting their NeedInput and HaveOutput events.
 */
#include "engine/video/win/mf_encoder.h"

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/engine_error.h"
#include "engine/video/annex_b.h"
#include "engine/video/win/runtime_library.h"

namespace zel {

namespace {

// Smallest output buffer allocated when the transform expects the caller to provide samples.
constexpr DWORD kMinimumOutputBytes = 4 * 1024 * 1024;
// How long waitForEvent polls before it gives up.
constexpr auto kEventLimit = std::chrono::milliseconds(1000);
// Floor for the codec's buffer size, in bits. At 20 Mbit/s and 60 fps, bitrate/fps is 333333 and
// is used as it is. At 1 Mbit/s and 60 fps it would be 16666, so 64000 is used.
constexpr UINT32 kMinimumCodecBuffer = 64'000;
constexpr uint64_t kTicksPerSecond = 10'000'000;  // Media Foundation's 100 ns

// The cast to unsigned prints the full 32-bit pattern of a negative HRESULT: "0x" and eight hex
// digits, 10 characters plus the terminator, within 16.
std::string hex_hresult(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

[[noreturn]] void fail(ErrorCategory category, const std::string& message) {
    throw EngineError(category, message);
}

// Throws Unavailable. Reached from mediaType during construction, so a refused attribute setter
// ends the whole construction instead of moving on to the next transform.
void check_attribute(const char* step, HRESULT hr) {
    if (FAILED(hr))
        fail(ErrorCategory::Unavailable, std::string(step) + " failed: " + hex_hresult(hr));
}

// ---- the system's Media Foundation ----

class ActivateSource final : public MfTransformSource {
  public:
    // Holds one activation object from the enumeration, taking over the reference the list gave.
    explicit ActivateSource(IMFActivate* activate) : activate_(activate) {}
    HRESULT activate(ComPtr<IMFTransform>& transform) override {
        return activate_->ActivateObject(__uuidof(IMFTransform), transform.putVoid());
    }
    void shutdown() override { activate_->ShutdownObject(); }

  private:
    ComPtr<IMFActivate> activate_;
};

// Loads mfplat.dll only from System32 and looks up the six functions it needs. If any is missing,
// startup reports ERROR_MOD_NOT_FOUND as an HRESULT, and the constructor turns that into an
// Unavailable error.
class SystemMediaFoundation final : public MediaFoundationPlatform {
  public:
    SystemMediaFoundation()
        : library_(::LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        startup_ = library_.symbol<decltype(&MFStartup)>("MFStartup");
        shutdown_ = library_.symbol<decltype(&MFShutdown)>("MFShutdown");
        enum_ = library_.symbol<decltype(&MFTEnumEx)>("MFTEnumEx");
        mediaType_ = library_.symbol<decltype(&MFCreateMediaType)>("MFCreateMediaType");
        buffer_ = library_.symbol<decltype(&MFCreateMemoryBuffer)>("MFCreateMemoryBuffer");
        sample_ = library_.symbol<decltype(&MFCreateSample)>("MFCreateSample");
    }

    HRESULT startup() override {
        // Checking all six here is what lets the other members call them without null checks,
        // since the constructor calls startup before any of them.
        if (!startup_ || !shutdown_ || !enum_ || !mediaType_ || !buffer_ || !sample_)
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        return startup_(MF_VERSION, MFSTARTUP_FULL);
    }
    void shutdown() override {
        if (shutdown_) shutdown_();
    }
    // Asks for encoders from NV12 to the given subtype, with the given flags. When enumeration
    // fails, found is left unchanged.
    HRESULT enumEncoders(UINT32 flags, const GUID& outputSubtype,
                         std::vector<std::unique_ptr<MfTransformSource>>& found) override {
        const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
        const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, outputSubtype};
        IMFActivate** activates = nullptr;
        UINT32 count = 0;
        const HRESULT hr =
            enum_(MFT_CATEGORY_VIDEO_ENCODER, flags, &input, &output, &activates, &count);
        if (FAILED(hr)) return hr;
        // The list takes over each activation object's reference.
        for (UINT32 i = 0; i < count; ++i)
            found.push_back(std::make_unique<ActivateSource>(activates[i]));
        ::CoTaskMemFree(activates);
        return hr;
    }
    HRESULT createMediaType(ComPtr<IMFMediaType>& type) override { return mediaType_(type.put()); }
    HRESULT createMemoryBuffer(DWORD size, ComPtr<IMFMediaBuffer>& buffer) override {
        return buffer_(size, buffer.put());
    }
    HRESULT createSample(ComPtr<IMFSample>& sample) override { return sample_(sample.put()); }

  private:
    RuntimeLibrary library_;
    decltype(&MFStartup) startup_ = nullptr;
    decltype(&MFShutdown) shutdown_ = nullptr;
    decltype(&MFTEnumEx) enum_ = nullptr;
    decltype(&MFCreateMediaType) mediaType_ = nullptr;
    decltype(&MFCreateMemoryBuffer) buffer_ = nullptr;
    decltype(&MFCreateSample) sample_ = nullptr;
};

// Gives the backend name, the text used when no encoder is registered, and the text used when
// every registered encoder refuses the types. Only the hardware H.264 one is called legacy.
MfH264Encoder::Texts texts_for(bool hardware, bool hevc) {
    if (hardware && hevc) {
        return {"GPU HEVC (Media Foundation)",
                "No hardware HEVC Media Foundation encoder is registered",
                "Hardware HEVC encoder rejected the ZEL Stream format"};
    }
    if (hardware) {
        return {"Legacy GPU H.264 (Media Foundation)",
                "No legacy hardware H.264 Media Foundation encoder is registered",
                "Legacy hardware H.264 encoder rejected the ZEL Stream format"};
    }
    if (hevc) {
        return {"CPU HEVC (Media Foundation)", "Windows CPU HEVC encoder is unavailable",
                "Windows CPU HEVC encoder rejected the ZEL Stream format"};
    }
    return {"CPU H.264 (Media Foundation)", "Windows CPU H.264 encoder is unavailable",
            "Windows CPU H.264 encoder rejected the ZEL Stream format"};
}

VARIANT bool_value(bool value) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT uint_value(UINT32 value) {
    VARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

}  // namespace

// A function-local static: one platform per process, made on first use and kept until exit.
MediaFoundationPlatform& system_media_foundation() {
    static SystemMediaFoundation platform;
    return platform;
}

// The converter gets the picture size as its aligned size too, so the NV12 picture is not padded.
MfH264Encoder::MfH264Encoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                             const EncoderSettings& settings, bool hardware, bool hevc,
                             MediaFoundationPlatform& platform)
    : platform_(platform),
      converter_(device, inputTexture, settings.width, settings.height, settings.width,
                 settings.height),
      inputTexture_(inputTexture),
      settings_(settings),
      hardware_(hardware),
      hevc_(hevc),
      texts_(texts_for(hardware, hevc)) {
    info_.backendName = texts_.backendName;
    info_.bitstreamFormat = hevc ? "HEVC Annex-B" : "H.264 Annex-B";
    info_.codecId = hevc ? kCodecHevc : kCodecH264;

    // Startup failure throws before started_ is set, so nothing needs undoing. From here on, any
    // throw runs release, which shuts Media Foundation down once.
    const HRESULT started = platform_.startup();
    if (FAILED(started)) {
        fail(ErrorCategory::Unavailable,
             "Media Foundation startup failed: " + hex_hresult(started));
    }
    started_ = true;
    try {
        // Hardware enumeration leaves asynchronous transforms allowed, which is what
        // setUpTransform handles with events. The CPU path asks only for synchronous, local ones.
        // Both are sorted.
        const UINT32 flags =
            hardware ? MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER
                     : MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;
        std::vector<std::unique_ptr<MfTransformSource>> found;
        const HRESULT hr =
            platform_.enumEncoders(flags, hevc ? MFVideoFormat_HEVC : MFVideoFormat_H264, found);
        if (FAILED(hr) || found.empty()) fail(ErrorCategory::Unavailable, texts_.noneRegistered);
        // The first source that sets up is moved out and kept. The rest are destroyed with found
        // at the end of the block, any that failed having already been shut down by
        // setUpTransform.
        for (auto& source : found) {
            if (setUpTransform(*source)) {
                source_ = std::move(source);
                break;
            }
        }
        if (!source_) fail(ErrorCategory::Unavailable, texts_.allRejected);
    } catch (...) {
        release();
        throw;
    }
}

MfH264Encoder::~MfH264Encoder() {
    release();
}

// Ends the stream, drains and ends streaming, then drops the interfaces before shutting down the
// activation object that made them, and shuts Media Foundation down last. Because started_ is
// cleared, a second call does nothing.
void MfH264Encoder::release() noexcept {
    if (transform_) {
        transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
        transform_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
        transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    }
    codecApi_.reset();
    events_.reset();
    transform_.reset();
    if (source_) source_->shutdown();
    source_.reset();
    pending_.clear();
    if (started_) platform_.shutdown();
    started_ = false;
}

// Returns an empty pointer, which rejects the transform, when the type cannot be made or the size,
// rate or aspect cannot be set. A failing attribute set through check_attribute throws instead.
// Both kinds get the settings' frame size, fps/1 and square pixels.
ComPtr<IMFMediaType> MfH264Encoder::mediaType(bool output) {
    ComPtr<IMFMediaType> type;
    if (FAILED(platform_.createMediaType(type))) return {};
    if (output) {
        check_attribute("Set output major type",
                        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
        check_attribute(
            hevc_ ? "Set HEVC output subtype" : "Set H.264 output subtype",
            type->SetGUID(MF_MT_SUBTYPE, hevc_ ? MFVideoFormat_HEVC : MFVideoFormat_H264));
        check_attribute(hevc_ ? "Set HEVC bitrate" : "Set H.264 bitrate",
                        type->SetUINT32(MF_MT_AVG_BITRATE, settings_.bitrate));
        check_attribute("Set progressive output",
                        type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
    } else {
        check_attribute("Set input major type", type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
        check_attribute("Set NV12 input subtype", type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
        check_attribute("Set progressive input",
                        type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
    }
    // These fail the transform rather than the construction.
    if (FAILED(
            MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, settings_.width, settings_.height)) ||
        FAILED(MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, settings_.fps, 1)) ||
        FAILED(MFSetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1))) {
        return {};
    }
    return type;
}

// fps 0 is treated as 1. The buffer size is one frame's share of the bitrate, but at least 64000.
// The GOP is 10 × fps, so 600 at 60 fps.
void MfH264Encoder::setCodecApi() {
    const UINT32 fps = settings_.fps ? settings_.fps : 1;
    const struct {
        const GUID& property;
        VARIANT value;
    } values[] = {
        {CODECAPI_AVEncCommonLowLatency, bool_value(true)},
        {CODECAPI_AVEncCommonRealTime, bool_value(true)},
        {CODECAPI_AVEncCommonRateControlMode, uint_value(eAVEncCommonRateControlMode_CBR)},
        {CODECAPI_AVEncCommonMeanBitRate, uint_value(settings_.bitrate)},
        {CODECAPI_AVEncCommonBufferSize,
         uint_value(std::max(settings_.bitrate / fps, kMinimumCodecBuffer))},
        // A boolean, as the encoders take it (the H.264 decoder alone wants
        // a number).
        {CODECAPI_AVLowLatencyMode, bool_value(true)},
        {CODECAPI_AVEncMPVDefaultBPictureCount, uint_value(0)},
        {CODECAPI_AVEncMPVGOPSize, uint_value(fps * 10)},  // ten seconds
    };
    for (const auto& v : values) {
        // SetValue takes a non-const pointer, so each value is copied first.
        VARIANT value = v.value;
        codecApi_->SetValue(&v.property, &value);  // what a transform refuses it does without
    }
}

// Activates the source's transform, checks that it has at least one input and output stream, and
// sets the codec properties and then the output and input types. It returns true only when it has
// stored the transform as the encoder's own.
bool MfH264Encoder::setUpTransform(MfTransformSource& source) {
    ComPtr<IMFTransform> transform;
    if (FAILED(source.activate(transform)) || !transform) return false;
    // A transform that fails below is released and given back before the
    // next is tried.
    struct GiveBack {
        MfTransformSource& source;
        ComPtr<IMFTransform>& transform;
        bool kept = false;
        ~GiveBack() {
            if (kept) return;
            transform.reset();
            source.shutdown();
        }
    } giveBack{source, transform};

    DWORD inputs = 0, outputs = 0;
    if (FAILED(transform->GetStreamCount(&inputs, &outputs)) || inputs < 1 || outputs < 1)
        return false;
    DWORD inputId = 0, outputId = 0;
    // When a transform gives no stream IDs, stream 0 is used for both.
    if (FAILED(transform->GetStreamIDs(1, &inputId, 1, &outputId))) inputId = outputId = 0;

    ComPtr<IMFMediaType> outputType = mediaType(true);
    if (!outputType) return false;
    ComPtr<IMFMediaType> inputType = mediaType(false);
    if (!inputType) return false;

    bool async = false;
    ComPtr<IMFMediaEventGenerator> events;
    ComPtr<IMFAttributes> attributes;
    UINT32 asyncValue = 0;
    // An asynchronous transform must be unlocked before use and must supply an event generator,
    // which waitForEvent then reads; without one it is rejected.
    if (SUCCEEDED(transform->GetAttributes(attributes.put())) && attributes &&
        SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &asyncValue)) && asyncValue != 0) {
        attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
        async = true;
        if (FAILED(transform.query(events))) return false;
    }
    ComPtr<ICodecAPI> codecApi;
    transform.query(codecApi);
    codecApi_ = std::move(codecApi);
    if (codecApi_) setCodecApi();

    if (FAILED(transform->SetOutputType(outputId, outputType.get(), 0)) ||
        FAILED(transform->SetInputType(inputId, inputType.get(), 0))) {
        // codecApi_ was set on this transform, so it is cleared to keep nothing of a rejected one.
        codecApi_.reset();
        return false;
    }
    MFT_OUTPUT_STREAM_INFO info{};
    if (FAILED(transform->GetOutputStreamInfo(outputId, &info))) {
        codecApi_.reset();
        return false;
    }

    // Set before the moves, so GiveBack leaves the transform to the encoder.
    giveBack.kept = true;
    transform_ = std::move(transform);
    events_ = std::move(events);
    async_ = async;
    inputStreamId_ = inputId;
    outputStreamId_ = outputId;
    outputInfo_ = info;
    // Flushes, then announces streaming and the start of the stream before the first input.
    transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return true;
}

// Returns at once for a synchronous transform. Each event read, of either wanted kind, is counted,
// so an event that arrives early is kept for the later wait. For example, a HaveOutput read while
// waiting for NeedInput raises haveOutputEvents_, and the next wait for output returns without
// polling. It polls without blocking, sleeping 1 ms between empty polls, until kEventLimit.
bool MfH264Encoder::waitForEvent(MediaEventType type) {
    if (!events_) return true;
    int& wanted = type == METransformNeedInput ? needInputEvents_ : haveOutputEvents_;
    const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
    while (wanted == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
        if (hr == MF_E_NO_EVENTS_AVAILABLE) {
            ::Sleep(1);
            continue;
        }
        if (FAILED(hr) || !event) return false;
        MediaEventType got = MEUnknown;
        event->GetType(&got);
        if (got == METransformNeedInput) ++needInputEvents_;
        if (got == METransformHaveOutput) ++haveOutputEvents_;
        // Any other event is dropped.
    }
    --wanted;
    return true;
}

// The frame argument is unused: the converter reads the input texture itself. The duration is
// 10000000 / fps ticks, 166666 at 60 fps, so sequence 3 gets time 499998. The product is computed
// in 64 bits because duration is 64-bit.
ComPtr<IMFSample> MfH264Encoder::inputSample(const CapturedFrame&, uint32_t sequence) {
    const std::vector<uint8_t>& nv12 = converter_.convert();
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    if (FAILED(platform_.createMemoryBuffer(DWORD(nv12.size()), buffer)) ||
        FAILED(platform_.createSample(sample)) || FAILED(sample->AddBuffer(buffer.get()))) {
        fail(ErrorCategory::EncoderFailed, "Could not allocate Media Foundation input sample");
    }
    BYTE* data = nullptr;
    DWORD capacity = 0;
    if (FAILED(buffer->Lock(&data, &capacity, nullptr))) {
        fail(ErrorCategory::EncoderFailed, "Could not lock Media Foundation input sample");
    }
    // The buffer is unlocked before throwing, so the lock does not outlive the failed call.
    if (capacity < nv12.size()) {
        buffer->Unlock();
        fail(ErrorCategory::EncoderFailed, "Could not lock Media Foundation input sample");
    }
    std::memcpy(data, nv12.data(), nv12.size());
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(nv12.size()));
    const uint64_t duration = kTicksPerSecond / (settings_.fps ? settings_.fps : 1);
    sample->SetSampleTime(LONGLONG(sequence * duration));
    sample->SetSampleDuration(LONGLONG(duration));
    return sample;
}

// Refuses any texture but the input (Unsupported). For an asynchronous transform it first waits
// for NeedInput. A forced key frame is requested through the codec API, when there is one, before
// the sample goes in.
EncodedVideoFrame MfH264Encoder::encode(const CapturedFrame& frame, uint32_t sequence,
                                        bool forceKeyFrame) {
    if (frame.texture != inputTexture_) {
        fail(ErrorCategory::Unsupported, "Media Foundation encoder received an unknown texture");
    }
    if (async_ && !waitForEvent(METransformNeedInput)) {
        fail(ErrorCategory::EncoderFailed, "Legacy GPU encoder did not request an input frame");
    }
    if (forceKeyFrame && codecApi_) {
        // A number, as the property is documented.
        VARIANT value = uint_value(1);
        codecApi_->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &value);
    }
    const ComPtr<IMFSample> sample = inputSample(frame, sequence);
    HRESULT hr = transform_->ProcessInput(inputStreamId_, sample.get(), 0);
    EncodedVideoFrame kept;
    // MF_E_NOTACCEPTING is answered by collecting one output and retrying the input once. A second
    // refusal throws.
    if (hr == MF_E_NOTACCEPTING) {
        // The transform wants its output taken first.
        kept = collectOutput();
        hr = transform_->ProcessInput(inputStreamId_, sample.get(), 0);
    }
    if (FAILED(hr))
        fail(ErrorCategory::EncoderFailed,
             "Media Foundation H.264 input failed: " + hex_hresult(hr));
    // Pushed only after the input is accepted, so pending_ stays matched one-for-one with what the
    // transform holds.
    pending_.push_back({sequence, frame.timestampUs, forceKeyFrame});
    // An output taken during the retry is returned without waiting for HaveOutput; the new input's
    // output comes on a later call.
    if (kept.hasOutput) return kept;
    // No HaveOutput within the limit gives an empty result, not an error; the pending entry stays
    // for a later output.
    if (async_ && !waitForEvent(METransformHaveOutput)) return {};
    return collectOutput();
}

// When the transform does not provide its own samples, a buffer of max(cbSize, 4 MiB) is made for
// it. MF_E_TRANSFORM_NEED_MORE_INPUT gives an empty result and leaves pending_ as it was. Any
// other failure, a missing sample or an empty pending_ throws EncoderFailed.
EncodedVideoFrame MfH264Encoder::collectOutput() {
    ComPtr<IMFSample> ours;
    if (!(outputInfo_.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES)) {
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(platform_.createMemoryBuffer(std::max(outputInfo_.cbSize, kMinimumOutputBytes),
                                                buffer)) ||
            FAILED(platform_.createSample(ours)) || FAILED(ours->AddBuffer(buffer.get()))) {
            fail(ErrorCategory::EncoderFailed, "Could not allocate Media Foundation output sample");
        }
    }
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = outputStreamId_;
    output.pSample = ours.get();
    DWORD status = 0;
    const HRESULT hr = transform_->ProcessOutput(0, 1, &output, &status);
    // Events attached to the output are released at once and not read.
    if (output.pEvents) output.pEvents->Release();
    // A sample the transform made is ours to release; ours stays ours.
    ComPtr<IMFSample> sample =
        output.pSample == ours.get() ? std::move(ours) : ComPtr<IMFSample>(output.pSample);
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return {};
    if (FAILED(hr) || !sample || pending_.empty()) {
        fail(ErrorCategory::EncoderFailed,
             "Media Foundation H.264 output failed: " + hex_hresult(hr));
    }
    ComPtr<IMFMediaBuffer> contiguous;
    if (FAILED(sample->ConvertToContiguousBuffer(contiguous.put()))) {
        fail(ErrorCategory::EncoderFailed, "Could not read Media Foundation H.264 output");
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(contiguous->Lock(&data, nullptr, &length))) {
        fail(ErrorCategory::EncoderFailed, "Could not lock Media Foundation H.264 output");
    }
    EncodedVideoFrame out;
    out.data.assign(data, data + length);
    contiguous->Unlock();
    // Every output is converted in place, so the data matches the Annex-B format that info_
    // reports.
    length_prefixed_to_annex_b(out.data);

    // The oldest entry goes with this output. B-pictures are set to 0 in setCodecApi.
    const Pending entry = pending_.front();
    pending_.pop_front();
    UINT32 cleanPoint = 0;
    // The sample's clean-point flag decides the key frame when present; otherwise it is whether a
    // key frame was asked for.
    out.keyFrame = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint))
                       ? cleanPoint != 0
                       : entry.keyFrame;
    out.sequence = entry.sequence;
    out.timestampUs = entry.timestampUs;
    out.hasOutput = true;
    return out;
}

// Only the codec API's mean bitrate is changed; the media types keep the rate of construction.
// settings_.bitrate changes only on success, so a refused rate is tried again next time.
bool MfH264Encoder::setBitrate(uint32_t bitsPerSecond) {
    if (bitsPerSecond == settings_.bitrate) return true;
    if (!codecApi_) return false;
    VARIANT value = uint_value(bitsPerSecond);
    if (FAILED(codecApi_->SetValue(&CODECAPI_AVEncCommonMeanBitRate, &value))) return false;
    settings_.bitrate = bitsPerSecond;
    return true;
}

// Pending entries are dropped with the transform's queued data, so later outputs are not paired
// with inputs that were discarded.
void MfH264Encoder::flush() {
    if (transform_) transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    pending_.clear();
}

}  // namespace zel
