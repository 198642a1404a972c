/*
 * Drives the AMF H.264 encoder on a Direct3D 11 device. open loads the runtime, checks its version
 * and creates the factory, context and component, and configure then sets properties before Init.
 * encode wraps the one registered texture as a surface, submits it and polls for output. A FIFO of
 * pending entries gives each access unit the sequence, timestamp and key-frame flag of its
 * submitted picture. Setup failures throw Unavailable and runtime failures throw EncoderFailed;
 * release tears everything down in reverse order.
 */
#include "engine/video/win/amf_encoder.h"

#include <string>
#include <thread>

#include "base/engine_error.h"

namespace zel {

namespace {

// This is both the lowest runtime version accepted and the version passed to AMFInit. It packs as
// (1 << 48) | (4 << 32) | (29 << 16).
constexpr uint64_t kRequiredVersion = amf::make_version(1, 4, 29, 0);
// encode polls for output at most this many times, yielding between polls.
constexpr int kOutputTries = 4;

std::string version_text(uint64_t v) {
    return std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." +
           std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF);
}

void check(ErrorCategory category, const char* step, amf::Result result) {
    if (result != amf::kOk) {
        throw EngineError(category, std::string(step) + " failed: AMF " + std::to_string(result));
    }
}

void check_setup(const char* step, amf::Result result) {
    check(ErrorCategory::Unavailable, step, result);
}

void check_run(const char* step, amf::Result result) {
    check(ErrorCategory::EncoderFailed, step, result);
}

// Releases one AMF reference when it goes.
template <typename T>
struct Held {
    // Null means nothing is held and nothing is released.
    T* p = nullptr;
    ~Held() {
        if (p) p->table->Release(p);
    }
};

}  // namespace

// A throwing constructor gets no destructor call, so the catch runs release to drop whatever open
// had already acquired.
AmfEncoder::AmfEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                       const EncoderSettings& settings, RuntimeLoader loader)
    : inputTexture_(inputTexture), settings_(settings) {
    info_.backendName = encoder_backend_display_name(EncoderBackendKind::Amf);
    info_.bitstreamFormat = "H.264 Annex-B";
    info_.codecId = kCodecH264;
    try {
        open(device, loader);
        configure();
    } catch (...) {
        release();
        throw;
    }
}

AmfEncoder::~AmfEncoder() {
    release();
}

// Each step needs the one before it: the library gives the entry points, AMFInit gives the
// factory, and the component is created on the DX11-initialised context.
void AmfEncoder::open(ID3D11Device* device, const RuntimeLoader& loader) {
    library_ = RuntimeLibrary(loader(L"amfrt64.dll"));
    if (!library_) throw EngineError(ErrorCategory::Unavailable, "AMD AMF runtime is unavailable");
    const auto queryVersion = library_.symbol<amf::QueryVersionFn>("AMFQueryVersion");
    if (!queryVersion) {
        throw EngineError(ErrorCategory::Unavailable,
                          "AMD AMF runtime version entry point is unavailable");
    }
    uint64_t version = 0;
    check_setup("Query AMF runtime version", queryVersion(&version));
    if (version < kRequiredVersion) {
        throw EngineError(ErrorCategory::Unavailable, "AMD AMF runtime " + version_text(version) +
                                                          " is below required " +
                                                          version_text(kRequiredVersion));
    }
    const auto init = library_.symbol<amf::InitFn>("AMFInit");
    if (!init) throw EngineError(ErrorCategory::Unavailable, "AMD AMF entry point is unavailable");
    check_setup("AMFInit", init(kRequiredVersion, &factory_));
    check_setup("CreateContext", factory_->table->CreateContext(factory_, &context_));
    check_setup("InitDX11", context_->table->InitDX11(context_, device, amf::kDx11_0));
    check_setup("Create AMF H.264 encoder",
                factory_->table->CreateComponent(factory_, context_, L"AMFVideoEncoderVCE_AVC",
                                                 &component_));
}

amf::Result AmfEncoder::setProperty(const wchar_t* name, const amf::Variant& value) {
    return component_->table->SetProperty(component_, name, value);
}

// All properties must be set before Init. A failed property throws EncoderFailed, while a failed
// Init throws Unavailable.
void AmfEncoder::configure() {
    const auto w = int32_t(settings_.width), h = int32_t(settings_.height);
    const int64_t bitrate = settings_.bitrate;
    const struct {
        const wchar_t* name;
        amf::Variant value;
        const char* step;
    } properties[] = {
        {L"Usage", amf::int64_variant(1), "Set AMF usage"},  // ultra low latency
        {L"QualityPreset", amf::int64_variant(1), "Set AMF speed preset"},
        {L"Profile", amf::int64_variant(77), "Set AMF profile"},  // Main
        {L"ProfileLevel", amf::int64_variant(42), "Set AMF profile level"},
        {L"FrameSize", amf::size_variant(w, h), "Set AMF frame size"},
        {L"FrameRate", amf::rate_variant(settings_.fps, 1), "Set AMF frame rate"},
        {L"RateControlMethod", amf::int64_variant(1), "Set AMF CBR"},
        {L"TargetBitrate", amf::int64_variant(bitrate), "Set AMF target bitrate"},
        {L"PeakBitrate", amf::int64_variant(bitrate), "Set AMF peak bitrate"},
        {L"BPicturesPattern", amf::int64_variant(0), "Disable AMF B-frames"},
        {L"MaxNumRefFrames", amf::int64_variant(1), "Set AMF references"},
        {L"HeaderInsertionSpacing", amf::int64_variant(0), "Set AMF header insertion"},
    };
    for (const auto& p : properties) check_run(p.step, setProperty(p.name, p.value));
    check_setup("Initialize AMF encoder",
                component_->table->Init(component_, amf::kSurfaceBgra, w, h));
}

