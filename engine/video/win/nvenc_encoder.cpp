/*
 * Drives one NVIDIA encode session over a single registered Direct3D 11 texture. The constructor
 * picks the input buffer format from the texture. Then open loads the runtime, checks its API
 * version, fills the function table and opens the session. Then configure fetches the P1
 * ultra-low-latency preset, overrides its rate control and codec fields, initialises the encoder,
 * registers the texture and creates the single bitstream buffer. encode maps, encodes, locks,
 * copies, unlocks and unmaps within one call, and setBitrate reconfigures from a copy of the
 * stored config, adopting it only on success; release tears the state down and serves both a
 * failed constructor and the destructor.
 */
#include "engine/video/win/nvenc_encoder.h"

#include <string>

#include "base/engine_error.h"

namespace zel {

namespace {

// The lowest API version open accepts, compared against the major and minor the driver reports.
constexpr uint32_t kRequiredMajor = 10;
constexpr uint32_t kRequiredMinor = 0;

// How many frames of the bitrate the VBV holds, by visual profile: eight
// for D, four for B, F and G, one for A, C and E.
uint32_t vbv_frames(uint8_t visualProfile) {
    // Any profile number not listed here, including 0, falls to the default of one frame.
    switch (visualProfile) {
        case 4:
            return 8;
        case 2:
        case 6:
        case 7:
            return 4;
        default:
            return 1;
    }
}

// Used twice in configure: to pick constant QP as the rate-control mode and to fill the fixed QP
// values.
constexpr uint8_t kProfileE = 5;  // constant QP instead of constant bitrate

// Marked noreturn so callers can use it where a throw is needed; every "driver missing or too old"
// refusal goes through it and so shares one error category.
[[noreturn]] void unavailable(const std::string& message) {
    throw EngineError(ErrorCategory::Unavailable, message);
}

// The video usability values of the H.264 and HEVC standards.
constexpr uint32_t kVideoFormatUnspecified = 5;
constexpr uint32_t kBt709 = 1;  // colour primaries, transfer and matrix alike

// BT.709 studio range, what the converters produce.
template <typename Vui>
void set_bt709_studio_range(Vui& vui) {
    // In the H.264 and HEVC VUI, the two present flags gate the fields after them; without them
    // the range and BT.709 colour values would not be signalled.
    vui.videoSignalTypePresentFlag = 1;
    vui.videoFormat = kVideoFormatUnspecified;
    vui.videoFullRangeFlag = 0;
    vui.colourDescriptionPresentFlag = 1;
    vui.colourPrimaries = kBt709;
    vui.transferCharacteristics = kBt709;
    vui.colourMatrix = kBt709;
    vui.bitstreamRestrictionFlag = 1;
}

}  // namespace

NvEncoder::NvEncoder(ID3D11Device* device, ID3D11Texture2D* inputTexture,
                     const EncoderSettings& settings, RuntimeLoader loader)
    : inputTexture_(inputTexture), settings_(settings) {
    // The format check runs before open, so an unsupported texture throws without loading the
    // runtime.
    D3D11_TEXTURE2D_DESC desc{};
    inputTexture->GetDesc(&desc);
    if (desc.Format == DXGI_FORMAT_NV12) {
        bufferFormat_ = NV_ENC_BUFFER_FORMAT_NV12;
    } else if (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM) {
        bufferFormat_ = NV_ENC_BUFFER_FORMAT_ARGB;
    } else {
        throw EngineError(ErrorCategory::Unsupported, "Unsupported NVENC input texture format");
    }
    const bool hevc = settings.preferHevc;
    codec_ = hevc ? NV_ENC_CODEC_HEVC_GUID : NV_ENC_CODEC_H264_GUID;
    info_.backendName = encoder_backend_display_name(EncoderBackendKind::Nvenc);
    info_.bitstreamFormat = hevc ? "HEVC Annex-B" : "H.264 Annex-B";
    info_.codecId = hevc ? kCodecHevc : kCodecH264;
    // The destructor does not run when a constructor throws, so release is called here to undo
    // whatever open or configure had already acquired before rethrowing.
    try {
        open(device, loader);
        configure();
    } catch (...) {
        release();
        throw;
    }
}

NvEncoder::~NvEncoder() {
    release();
}

void NvEncoder::check(const char* step, NVENCSTATUS status) {
    if (status != NV_ENC_SUCCESS) {
        throw EngineError(ErrorCategory::EncoderFailed,
                          std::string(step) + " failed: NVENC " + std::to_string(int(status)));
    }
}

// Computes bits per frame times the profile's frame count, with fps 0 treated as 1 to avoid
// dividing by zero. Division truncates before the multiply: 20 000 000 at 60 fps gives 333 333,
// and profile 4 (eight frames) gives 2 666 664.
uint32_t NvEncoder::vbvSize(uint32_t bitrate) const {
    const uint32_t fps = settings_.fps ? settings_.fps : 1;
    return (bitrate / fps) * vbv_frames(settings_.visualProfile);
}

void NvEncoder::open(ID3D11Device* device, const RuntimeLoader& loader) {
    // A null library means no NVIDIA driver, which is reported as unavailable rather than as an
    // encoder failure.
    library_ = RuntimeLibrary(loader(L"nvEncodeAPI64.dll"));
    if (!library_) unavailable("NVIDIA NVENC driver is unavailable");
    using CreateInstance = NVENCSTATUS(NVENCAPI*)(NV_ENCODE_API_FUNCTION_LIST*);
    using MaxVersion = NVENCSTATUS(NVENCAPI*)(uint32_t*);
    const auto createInstance = library_.symbol<CreateInstance>("NvEncodeAPICreateInstance");
    const auto maxVersion = library_.symbol<MaxVersion>("NvEncodeAPIGetMaxSupportedVersion");
    if (!createInstance || !maxVersion) {
        unavailable("NVIDIA driver does not expose the required NVENC entry points");
    }
    uint32_t version = 0;
    const NVENCSTATUS versionStatus = maxVersion(&version);
    if (versionStatus != NV_ENC_SUCCESS) {
        unavailable("Could not read NVIDIA NVENC API version: " +
                    std::to_string(int(versionStatus)));
    }
    // The version is packed with the minor in the low four bits and the major above them. For
    // example, 0x92 is 9.2 and is refused, 0xA0 is 10.0 and 0xC1 is 12.1, both accepted; 0x9F
    // reads as 9.15.
    const uint32_t major = version >> 4;
    const uint32_t minor = version & 0xF;
    if (major < kRequiredMajor || (major == kRequiredMajor && minor < kRequiredMinor)) {
        unavailable("NVIDIA driver supports NVENC API " + std::to_string(major) + "." +
                    std::to_string(minor) + "; ZEL Stream requires " +
                    std::to_string(kRequiredMajor) + "." + std::to_string(kRequiredMinor) +
                    " or newer");
    }
    // The table is zeroed and stamped with its structure version before the driver fills it, so
    // any entry the driver does not provide stays null and is caught by the check below.
    api_ = {};
    api_.version = NV_ENCODE_API_FUNCTION_LIST_VER;
    check("NvEncodeAPICreateInstance", createInstance(&api_));
    // A table without one of the calls the engine makes would crash at the
    // first use; such a driver is treated like one without the entry points.
    if (!api_.nvEncOpenEncodeSessionEx || !api_.nvEncGetEncodePresetConfigEx ||
        !api_.nvEncInitializeEncoder || !api_.nvEncRegisterResource ||
        !api_.nvEncUnregisterResource || !api_.nvEncCreateBitstreamBuffer ||
        !api_.nvEncDestroyBitstreamBuffer || !api_.nvEncMapInputResource ||
        !api_.nvEncUnmapInputResource || !api_.nvEncEncodePicture || !api_.nvEncLockBitstream ||
        !api_.nvEncUnlockBitstream || !api_.nvEncReconfigureEncoder || !api_.nvEncDestroyEncoder) {
        unavailable("NVIDIA driver does not expose the required NVENC entry points");
    }

    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS session{};
    session.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    session.deviceType = NV_ENC_DEVICE_TYPE_DIRECTX;
    session.device = device;
    // NVENCAPI_VERSION expands with the major and minor redefined in nvenc_api.h, so the session
    // is opened at API 10.0.
    session.apiVersion = NVENCAPI_VERSION;
    void* encoder = nullptr;
    check("OpenEncodeSession", api_.nvEncOpenEncodeSessionEx(&session, &encoder));
    // encoder_ is set only after a successful open, so release never destroys a session that does
    // not exist.
    encoder_ = encoder;
}

void NvEncoder::configure() {
    NV_ENC_PRESET_CONFIG preset{};
    // Both the outer structure and the nested config carry their own version, and each is set
    // before the call.
    preset.version = NV_ENC_PRESET_CONFIG_VER;
    preset.presetCfg.version = NV_ENC_CONFIG_VER;
    check("GetPresetConfig",
          api_.nvEncGetEncodePresetConfigEx(encoder_, codec_, NV_ENC_PRESET_P1_GUID,
                                            NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY, &preset));

    // The preset is copied and then overridden, so every field not set below keeps the driver's P1
    // value; the version is restamped on the copy.
    config_ = preset.presetCfg;
    config_.version = NV_ENC_CONFIG_VER;
    // An infinite GOP and an infinite IDR period leave forced IDRs as the only key frames from
    // encode; frameIntervalP of 1 means no B-frames.
    config_.gopLength = NVENC_INFINITE_GOPLENGTH;
    config_.frameIntervalP = 1;
    NV_ENC_RC_PARAMS& rc = config_.rcParams;
    // Profile E uses constant QP; every other profile uses CBR with average and maximum both equal
    // to the target. The initial VBV delay is the full buffer size.
    rc.rateControlMode =
        settings_.visualProfile == kProfileE ? NV_ENC_PARAMS_RC_CONSTQP : NV_ENC_PARAMS_RC_CBR;
    rc.averageBitRate = settings_.bitrate;
    rc.maxBitRate = settings_.bitrate;
    rc.vbvBufferSize = vbvSize(settings_.bitrate);
    rc.vbvInitialDelay = rc.vbvBufferSize;
    if (settings_.visualProfile == kProfileE) {
        rc.constQP.qpInterP = 20;
        rc.constQP.qpInterB = 20;
        rc.constQP.qpIntra = 18;
    }
    // Lookahead, both adaptive quantisation modes and multi-pass are off and reordering delay is
    // zero, keeping each picture's work within its own encode call.
    rc.enableLookahead = 0;
    rc.lookaheadDepth = 0;
    rc.zeroReorderDelay = 1;
    rc.enableAQ = 0;
    rc.enableTemporalAQ = 0;
    rc.aqStrength = 0;
    rc.multiPass = NV_ENC_MULTI_PASS_DISABLED;
    if (settings_.preferHevc) {
        NV_ENC_CONFIG_HEVC& hevc = config_.encodeCodecConfig.hevcConfig;
        // Parameter sets repeat with every IDR so a decoder can start at any key frame; a single
        // reference frame matches the no-B-frame GOP.
        hevc.repeatSPSPPS = 1;
        hevc.idrPeriod = NVENC_INFINITE_GOPLENGTH;
        hevc.maxNumRefFramesInDPB = 1;
        set_bt709_studio_range(hevc.hevcVUIParameters);
    } else {
        NV_ENC_CONFIG_H264& h264 = config_.encodeCodecConfig.h264Config;
        h264.repeatSPSPPS = 1;
        h264.idrPeriod = NVENC_INFINITE_GOPLENGTH;
        h264.maxNumRefFrames = 1;
        set_bt709_studio_range(h264.h264VUIParameters);
    }

    // Kept as a member because setBitrate copies it as the base for reconfiguration; its
    // encodeConfig points at config_.
    initParams_ = {};
    initParams_.version = NV_ENC_INITIALIZE_PARAMS_VER;
    initParams_.encodeGUID = codec_;
    initParams_.presetGUID = NV_ENC_PRESET_P1_GUID;
    initParams_.encodeWidth = settings_.width;
    initParams_.encodeHeight = settings_.height;
    initParams_.darWidth = settings_.width;
    initParams_.darHeight = settings_.height;
    initParams_.frameRateNum = settings_.fps;
    initParams_.frameRateDen = 1;
    initParams_.enableEncodeAsync = 0;
    // enablePTD lets the encoder decide picture types; encode only asks for IDRs explicitly.
    initParams_.enablePTD = 1;
    initParams_.encodeConfig = &config_;
    initParams_.maxEncodeWidth = 0;
    initParams_.maxEncodeHeight = 0;
    initParams_.tuningInfo = NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY;
    check("InitializeEncoder", api_.nvEncInitializeEncoder(encoder_, &initParams_));

    // Registering this one texture is why encode refuses any other; subresource 0 is the texture's
    // only plane index used.
    NV_ENC_REGISTER_RESOURCE resource{};
    resource.version = NV_ENC_REGISTER_RESOURCE_VER;
    resource.resourceType = NV_ENC_INPUT_RESOURCE_TYPE_DIRECTX;
    resource.width = settings_.width;
    resource.height = settings_.height;
    resource.pitch = 0;
    resource.subResourceIndex = 0;
    resource.resourceToRegister = inputTexture_;
    resource.bufferFormat = bufferFormat_;
    resource.bufferUsage = NV_ENC_INPUT_IMAGE;
    check("RegisterResource", api_.nvEncRegisterResource(encoder_, &resource));
    registered_ = resource.registeredResource;

    // One output buffer suffices because each picture's bitstream is copied out and unlocked
    // before encode returns.
    NV_ENC_CREATE_BITSTREAM_BUFFER buffer{};
    buffer.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
    check("CreateBitstreamBuffer", api_.nvEncCreateBitstreamBuffer(encoder_, &buffer));
    bitstream_ = buffer.bitstreamBuffer;
}

// This works from any partial state, because each handle is freed only if set. The buffer and
// registration go before the session that owns them. Resetting every handle makes a repeated call
// harmless.
void NvEncoder::release() noexcept {
    if (encoder_ != nullptr) {
        if (bitstream_ != nullptr) api_.nvEncDestroyBitstreamBuffer(encoder_, bitstream_);
        if (registered_ != nullptr) api_.nvEncUnregisterResource(encoder_, registered_);
        api_.nvEncDestroyEncoder(encoder_);
    }
    bitstream_ = nullptr;
    registered_ = nullptr;
    encoder_ = nullptr;
    api_ = {};
    // The library goes last because every call above runs through the function table it supplied.
    library_.reset();
}

EncodedVideoFrame NvEncoder::encode(const CapturedFrame& frame, uint32_t sequence,
                                    bool forceKeyFrame) {
    // Only the texture registered in configure can be mapped, so any other is refused before any
    // NVENC call.
    if (frame.texture != inputTexture_) {
        throw EngineError(ErrorCategory::Unsupported, "Encoder received an unregistered texture");
    }
    NV_ENC_MAP_INPUT_RESOURCE map{};
    map.version = NV_ENC_MAP_INPUT_RESOURCE_VER;
    map.registeredResource = registered_;
    check("MapInputResource", api_.nvEncMapInputResource(encoder_, &map));
    // Once the map succeeds, every exit below, whether returning or throwing, must call this
    // lambda to unmap the texture.
    const auto unmap = [&] { api_.nvEncUnmapInputResource(encoder_, map.mappedResource); };

    NV_ENC_PIC_PARAMS picture{};
    picture.version = NV_ENC_PIC_PARAMS_VER;
    picture.inputWidth = settings_.width;
    picture.inputHeight = settings_.height;
    picture.inputPitch = 0;
    // A forced key frame also asks for SPS and PPS in the output, so each forced IDR carries its
    // own parameter sets.
    picture.encodePicFlags =
        forceKeyFrame ? uint32_t(NV_ENC_PIC_FLAG_FORCEIDR | NV_ENC_PIC_FLAG_OUTPUT_SPSPPS) : 0u;
    picture.frameIdx = sequence;
    picture.inputTimeStamp = frame.timestampUs;
    picture.inputDuration = 0;
    picture.inputBuffer = map.mappedResource;
    picture.outputBitstream = bitstream_;
    picture.completionEvent = nullptr;
    picture.bufferFmt = map.mappedBufferFmt;
    picture.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
    const NVENCSTATUS status = api_.nvEncEncodePicture(encoder_, &picture);
    // This status is not an error: the picture produced no output yet, so an empty frame with
    // hasOutput false is returned.
    if (status == NV_ENC_ERR_NEED_MORE_INPUT) {
        unmap();
        return {};
    }
    if (status != NV_ENC_SUCCESS) {
        unmap();
        // check throws here since status is known to be a failure; the texture has already been
        // unmapped.
        check("EncodePicture", status);
    }

    NV_ENC_LOCK_BITSTREAM lock{};
    lock.version = NV_ENC_LOCK_BITSTREAM_VER;
    // doNotWait 0 makes the lock block until the picture is finished, which is what makes encode
    // synchronous without a completion event.
    lock.doNotWait = 0;
    lock.outputBitstream = bitstream_;
    const NVENCSTATUS lockStatus = api_.nvEncLockBitstream(encoder_, &lock);
    if (lockStatus != NV_ENC_SUCCESS) {
        unmap();
        check("LockBitstream", lockStatus);
    }
    EncodedVideoFrame out;
    const auto* bytes = static_cast<const uint8_t*>(lock.bitstreamBufferPtr);
    // The bytes are copied before unlocking, because the bitstream pointer is valid only while the
    // buffer is locked.
    out.data.assign(bytes, bytes + lock.bitstreamSizeInBytes);
    api_.nvEncUnlockBitstream(encoder_, bitstream_);
    unmap();
    out.sequence = sequence;
    out.timestampUs = frame.timestampUs;
    out.keyFrame = forceKeyFrame;
    out.hasOutput = true;
    return out;
}

bool NvEncoder::setBitrate(uint32_t bitsPerSecond) {
    // Asking for the rate already in force returns true without any driver call.
    if (bitsPerSecond == settings_.bitrate) return true;
    // Working on a copy means a rejected reconfiguration leaves config_, initParams_ and
    // settings_.bitrate as they were. For example, 12 000 000 at 60 fps under profile 7 gives a
    // VBV of 200 000 × 4 = 800 000.
    NV_ENC_CONFIG config = config_;
    config.rcParams.averageBitRate = bitsPerSecond;
    config.rcParams.maxBitRate = bitsPerSecond;
    config.rcParams.vbvBufferSize = vbvSize(bitsPerSecond);
    config.rcParams.vbvInitialDelay = config.rcParams.vbvBufferSize;

    NV_ENC_RECONFIGURE_PARAMS reconfigure{};
    reconfigure.version = NV_ENC_RECONFIGURE_PARAMS_VER;
    reconfigure.reInitEncodeParams = initParams_;
    // The copied initParams_ still points at config_, so encodeConfig is redirected to the local
    // copy for this call.
    reconfigure.reInitEncodeParams.encodeConfig = &config;
    // Resetting with a forced IDR restarts the stream, so the next encoded picture is a key frame.
    reconfigure.resetEncoder = 1;
    reconfigure.forceIDR = 1;
    // Failure returns false instead of throwing, leaving the session at the old rate.
    if (api_.nvEncReconfigureEncoder(encoder_, &reconfigure) != NV_ENC_SUCCESS) return false;
    config_ = config;
    // encodeConfig is pointed back at the member so initParams_ never refers to the local copy,
    // which goes out of scope on return.
    initParams_.encodeConfig = &config_;
    settings_.bitrate = bitsPerSecond;
    return true;
}

}  // namespace zel
