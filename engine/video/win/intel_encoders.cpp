/*
 * Encodes captured Direct3D 11 textures to H.264 Annex-B through Intel's runtime, with two
 * backends built on one shared base. The base builds constant-bitrate parameters, initializes the
 * encoder, sizes the bitstream buffer from what the runtime reports, and runs the
 * encode-then-synchronize loop. VplEncoder loads the oneVPL dispatcher, filters for a hardware
 * D3D11 implementation, and imports the converter's NV12 output texture as a surface for each
 * frame. LegacyMfxEncoder tries several libraries and implementations with MFXInit and copies NV12
 * planes into a pool of system-memory surfaces. Each constructor must run open before initialize,
 * which needs session_ and the calls_ function pointers the backend resolved; on failure it tears
 * down what was opened before rethrowing.
 */
#include "engine/video/win/intel_encoders.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>

#include "base/engine_error.h"

namespace zel {

namespace {

constexpr size_t kMinimumBitstreamBytes = 0x400000;  // 4 MiB
// Any reported size below this many KB gets the 4 MiB floor instead: 4195 * 1000 = 4 195 000 bytes
// is the first product above 4 194 304, so from here on the reported size already exceeds the
// floor.
constexpr mfxU16 kMinimumReportedKB = 4195;
// Passed only when a key frame is forced, asking for an IDR picture.
constexpr mfxU16 kFrameTypeIdr = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;

// Rounded up to a multiple of 16 in 16-bit arithmetic, as the encoders'
// frame fields are.
uint16_t align16(uint32_t value) {
    // For example, 1080 becomes 1095 & 0xFFF0 = 1088, and 1920 stays 1920.
    return uint16_t((value + 15u) & 0xFFF0u);
}

// The runtime's export of that name into fn, or category-1 "<missing><name>".
template <typename Fn>
void require_symbol(const RuntimeLibrary& library, Fn& fn, const char* name, const char* missing) {
    fn = library.symbol<Fn>(name);
    if (!fn) throw EngineError(ErrorCategory::Unavailable, std::string(missing) + name);
}

// Waits about a millisecond on the steady clock, sleeping whole
// milliseconds.
void wait_a_millisecond() {
    // sleep_for may return early, so the loop sleeps again until the steady clock has passed the
    // deadline, making the wait at least one millisecond.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
}

}  // namespace

// Supplies the oneVPL backend's converter; the lambda forwards every argument to
// create_color_converter in the same order.
Nv12ConverterFactory gpu_nv12_converter_factory() {
    return [](ID3D11Device* device, ID3D11Texture2D* source, uint32_t width, uint32_t height,
              uint32_t fps, uint32_t alignedWidth, uint32_t alignedHeight) {
        return create_color_converter(device, source, width, height, fps, alignedWidth,
                                      alignedHeight);
    };
}

// The aligned size is computed once here and used for the encoder frame, the converter and the
// legacy planes, while the crop fields keep the true size.
IntelEncoderBase::IntelEncoderBase(ID3D11Texture2D* inputTexture, const EncoderSettings& settings,
                                   const IntelBackendTexts& texts, bool legacy,
                                   const char* backendName)
    : inputTexture_(inputTexture),
      settings_(settings),
      alignedWidth_(align16(settings.width)),
      alignedHeight_(align16(settings.height)),
      texts_(texts),
      legacy_(legacy) {
    info_.backendName = backendName;
    info_.bitstreamFormat = "H.264 Annex-B";
    info_.codecId = kCodecH264;
}

// Integer division truncates, so 2 500 999 bps gives 2500 kbps, and 80 000 000 bps is held at
// 65535.
uint16_t IntelEncoderBase::kbps(uint32_t bitsPerSecond) const {
    // The fields are 16 bits wide. Both backends stop at 65 535 kbps rather
    // than wrap round; the oneVPL one could reach higher through the
    // bitrate multiplier, which no stream of this engine needs.
    return uint16_t(std::min<uint32_t>(bitsPerSecond / 1000, 65535));
}

// Asks for one frame in flight, no B-frames (GopRefDist 1), one reference frame, and CBR with
// target equal to maximum; the legacy path reads planes from system memory, the oneVPL path reads
// textures from video memory.
mfxVideoParam IntelEncoderBase::videoParams() const {
    mfxVideoParam p{};
    p.AsyncDepth = 1;
    p.mfx.CodecId = MFX_CODEC_AVC;
    p.mfx.CodecProfile = MFX_PROFILE_AVC_MAIN;
    p.mfx.TargetUsage = MFX_TARGETUSAGE_BEST_SPEED;
    p.mfx.RateControlMethod = MFX_RATECONTROL_CBR;
    p.mfx.TargetKbps = kbps(settings_.bitrate);
    p.mfx.MaxKbps = kbps(settings_.bitrate);
    p.mfx.GopRefDist = 1;
    p.mfx.NumRefFrame = 1;
    if (!legacy_) p.mfx.LowPower = MFX_CODINGOPTION_ON;
    mfxFrameInfo& f = p.mfx.FrameInfo;
    f.FourCC = MFX_FOURCC_NV12;
    // Width and height are the 16-aligned surface size; the crop fields below tell the encoder the
    // visible size.
    f.Width = alignedWidth_;
    f.Height = alignedHeight_;
    f.CropW = mfxU16(settings_.width);
    f.CropH = mfxU16(settings_.height);
    f.FrameRateExtN = settings_.fps;
    f.FrameRateExtD = 1;
    f.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    f.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    p.IOPattern = legacy_ ? MFX_IOPATTERN_IN_SYSTEM_MEMORY : MFX_IOPATTERN_IN_VIDEO_MEMORY;
    return p;
}

// Only negative statuses throw; warnings, which are positive, pass. A message looks like "Attach
// D3D11 device failed: oneVPL -3".
void IntelEncoderBase::check(ErrorCategory category, const char* step, mfxStatus status) const {
    if (status < MFX_ERR_NONE) {
        throw EngineError(category,
                          std::string(step) + texts_.statusPrefix + std::to_string(int(status)));
    }
}

// initialized_ is set straight after Init so that closeSession calls Close even if reading the
// parameters back fails. frameInfo_ keeps the runtime's own frame description for the legacy
// surfaces. A reported 2000 KB yields the 4 MiB buffer, and 5000 KB yields 5 000 000 bytes.
void IntelEncoderBase::initialize(const char* initStep, const char* readStep) {
    mfxVideoParam params = videoParams();
    check(ErrorCategory::Unavailable, initStep, calls_.init(session_, &params));
    initialized_ = true;
    mfxVideoParam actual{};
    check(ErrorCategory::EncoderFailed, readStep, calls_.getVideoParam(session_, &actual));
    frameInfo_ = actual.mfx.FrameInfo;
    const mfxU16 reportedKB = actual.mfx.BufferSizeInKB;
    buffer_.assign(
        reportedKB < kMinimumReportedKB ? kMinimumBitstreamBytes : size_t(reportedKB) * 1000, 0);
    // bitstream_.Data points into buffer_, so buffer_ must not be reallocated without updating
    // Data and MaxLength.
    bitstream_ = {};
    bitstream_.CodecId = MFX_CODEC_AVC;
    bitstream_.Data = buffer_.data();
    bitstream_.MaxLength = mfxU32(buffer_.size());
}

// The converter is bound to the construction-time texture, so any other texture is refused.
void IntelEncoderBase::checkTexture(const CapturedFrame& frame) const {
    if (frame.texture != inputTexture_)
        throw EngineError(ErrorCategory::Unsupported, texts_.unknownTexture);
}

// Offsets are reset on each call so the output holds only this frame's bytes. The loop repeats
// while the device reports busy, up to busyCalls calls, with about a millisecond between them. The
// surface is released before any status is examined, so it is handed back whatever the outcome.
EncodedVideoFrame IntelEncoderBase::encodeSurface(mfxFrameSurface1* surface,
                                                  const CapturedFrame& frame, uint32_t sequence,
                                                  bool forceKeyFrame,
                                                  const std::function<void()>& releaseSurface) {
    mfxEncodeCtrl control{};
    control.FrameType = kFrameTypeIdr;
    bitstream_.DataOffset = 0;
    bitstream_.DataLength = 0;
    mfxSyncPoint sync = nullptr;
    mfxStatus status = MFX_ERR_NONE;
    for (int call = 1;; ++call) {
        // When no key frame is forced, a null control leaves the frame type to the encoder.
        status = calls_.encodeFrameAsync(session_, forceKeyFrame ? &control : nullptr, surface,
                                         &bitstream_, &sync);
        if (status != MFX_WRN_DEVICE_BUSY || call == texts_.busyCalls) break;
        wait_a_millisecond();
    }
    if (releaseSurface) releaseSurface();
    // The runtime took the input without producing a picture yet, so an empty frame is returned.
    if (status == MFX_ERR_MORE_DATA) return {};
    check(ErrorCategory::EncoderFailed, texts_.encodeStep, status);
    // A positive warning, such as device-busy on the final attempt, passes check but leaves sync
    // null.
    if (sync == nullptr) return {};  // still busy after the last try, among others
    const mfxStatus synced = calls_.syncOperation(session_, sync, texts_.syncWaitMs);
    if (synced != MFX_ERR_NONE) {
        // A wait that ran out (a warning) leaves the picture unfinished too.
        throw EngineError(
            ErrorCategory::EncoderFailed,
            std::string(texts_.syncStep) + texts_.statusPrefix + std::to_string(int(synced)));
    }
    EncodedVideoFrame out;
    const mfxU8* bytes = bitstream_.Data + bitstream_.DataOffset;
    out.data.assign(bytes, bytes + bitstream_.DataLength);
    out.sequence = sequence;
    out.timestampUs = frame.timestampUs;
    // Reflects only the caller's request, not the type the encoder actually chose.
    out.keyFrame = forceKeyFrame;
    out.hasOutput = true;
    return out;
}

// An unchanged rate returns true without touching the runtime. Otherwise it reads the live
// parameters, changes only the two rates, and resets the encoder. On any failure it returns false
// and leaves settings_.bitrate at its old value.
bool IntelEncoderBase::setBitrate(uint32_t bitsPerSecond) {
    if (bitsPerSecond == settings_.bitrate) return true;
    mfxVideoParam params{};
    if (calls_.getVideoParam(session_, &params) < MFX_ERR_NONE) return false;
    params.mfx.TargetKbps = kbps(bitsPerSecond);
    params.mfx.MaxKbps = kbps(bitsPerSecond);
    if (calls_.reset(session_, &params) < MFX_ERR_NONE) return false;
    settings_.bitrate = bitsPerSecond;
    return true;
}

// Can run more than once: the flag and handle are cleared, so a second call does nothing. The
// encoder is closed before its session. The pointers are tested because open may have stopped
// before resolving them.
void IntelEncoderBase::closeSession() noexcept {
    if (initialized_ && calls_.close) calls_.close(session_);
    initialized_ = false;
    if (session_ && calls_.closeSession) calls_.closeSession(session_);
    session_ = nullptr;
}

// ---- oneVPL ----

namespace {

// The strings supply the status prefix and the step names used in this backend's error messages.
constexpr IntelBackendTexts kVplTexts = {" failed: oneVPL ",
                                         "oneVPL received an unknown texture",
                                         "Encode oneVPL frame",
                                         "Synchronize oneVPL frame",
                                         5,
                                         100};

// The dispatcher's functions, resolved in this order.
struct VplFunctions {
    // Used only during open; only unload outlives it, kept in unload_.
    decltype(&MFXLoad) load;
    decltype(&MFXUnload) unload;
    decltype(&MFXCreateConfig) createConfig;
    decltype(&MFXSetConfigFilterProperty) setFilter;
    decltype(&MFXCreateSession) createSession;
    decltype(&MFXVideoCORE_GetHandle) getHandle;
};

// The implementation the engine asks the dispatcher for: a hardware H.264
// encoder through Direct3D 11, API 2.9, that imports shared D3D11 textures.
// A dispatcher older than API 2.10 does not know the surface-type properties
// and answers them with MFX_ERR_NOT_FOUND; they are left out then, and the
// memory-interface check after the session is made tells a runtime that
// cannot import textures.
const struct {
    const char* name;
    mfxU32 value;
    // Set only for the surface-type properties, which an older dispatcher may not know.
    bool optional;
} kVplFilters[] = {
    {"mfxImplDescription.Impl", MFX_IMPL_TYPE_HARDWARE, false},
    {"mfxImplDescription.mfxEncoderDescription.encoder.CodecID", MFX_CODEC_AVC, false},
    {"mfxImplDescription.AccelerationMode", MFX_ACCEL_MODE_VIA_D3D11, false},
    {"mfxImplDescription.ApiVersion.Version", 0x20009, false},
    {"mfxSurfaceTypesSupported.surftype.SurfaceType", vpl::kSurfaceTypeD3D11Tex2D, true},
    {"mfxSurfaceTypesSupported.surftype.surfcomp.SurfaceComponent", vpl::kSurfaceComponentEncode,
     true},
    {"mfxSurfaceTypesSupported.surftype.surfcomp.SurfaceFlags", vpl::kSurfaceFlagImportShared,
     true},
};

}  // namespace

// The converter is created before open, and any throw from open or initialize runs release so the
// partly opened runtime is undone.
VplEncoder::VplEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                       const EncoderSettings& settings, RuntimeLoader loader,
                       Nv12ConverterFactory converter)
    : IntelEncoderBase(inputTexture, settings, kVplTexts, false,
                       encoder_backend_display_name(EncoderBackendKind::Vpl)) {
    converter_ = converter(device, inputTexture, settings.width, settings.height, settings.fps,
                           alignedWidth_, alignedHeight_);
    try {
        open(device, loader);
        initialize("Initialize oneVPL H.264 encoder", "Read oneVPL encoder parameters");
    } catch (...) {
        release();
        throw;
    }
}