// Running this twice is harmless because each pointer is nulled after use. The component goes
// before the context it was created on. The factory is only forgotten, and the library is unloaded
// last so its code stays mapped while Terminate and Release run.
void AmfEncoder::release() noexcept {
    if (component_) {
        component_->table->Terminate(component_);
        component_->table->Release(component_);
        component_ = nullptr;
    }
    if (context_) {
        context_->table->Terminate(context_);
        context_->table->Release(context_);
        context_ = nullptr;
    }
    factory_ = nullptr;
    pending_.clear();
    library_.reset();
}

EncodedVideoFrame AmfEncoder::encode(const CapturedFrame& frame, uint32_t sequence,
                                     bool forceKeyFrame) {
    if (frame.texture != inputTexture_) {
        throw EngineError(ErrorCategory::Unsupported, "AMF received an unregistered texture");
    }
    Held<amf::Surface> surface;
    check_run("Wrap D3D11 texture for AMF", context_->table->CreateSurfaceFromDX11Native(
                                                context_, frame.texture, &surface.p, nullptr));
    // AMF counts time in 100-nanosecond units.
    surface.p->table->SetPts(surface.p, int64_t(frame.timestampUs * 10));
    // The output's keyFrame flag comes from this request as stored in pending_, not from the
    // bitstream.
    if (forceKeyFrame) {
        auto* s = surface.p;
        check_run("Force AMF IDR",
                  s->table->SetProperty(s, L"ForcePictureType", amf::int64_variant(2)));
        check_run("Insert AMF SPS",
                  s->table->SetProperty(s, L"InsertSPS", amf::bool_variant(true)));
        check_run("Insert AMF PPS",
                  s->table->SetProperty(s, L"InsertPPS", amf::bool_variant(true)));
    }
    const amf::Result submitted =
        component_->table->SubmitInput(component_, reinterpret_cast<amf::Data*>(surface.p));
    if (submitted == amf::kInputFull || submitted == amf::kNeedMoreInput) {
        // The component did not take the picture: nothing is pending for it.
        return queryOutput();
    }
    check_run("Submit AMF frame", submitted);
    // Outputs are matched to entries strictly in submit order.
    pending_.push_back({sequence, frame.timestampUs, forceKeyFrame});
    for (int attempt = 0; attempt < kOutputTries; ++attempt) {
        if (attempt > 0) std::this_thread::yield();
        EncodedVideoFrame out = queryOutput();
        if (out.hasOutput) return out;
    }
    // The entry stays queued and pairs with an output returned by a later call.
    return {};
}

EncodedVideoFrame AmfEncoder::queryOutput() {
    Held<amf::Data> data;
    const amf::Result result = component_->table->QueryOutput(component_, &data.p);
    // Not ready yet: this is not an error.
    if (result == amf::kRepeat || result == amf::kNeedMoreInput) return {};
    // A failure is reported even when it comes without data, so that a
    // broken component does not pass for one that is still busy.
    check_run("Query AMF output", result);
    if (data.p == nullptr) return {};
    Held<amf::Buffer> buffer;
    const amf::Result queried = data.p->table->QueryInterface(data.p, &amf::kBufferIid,
                                                              reinterpret_cast<void**>(&buffer.p));
    // Output that arrives with no pending entry cannot be attributed to any picture, so it is
    // treated as a failure.
    if (queried != amf::kOk || buffer.p == nullptr || pending_.empty()) {
        throw EngineError(ErrorCategory::EncoderFailed, "AMF returned invalid output metadata");
    }
    const Pending entry = pending_.front();
    pending_.pop_front();
    EncodedVideoFrame out;
    const auto* bytes = static_cast<const uint8_t*>(buffer.p->table->GetNative(buffer.p));
    const size_t size = buffer.p->table->GetSize(buffer.p);
    // A null or empty buffer still yields hasOutput with empty data.
    if (bytes && size) out.data.assign(bytes, bytes + size);
    out.sequence = entry.sequence;
    out.timestampUs = entry.timestampUs;
    out.keyFrame = entry.keyFrame;
    out.hasOutput = true;
    return out;
}

// Example: going from 20,000,000 to 30,000,000 sets the peak first; going down to 10,000,000 sets
// the target first. On failure the first property is set back and settings_ keeps the old rate.
bool AmfEncoder::setBitrate(uint32_t bitsPerSecond) {
    const uint32_t current = settings_.bitrate;
    if (bitsPerSecond == current) return true;
    // Raising moves the peak first, lowering the target first: the target
    // never exceeds the peak in between.
    const bool raise = bitsPerSecond > current;
    const wchar_t* first = raise ? L"PeakBitrate" : L"TargetBitrate";
    const wchar_t* second = raise ? L"TargetBitrate" : L"PeakBitrate";
    if (setProperty(first, amf::int64_variant(bitsPerSecond)) != amf::kOk) return false;
    if (setProperty(second, amf::int64_variant(bitsPerSecond)) != amf::kOk) {
        setProperty(first, amf::int64_variant(current));
        return false;
    }
    settings_.bitrate = bitsPerSecond;
    return true;
}

void AmfEncoder::flush() {
    // Drain's result is ignored. Clearing pending_ unlinks queued entries from any later output.
    if (component_) component_->table->Drain(component_);
    pending_.clear();
}

}  // namespace zel
