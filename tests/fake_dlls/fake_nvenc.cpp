// A fake nvEncodeAPI64.dll. Script keys besides fail.<call>:
//   version=<n>        what NvEncodeAPIGetMaxSupportedVersion reports
//                      (major << 4 | minor; 12.1 when unset)
//   nullEntry=<name>   NvEncodeAPICreateInstance leaves that entry empty
//   needMoreInput=<n>  the first n pictures answer NV_ENC_ERR_NEED_MORE_INPUT
//   output=<hex>       the bytes of every picture instead of generated ones
// Built without NvEncodeAPIGetMaxSupportedVersion when
// ZEL_FAKE_WITHOUT_VERSION is defined.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/video/win/nvenc_api.h"
#include "tests/fake_dlls/fake_bitstream.h"
#include "tests/fake_dlls/fake_runtime.h"

namespace zel::fake {
namespace {

// Decimal text for log lines. Every logged field is widened to unsigned 64 bits first.
std::string num(unsigned long long v) {
    return std::to_string(v);
}
// Hex text with a 0x prefix, used for struct versions and for gop and idrPeriod, so 250 logs as
// "0xFA".
std::string hexnum(unsigned long long v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", v);
    return text;
}

// Any GUID other than H.264 and HEVC logs as "other".
std::string codec_name(const GUID& g) {
    if (IsEqualGUID(g, NV_ENC_CODEC_H264_GUID)) return "H264";
    if (IsEqualGUID(g, NV_ENC_CODEC_HEVC_GUID)) return "HEVC";
    return "other";
}
// Only P1 is named. Every other preset logs as "other".
std::string preset_name(const GUID& g) {
    return IsEqualGUID(g, NV_ENC_PRESET_P1_GUID) ? "P1" : "other";
}

// Builds one line describing an encoder config. hevc chooses which member of encodeCodecConfig is
// read, since only one of them applies.
std::string config_text(const NV_ENC_CONFIG& c, bool hevc) {
    const NV_ENC_RC_PARAMS& rc = c.rcParams;
    std::string t = "configVersion=" + hexnum(c.version) + " gop=" + hexnum(c.gopLength) +
                    " frameIntervalP=" + num(c.frameIntervalP) + " rc=" + num(rc.rateControlMode) +
                    " avg=" + num(rc.averageBitRate) + " max=" + num(rc.maxBitRate) +
                    " vbv=" + num(rc.vbvBufferSize) + " vbvInit=" + num(rc.vbvInitialDelay) +
                    " qp=" + num(rc.constQP.qpInterP) + "/" + num(rc.constQP.qpInterB) + "/" +
                    num(rc.constQP.qpIntra) + " lookahead=" + num(rc.enableLookahead) + "/" +
                    num(rc.lookaheadDepth) + " zeroReorder=" + num(rc.zeroReorderDelay) +
                    " aq=" + num(rc.enableAQ) + "/" + num(rc.enableTemporalAQ) + "/" +
                    num(rc.aqStrength) + " multiPass=" + num(rc.multiPass);
    // A generic lambda, so one field list serves both the H.264 and the HEVC VUI structures, which
    // name these fields alike.
    auto vui = [](const auto& v) {
        return num(v.videoSignalTypePresentFlag) + "/" + num(v.videoFormat) + "/" +
               num(v.videoFullRangeFlag) + "/" + num(v.colourDescriptionPresentFlag) + "/" +
               num(v.colourPrimaries) + "/" + num(v.transferCharacteristics) + "/" +
               num(v.colourMatrix) + "/" + num(v.bitstreamRestrictionFlag);
    };
    if (hevc) {
        const NV_ENC_CONFIG_HEVC& h = c.encodeCodecConfig.hevcConfig;
        t += " repeatSPSPPS=" + num(h.repeatSPSPPS) + " idrPeriod=" + hexnum(h.idrPeriod) +
             " refs=" + num(h.maxNumRefFramesInDPB) + " vui=" + vui(h.hevcVUIParameters);
    } else {
        const NV_ENC_CONFIG_H264& h = c.encodeCodecConfig.h264Config;
        t += " repeatSPSPPS=" + num(h.repeatSPSPPS) + " idrPeriod=" + hexnum(h.idrPeriod) +
             " refs=" + num(h.maxNumRefFrames) + " vui=" + vui(h.h264VUIParameters);
    }
    return t;
}

// encodeConfig may be null and is then logged as "config=null". The codec of the init parameters
// decides how a config is read.
std::string init_text(const NV_ENC_INITIALIZE_PARAMS& p) {
    const bool hevc = IsEqualGUID(p.encodeGUID, NV_ENC_CODEC_HEVC_GUID);
    return "version=" + hexnum(p.version) + " codec=" + codec_name(p.encodeGUID) +
           " preset=" + preset_name(p.presetGUID) + " size=" + num(p.encodeWidth) + "x" +
           num(p.encodeHeight) + " dar=" + num(p.darWidth) + "x" + num(p.darHeight) +
           " fps=" + num(p.frameRateNum) + "/" + num(p.frameRateDen) +
           " async=" + num(p.enableEncodeAsync) + " ptd=" + num(p.enablePTD) +
           " maxSize=" + num(p.maxEncodeWidth) + "x" + num(p.maxEncodeHeight) +
           " tuning=" + num(p.tuningInfo) + " " +
           (p.encodeConfig ? config_text(*p.encodeConfig, hevc) : std::string("config=null"));
}

// State behind the opaque encoder pointer from open_session. destroy_encoder deletes it.
struct Session {
    bool hevc = false;
    // Copied from the config's repeatSPSPPS at initialization. A reconfigure leaves it unchanged.
    bool repeatParameterSets = false;
    bool nextIdr = true;  // the first picture after set-up or a reset is an IDR
    // Counts every encode_picture call, including those answered with NV_ENC_ERR_NEED_MORE_INPUT.
    // The picture number in the output comes from frameIdx instead.
    int pictures = 0;
};

// The output buffer behind NV_ENC_OUTPUT_PTR. It holds the last picture encoded into it until the
// next one replaces it.
struct Bitstream {
    std::vector<uint8_t> bytes;
};

// The fake hands out the addresses of these two globals as the registered and mapped handles.
// Unregister, map, unmap and encode compare pointers against them to log "ok" or "bad", and every
// registration gets the same handle.
int g_registered = 0;  // the registered resource's handle points here
int g_mapped = 0;      // and the mapped one here

// A nonzero scripted status wins over ok. NV_ENC_SUCCESS is zero, so callers test the result
// directly.
NVENCSTATUS fail_or(const char* call, NVENCSTATUS ok = NV_ENC_SUCCESS) {
    const long long status = failure(call);
    return status ? NVENCSTATUS(status) : ok;
}

// The device is only logged. Each successful call allocates one Session.
NVENCSTATUS NVENCAPI open_session(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* p, void** encoder) {
    log("nvEncOpenEncodeSessionEx version=" + hexnum(p->version) + " deviceType=" +
        num(p->deviceType) + " device=" + hex(p->device) + " apiVersion=" + hexnum(p->apiVersion));
    if (const NVENCSTATUS s = fail_or("nvEncOpenEncodeSessionEx")) return s;
    *encoder = new Session;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI preset_config(void*, GUID codec, GUID preset, NV_ENC_TUNING_INFO tuning,
                                   NV_ENC_PRESET_CONFIG* out) {
    log("nvEncGetEncodePresetConfigEx codec=" + codec_name(codec) +
        " preset=" + preset_name(preset) + " tuning=" + num(tuning) +
        " version=" + hexnum(out->version) + " configVersion=" + hexnum(out->presetCfg.version));
    if (const NVENCSTATUS s = fail_or("nvEncGetEncodePresetConfigEx")) return s;
    // A preset unlike what the engine wants, so that every value it keeps
    // shows that it set it.
    NV_ENC_CONFIG& c = out->presetCfg;
    c.gopLength = 250;
    c.frameIntervalP = 3;
    c.rcParams.rateControlMode = NV_ENC_PARAMS_RC_VBR;
    c.rcParams.enableLookahead = 1;
    c.rcParams.lookaheadDepth = 8;
    c.rcParams.enableAQ = 1;
    c.rcParams.enableTemporalAQ = 1;
    c.rcParams.aqStrength = 5;
    c.rcParams.multiPass = NV_ENC_TWO_PASS_FULL_RESOLUTION;
    // The codec-specific preset values are written to the H.264 member only.
    c.encodeCodecConfig.h264Config.idrPeriod = 250;
    c.encodeCodecConfig.h264Config.maxNumRefFrames = 4;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI initialize(void* encoder, NV_ENC_INITIALIZE_PARAMS* p) {
    log("nvEncInitializeEncoder " + init_text(*p));
    if (const NVENCSTATUS s = fail_or("nvEncInitializeEncoder")) return s;
    auto* session = static_cast<Session*>(encoder);
    // The codec is fixed here. A later reconfigure does not change which codec encode_picture
    // emits.
    session->hevc = IsEqualGUID(p->encodeGUID, NV_ENC_CODEC_HEVC_GUID);
    // With no config, parameter sets come only from the per-picture OUTPUT_SPSPPS flag.
    session->repeatParameterSets =
        p->encodeConfig &&
        (session->hevc ? p->encodeConfig->encodeCodecConfig.hevcConfig.repeatSPSPPS
                       : p->encodeConfig->encodeCodecConfig.h264Config.repeatSPSPPS);
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI register_resource(void*, NV_ENC_REGISTER_RESOURCE* r) {
    log("nvEncRegisterResource version=" + hexnum(r->version) + " type=" + num(r->resourceType) +
        " size=" + num(r->width) + "x" + num(r->height) + " pitch=" + num(r->pitch) +
        " subresource=" + num(r->subResourceIndex) + " resource=" + hex(r->resourceToRegister) +
        " format=" + hexnum(r->bufferFormat) + " usage=" + num(r->bufferUsage));
    if (const NVENCSTATUS s = fail_or("nvEncRegisterResource")) return s;
    // Every registration returns the same handle, whatever resource was passed.
    r->registeredResource = &g_registered;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI unregister_resource(void*, NV_ENC_REGISTERED_PTR resource) {
    // Always succeeds, even for a wrong handle. The log shows which case occurred.
    log("nvEncUnregisterResource resource=" +
        std::string(resource == &g_registered ? "ok" : "bad"));
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI create_bitstream(void*, NV_ENC_CREATE_BITSTREAM_BUFFER* b) {
    log("nvEncCreateBitstreamBuffer version=" + hexnum(b->version) + " size=" + num(b->size));
    if (const NVENCSTATUS s = fail_or("nvEncCreateBitstreamBuffer")) return s;
    // The requested size is only logged. The vector grows to whatever a picture needs.
    b->bitstreamBuffer = new Bitstream;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_bitstream(void*, NV_ENC_OUTPUT_PTR buffer) {
    log("nvEncDestroyBitstreamBuffer");
    // Frees the buffer and its bytes. A pointer obtained from an earlier lock no longer holds
    // after this.
    delete static_cast<Bitstream*>(buffer);
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI map_resource(void*, NV_ENC_MAP_INPUT_RESOURCE* m) {
    log("nvEncMapInputResource version=" + hexnum(m->version) +
        " resource=" + std::string(m->registeredResource == &g_registered ? "ok" : "bad"));
    if (const NVENCSTATUS s = fail_or("nvEncMapInputResource")) return s;
    // The mapped format is reported as ARGB whatever format was registered.
    m->mappedResource = &g_mapped;
    m->mappedBufferFmt = NV_ENC_BUFFER_FORMAT_ARGB;
    return NV_ENC_SUCCESS;
}

// Always succeeds. The comparison shows only in the log.
NVENCSTATUS NVENCAPI unmap_resource(void*, NV_ENC_INPUT_PTR mapped) {
    log("nvEncUnmapInputResource mapped=" + std::string(mapped == &g_mapped ? "ok" : "bad"));
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI encode_picture(void* encoder, NV_ENC_PIC_PARAMS* p) {
    log("nvEncEncodePicture version=" + hexnum(p->version) + " size=" + num(p->inputWidth) + "x" +
        num(p->inputHeight) + " pitch=" + num(p->inputPitch) + " flags=" + num(p->encodePicFlags) +
        " frameIdx=" + num(p->frameIdx) + " timestamp=" + num(p->inputTimeStamp) +
        " duration=" + num(p->inputDuration) +
        " input=" + std::string(p->inputBuffer == &g_mapped ? "mapped" : "other") +
        " event=" + hex(p->completionEvent) + " format=" + hexnum(p->bufferFmt) +
        " struct=" + num(p->pictureStruct));
    auto* session = static_cast<Session*>(encoder);
    // With needMoreInput=2, the first two calls answer NV_ENC_ERR_NEED_MORE_INPUT before the
    // failure check and leave the output buffer alone. The third call encodes, and it is still an
    // IDR because nextIdr is untouched.
    if (session->pictures++ < script_int("needMoreInput", 0)) return NV_ENC_ERR_NEED_MORE_INPUT;
    if (const NVENCSTATUS s = fail_or("nvEncEncodePicture")) return s;
    // An IDR comes from the force flag, or from the first encoded picture after initialization or
    // after a forceIDR reconfigure.
    const bool idr = (p->encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) || session->nextIdr;
    // Parameter sets come only with IDR pictures, and only when the picture asks for them or the
    // config repeats them. So the first picture of a session with repeatSPSPPS 0 and no flag
    // carries just the IDR slice.
    const bool sets = idr && ((p->encodePicFlags & NV_ENC_PIC_FLAG_OUTPUT_SPSPPS) ||
                              session->repeatParameterSets);
    session->nextIdr = false;
    // outputBitstream must be a buffer made by create_bitstream.
    auto* out = static_cast<Bitstream*>(p->outputBitstream);
    // Replaces the buffer's contents. When the scripted output bytes are present, they stand for
    // every picture regardless of codec or IDR.
    out->bytes = has_script("output") ? script_bytes("output")
                                      : access_unit(session->hevc ? Codec::Hevc : Codec::H264, idr,
                                                    sets, p->frameIdx);
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI lock_bitstream(void*, NV_ENC_LOCK_BITSTREAM* l) {
    log("nvEncLockBitstream version=" + hexnum(l->version) + " doNotWait=" + num(l->doNotWait));
    if (const NVENCSTATUS s = fail_or("nvEncLockBitstream")) return s;
    auto* b = static_cast<Bitstream*>(l->outputBitstream);
    // The pointer goes into the buffer's vector and stays valid until the next picture is encoded
    // into that buffer or the buffer is destroyed. doNotWait has no effect, since the bytes are
    // already there.
    l->bitstreamBufferPtr = b->bytes.data();
    l->bitstreamSizeInBytes = uint32_t(b->bytes.size());
    return NV_ENC_SUCCESS;
}

// Nothing is locked, so unlocking only logs.
NVENCSTATUS NVENCAPI unlock_bitstream(void*, NV_ENC_OUTPUT_PTR) {
    log("nvEncUnlockBitstream");
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI reconfigure(void* encoder, NV_ENC_RECONFIGURE_PARAMS* r) {
    log("nvEncReconfigureEncoder version=" + hexnum(r->version) + " reset=" + num(r->resetEncoder) +
        " forceIDR=" + num(r->forceIDR) + " " + init_text(r->reInitEncodeParams));
    if (const NVENCSTATUS s = fail_or("nvEncReconfigureEncoder")) return s;
    // Only forceIDR changes state. resetEncoder and the new parameters are only logged, so the
    // codec and repeatSPSPPS keep their values from initialize.
    if (r->forceIDR) static_cast<Session*>(encoder)->nextIdr = true;
    return NV_ENC_SUCCESS;
}

NVENCSTATUS NVENCAPI destroy_encoder(void* encoder) {
    log("nvEncDestroyEncoder");
    delete static_cast<Session*>(encoder);
    return NV_ENC_SUCCESS;
}

}  // namespace
}  // namespace zel::fake

using namespace zel::fake;

#ifndef ZEL_FAKE_WITHOUT_VERSION
extern "C" __declspec(dllexport) NVENCSTATUS NVENCAPI
    NvEncodeAPIGetMaxSupportedVersion(uint32_t* version) {
    log("NvEncodeAPIGetMaxSupportedVersion");
    if (const long long s = failure("NvEncodeAPIGetMaxSupportedVersion")) return NVENCSTATUS(s);
    *version = uint32_t(script_int("version", (12 << 4) | 1));
    return NV_ENC_SUCCESS;
}
#endif

// Fills the caller's function table in place. Entries it does not set keep whatever the caller put
// there.
extern "C" __declspec(dllexport) NVENCSTATUS NVENCAPI
    NvEncodeAPICreateInstance(NV_ENCODE_API_FUNCTION_LIST* list) {
    log("NvEncodeAPICreateInstance version=" + hexnum(list->version));
    // A scripted failure returns before any entry is filled.
    if (const long long s = failure("NvEncodeAPICreateInstance")) return NVENCSTATUS(s);
    list->nvEncOpenEncodeSessionEx = open_session;
    list->nvEncGetEncodePresetConfigEx = preset_config;
    list->nvEncInitializeEncoder = initialize;
    list->nvEncRegisterResource = register_resource;
    list->nvEncUnregisterResource = unregister_resource;
    list->nvEncCreateBitstreamBuffer = create_bitstream;
    list->nvEncDestroyBitstreamBuffer = destroy_bitstream;
    list->nvEncMapInputResource = map_resource;
    list->nvEncUnmapInputResource = unmap_resource;
    list->nvEncEncodePicture = encode_picture;
    list->nvEncLockBitstream = lock_bitstream;
    list->nvEncUnlockBitstream = unlock_bitstream;
    list->nvEncReconfigureEncoder = reconfigure;
    list->nvEncDestroyEncoder = destroy_encoder;
    // nullEntry acts only for nvEncReconfigureEncoder. Any other name leaves every entry set.
    if (script("nullEntry") == "nvEncReconfigureEncoder") list->nvEncReconfigureEncoder = nullptr;
    return NV_ENC_SUCCESS;
}