VplEncoder::~VplEncoder() {
    release();
}

// Every export is resolved before MFXLoad, so a missing one fails before any dispatcher state
// exists. unload_ is stored first so that release can unload the loader if a later step throws.
void VplEncoder::open(ID3D11Device* device, const RuntimeLoader& loader) {
    library_ = RuntimeLibrary(loader(L"libvpl.dll"));
    if (!library_) {
        throw EngineError(ErrorCategory::Unavailable, "Intel oneVPL dispatcher is unavailable");
    }
    VplFunctions f{};
    auto resolve = [&](auto& fn, const char* name) {
        require_symbol(library_, fn, name, "oneVPL dispatcher is missing ");
    };
    resolve(f.load, "MFXLoad");
    resolve(f.unload, "MFXUnload");
    resolve(f.createConfig, "MFXCreateConfig");
    resolve(f.setFilter, "MFXSetConfigFilterProperty");
    resolve(f.createSession, "MFXCreateSession");
    resolve(f.getHandle, "MFXVideoCORE_GetHandle");
    resolve(calls_.setHandle, "MFXVideoCORE_SetHandle");
    resolve(calls_.syncOperation, "MFXVideoCORE_SyncOperation");
    resolve(calls_.init, "MFXVideoENCODE_Init");
    resolve(calls_.reset, "MFXVideoENCODE_Reset");
    resolve(calls_.getVideoParam, "MFXVideoENCODE_GetVideoParam");
    resolve(calls_.encodeFrameAsync, "MFXVideoENCODE_EncodeFrameAsync");
    resolve(calls_.close, "MFXVideoENCODE_Close");
    resolve(calls_.closeSession, "MFXClose");
    unload_ = f.unload;

    loader_ = f.load();
    if (!loader_) {
        throw EngineError(ErrorCategory::Unavailable, "MFXLoad found no oneVPL dispatcher");
    }
    for (const auto& filter : kVplFilters) {
        // Each property gets its own configuration object from the loader.
        const mfxConfig config = f.createConfig(loader_);
        if (!config) throw EngineError(ErrorCategory::Unavailable, "MFXCreateConfig failed");
        mfxVariant value{};
        value.Version.Version = MFX_VARIANT_VERSION;
        value.Type = MFX_VARIANT_TYPE_U32;
        value.Data.U32 = filter.value;
        // A configuration left without a property filters nothing.
        const mfxStatus status =
            f.setFilter(config, reinterpret_cast<const mfxU8*>(filter.name), value);
        // A property the dispatcher does not know is skipped only when optional; any other
        // negative status throws with the property name as the step.
        if (status == MFX_ERR_NOT_FOUND && filter.optional) continue;
        check(ErrorCategory::Unavailable, filter.name, status);
    }
    mfxSession session = nullptr;
    // Index 0 takes the first implementation that matches the filters.
    check(ErrorCategory::Unavailable, "Create oneVPL hardware session",
          f.createSession(loader_, 0, &session));
    // Stored at once so that release closes the session if attaching the device or reading the
    // memory interface throws.
    session_ = session;
    check(ErrorCategory::Unavailable, "Attach D3D11 device",
          calls_.setHandle(session_, MFX_HANDLE_D3D11_DEVICE, device));
    mfxHDL memory = nullptr;
    check(ErrorCategory::Unavailable, "Get oneVPL memory interface",
          f.getHandle(session_, vpl::kMemoryInterfaceHandle, &memory));
    memory_ = static_cast<vpl::MemoryInterface*>(memory);
    // A null interface, or one without the import function, is reported as MFX_ERR_UNSUPPORTED
    // under the Unavailable category.
    if (!memory_ || !memory_->importFrameSurface) {
        // A runtime before API 2.10 cannot import textures.
        check(ErrorCategory::Unavailable, "Get oneVPL memory interface", MFX_ERR_UNSUPPORTED);
    }
}

// The session is closed before the loader is unloaded and the library freed, since every function
// pointer lives in that library; clearing calls_ keeps a later closeSession from calling into a
// freed library.
void VplEncoder::release() noexcept {
    closeSession();
    memory_ = nullptr;
    if (loader_ && unload_) unload_(loader_);
    loader_ = nullptr;
    unload_ = nullptr;
    calls_ = {};
    library_.reset();
}

// Converts the captured frame to NV12, imports the converter's output texture as a surface, and
// encodes it. Timestamps here stay in microseconds, unlike the 90 kHz legacy path.
EncodedVideoFrame VplEncoder::encode(const CapturedFrame& frame, uint32_t sequence,
                                     bool forceKeyFrame) {
    checkTexture(frame);
    converter_->convert();
    vpl::SurfaceD3D11Tex2D texture{};
    texture.surfaceInterface.header.surfaceType = vpl::kSurfaceTypeD3D11Tex2D;
    texture.surfaceInterface.header.surfaceFlags = vpl::kSurfaceFlagImportShared;
    texture.surfaceInterface.header.structSize = sizeof(texture);
    texture.texture2D = converter_->outputTexture();
    mfxFrameSurface1* surface = nullptr;
    // If the import fails, check throws before surface is touched.
    check(ErrorCategory::EncoderFailed, "Import D3D11 surface into oneVPL",
          memory_->importFrameSurface(memory_, vpl::kSurfaceComponentEncode,
                                      &texture.surfaceInterface.header, &surface));
    surface->Data.TimeStamp = frame.timestampUs;
    bitstream_.TimeStamp = frame.timestampUs;
    // The lambda captures surface by reference and is run within encodeSurface, before surface
    // goes out of scope.
    return encodeSurface(surface, frame, sequence, forceKeyFrame, [&] {
        check(ErrorCategory::EncoderFailed, "Release imported oneVPL surface",
              surface->FrameInterface->Release(surface));
    });
}

// ---- Media SDK 1.x ----

namespace {

constexpr IntelBackendTexts kLegacyTexts = {" failed: Media SDK ",
                                            "Intel legacy encoder received an unknown texture",
                                            "Encode Intel Quick Sync legacy frame",
                                            "Synchronize Intel legacy frame",
                                            10,
                                            1000};

// Tried in this order; the first library whose MFXInit yields a session is kept.
constexpr const wchar_t* kLegacyLibraries[] = {L"libvpl.dll", L"libmfx.dll", L"libmfxhw64.dll"};
// One picture in encoding, one the runtime may keep as a reference and a
// few it may hold while busy: a runtime that holds more is failing.
constexpr size_t kMaxLegacySurfaces = 8;

// D3D11 acceleration is tried before any acceleration mode.
constexpr mfxIMPL kLegacyImpls[] = {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11,
                                    MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_ANY};

}  // namespace

// The base is constructed first, so alignedWidth_ and alignedHeight_ are already set when
// converter_ uses them. The catch does the same teardown as the destructor, also clearing calls_.
LegacyMfxEncoder::LegacyMfxEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                                   const EncoderSettings& settings, RuntimeLoader loader)
    : IntelEncoderBase(inputTexture, settings, kLegacyTexts, true,
                       encoder_backend_display_name(EncoderBackendKind::LegacyMfx)),
      converter_(device, inputTexture, settings.width, settings.height, alignedWidth_,
                 alignedHeight_) {
    try {
        open(device, loader);
        initialize("Initialize Intel Quick Sync legacy H.264 encoder",
                   "Read Intel legacy encoder parameters");
    } catch (...) {
        closeSession();
        calls_ = {};
        library_.reset();
        throw;
    }
}

LegacyMfxEncoder::~LegacyMfxEncoder() {
    closeSession();
    library_.reset();
}

// Each candidate library is local to its iteration and is freed when no session comes from it. API
// 1.0 is requested, and a warning status with a session counts as success.
void LegacyMfxEncoder::open(ID3D11Device* device, const RuntimeLoader& loader) {
    for (const wchar_t* name : kLegacyLibraries) {
        RuntimeLibrary library(loader(name));
        const auto init = library.symbol<decltype(&MFXInit)>("MFXInit");
        if (!init) continue;
        for (const mfxIMPL impl : kLegacyImpls) {
            mfxVersion version{};
            version.Major = 1;
            version.Minor = 0;
            mfxSession session = nullptr;
            if (init(impl, &version, &session) >= MFX_ERR_NONE && session) {
                session_ = session;
                break;
            }
        }
        if (session_) {
            library_ = std::move(library);
            break;
        }
    }
    if (!session_) {
        throw EngineError(ErrorCategory::Unavailable,
                          "Intel Media SDK legacy runtime has no hardware H.264 session");
    }
    // Closing the session needs MFXClose, whatever else is missing.
    calls_.closeSession = library_.symbol<decltype(&MFXClose)>("MFXClose");
    auto resolve = [&](auto& fn, const char* name) {
        require_symbol(library_, fn, name, "Intel legacy runtime is missing ");
    };
    resolve(calls_.setHandle, "MFXVideoCORE_SetHandle");
    resolve(calls_.syncOperation, "MFXVideoCORE_SyncOperation");
    resolve(calls_.init, "MFXVideoENCODE_Init");
    resolve(calls_.reset, "MFXVideoENCODE_Reset");
    resolve(calls_.getVideoParam, "MFXVideoENCODE_GetVideoParam");
    resolve(calls_.encodeFrameAsync, "MFXVideoENCODE_EncodeFrameAsync");
    resolve(calls_.close, "MFXVideoENCODE_Close");
    // Resolved again, this time throwing if it is absent.
    resolve(calls_.closeSession, "MFXClose");
    // Whether the runtime takes the device does not matter: it encodes from
    // system memory.
    calls_.setHandle(session_, MFX_HANDLE_D3D11_DEVICE, device);
}

// Reuses a surface the runtime no longer locks, or otherwise grows the pool up to
// kMaxLegacySurfaces, past which it throws with MFX_ERR_MORE_SURFACE. Surfaces sit behind
// unique_ptr so their addresses stay fixed when the vector grows, because the runtime may still
// hold pointers to surfaces it has locked.
LegacyMfxEncoder::InputSurface& LegacyMfxEncoder::freeSurface() {
    for (auto& s : surfaces_) {
        if (s->surface.Data.Locked == 0) return *s;
    }
    if (surfaces_.size() >= kMaxLegacySurfaces) {
        check(ErrorCategory::EncoderFailed, texts_.encodeStep, MFX_ERR_MORE_SURFACE);
    }
    surfaces_.push_back(std::make_unique<InputSurface>());
    return *surfaces_.back();
}

EncodedVideoFrame LegacyMfxEncoder::encode(const CapturedFrame& frame, uint32_t sequence,
                                           bool forceKeyFrame) {
    checkTexture(frame);
    InputSurface& input = freeSurface();
    converter_.convertInto(input.planes);
    mfxFrameSurface1& surface = input.surface;
    // Uses the frame description read back from the runtime in initialize.
    surface.Info = frameInfo_;
    // The encoder only reads the planes.
    mfxU8* y = input.planes.data();
    surface.Data.Y = y;
    // NV12 layout: a full-size Y plane, then interleaved UV; at 1920x1088 the UV plane starts at
    // byte 2 088 960.
    surface.Data.UV = y + size_t(alignedWidth_) * alignedHeight_;
    surface.Data.PitchLow = alignedWidth_;
    // Microseconds times 9/100 gives 90 kHz ticks: 1 000 000 us becomes 90 000.
    surface.Data.TimeStamp = frame.timestampUs * 9 / 100;  // 90 kHz
    surface.Data.FrameOrder = sequence;
    // No release callback is needed: the Locked count governs when freeSurface may reuse this
    // surface.
    return encodeSurface(&surface, frame, sequence, forceKeyFrame, {});
}

}  // namespace zel
