// A fake Intel runtime: with ZEL_FAKE_DISPATCHER the oneVPL dispatcher
// libvpl.dll (the 2.x loader calls and the 1.x MFXInit), without it a Media
// SDK runtime such as libmfx.dll or libmfxhw64.dll. Script keys besides
// fail.<call> (MFXInit also fails per implementation as
// "MFXInit.<impl in hex>" and per library as "MFXInit.<file name>"):
//   busy=<n>       the first n EncodeFrameAsync calls answer MFX_WRN_DEVICE_BUSY
//   moreData=<n>   the first n pictures answer MFX_ERR_MORE_DATA
//   noSync=1       pictures succeed without a sync point
//   bufferKB=<n>   BufferSizeInKB that GetVideoParam reports (1000 unset)
//   output=<hex>   the bytes of every picture instead of generated ones
//   holdSurfaces=1 a picture answered MFX_ERR_MORE_DATA keeps its surface, as a
//                  runtime may: Data.Locked is raised until the next output,
//                  and each later call logs "HeldSurfaces" with how many of
//                  the held surfaces still show their picture (intact) or
//                  another (changed), and whether the new surface is one of
//                  them (reused)
//   noImport=1     the memory interface has no ImportFrameSurface (before API 2.10)
// ZEL_FAKE_WITHOUT_<NAME> leaves out MFXSetConfigFilterProperty (FILTER),
// MFXInit (INIT) or MFXVideoENCODE_Close (CLOSE).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <vpl/mfxdispatcher.h>
#include <vpl/mfxvideo.h>

#include "engine/video/win/vpl_memory_api.h"
#include "tests/fake_dlls/fake_bitstream.h"
#include "tests/fake_dlls/fake_runtime.h"

// Exports each entry point with C linkage, so its name stays unmangled in the DLL's export table,
// where a loader finds it by name.
#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace zel::fake {
namespace {

// Decimal text for log lines. It takes a signed value, so negative statuses and fields print with
// their sign.
std::string num(long long v) {
    return std::to_string(v);
}
// Hex text with a 0x prefix and upper-case digits, so 258 prints as "0x102". It also builds the
// per-implementation failure keys in MFXInit.
std::string hexnum(unsigned long long v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", v);
    return text;
}

// A surface the fake runtime keeps and the sum of its Y plane then.
struct HeldSurface {
    // Not owned. This is the engine's own surface, which stays marked as in use only through the
    // raised Data.Locked count until the next output lowers it.
    mfxFrameSurface1* surface;
    // The y_sum of the surface when it was held. A later call compares it with a fresh sum to tell
    // whether the caller wrote into the surface meanwhile.
    uint64_t sum;
};

// Per-session state behind an mfxSession handle. MFXInit or MFXCreateSession creates it and
// MFXClose deletes it.
struct Session {
    // A copy of the parameters from the latest successful Init or Reset, which GetVideoParam hands
    // back.
    mfxVideoParam params{};
    // Only the first picture that produces output is forced to an IDR. Later ones are IDR only
    // when the control asks for one, and Reset does not set this again.
    bool nextIdr = true;
    // Counts every EncodeFrameAsync call that got past the busy and failure checks, including
    // those answered with MFX_ERR_MORE_DATA. It also numbers the output pictures.
    int pictures = 0;
    int syncs = 0;
    // Surfaces kept because of the holdSurfaces script key, in the order they were kept.
    std::vector<HeldSurface> held;
};

// A rolling hash of the visible luma: each byte is folded in as sum*31+byte, rows start PitchLow
// bytes apart, and padding past Width is skipped. Two pixels 1 and 2 give (0*31+1)*31+2 = 33. The
// sum wraps modulo 2^64.
uint64_t y_sum(const mfxFrameSurface1& s) {
    uint64_t sum = 0;
    for (uint32_t row = 0; row < s.Info.Height; ++row) {
        const mfxU8* line = s.Data.Y + size_t(row) * s.Data.PitchLow;
        for (uint32_t column = 0; column < s.Info.Width; ++column) sum = sum * 31 + line[column];
    }
    return sum;
}

// Logs what became of the held surfaces since they were kept.
void check_held(const Session& session, const mfxFrameSurface1* current) {
    // Each held entry counts as either intact or changed. reused counts the entries whose surface
    // is the current one, so it exceeds one only if the same surface was held twice.
    int intact = 0, changed = 0, reused = 0;
    for (const HeldSurface& h : session.held) {
        (y_sum(*h.surface) == h.sum ? intact : changed)++;
        if (h.surface == current) ++reused;
    }
    log("HeldSurfaces intact=" + std::to_string(intact) + " changed=" + std::to_string(changed) +
        " reused=" + std::to_string(reused));
}

// Handle state behind an mfxLoader. configs counts the MFXCreateConfig calls that did not fail.
struct Loader {
    int configs = 0;
};
// Empty. Its one static instance serves as the handle for every config.
struct Config {};

// Counts EncodeFrameAsync calls across every session in the process, busy answers included, for
// the busy script key.
int g_encodeCalls = 0;

// Returns the scripted status when failure reports a nonzero one for call, else ok. Callers test
// the result as a boolean because MFX_ERR_NONE is zero.
mfxStatus fail_or(const std::string& call, mfxStatus ok = MFX_ERR_NONE) {
    const long long status = failure(call);
    return status ? mfxStatus(status) : ok;
}

// Renders the encoder parameters as one line of key=value pairs. kbps shows target/max, size is
// the frame size and crop the visible part.
std::string params_text(const mfxVideoParam& p) {
    const mfxInfoMFX& m = p.mfx;
    const mfxFrameInfo& f = m.FrameInfo;
    return "async=" + num(p.AsyncDepth) + " codec=" + hexnum(m.CodecId) +
           " profile=" + num(m.CodecProfile) + " usage=" + num(m.TargetUsage) +
           " rc=" + num(m.RateControlMethod) + " kbps=" + num(m.TargetKbps) + "/" + num(m.MaxKbps) +
           " gopRefDist=" + num(m.GopRefDist) + " refs=" + num(m.NumRefFrame) +
           " lowPower=" + num(m.LowPower) + " gop=" + num(m.GopPicSize) +
           " idr=" + num(m.IdrInterval) + " fourcc=" + hexnum(f.FourCC) + " size=" + num(f.Width) +
           "x" + num(f.Height) + " crop=" + num(f.CropW) + "x" + num(f.CropH) +
           " fps=" + num(f.FrameRateExtN) + "/" + num(f.FrameRateExtD) +
           " picStruct=" + num(f.PicStruct) + " chroma=" + num(f.ChromaFormat) +
           " io=" + num(p.IOPattern);
}

// ---- the imported surfaces ----

mfxStatus surface_release(mfxFrameSurface1* surface) {
    // Logged before the failure check, so a scripted failure still shows that a release was asked
    // for.
    log("Surface.Release");
    // On a scripted failure the surface and its interface both stay allocated.
    if (const mfxStatus s = fail_or("Surface.Release")) return s;
    // Frees both allocations made by import_surface. The surface must not be used after this.
    delete surface->FrameInterface;
    delete surface;
    return MFX_ERR_NONE;
}

mfxStatus import_surface(vpl::MemoryInterface*, mfxU32 component, vpl::SurfaceHeader* header,
                         mfxFrameSurface1** out) {
    // The header is read as the start of a D3D11 texture description only to log its texture
    // pointer.
    const auto* texture = reinterpret_cast<const vpl::SurfaceD3D11Tex2D*>(header);
    log("ImportFrameSurface component=" + num(component) + " type=" + num(header->surfaceType) +
        " flags=" + num(header->surfaceFlags) + " size=" + num(header->structSize) +
        " texture=" + hex(texture->texture2D));
    if (const mfxStatus s = fail_or("ImportFrameSurface")) return s;
    // Value-initialized, so every field except the ones set below is zero.
    auto* surface = new mfxFrameSurface1{};
    surface->FrameInterface = new mfxFrameSurfaceInterface{};
    surface->FrameInterface->Release = surface_release;
    // The self-pointer in MemId marks the surface. EncodeFrameAsync compares MemId with the
    // surface's own address to tell imported surfaces apart.
    surface->Data.MemId = surface;  // tells an imported surface from the engine's own
    *out = surface;
    return MFX_ERR_NONE;
}

// The third member is the import entry point. The second instance leaves it null to act as an
// interface without ImportFrameSurface, and noImport selects it.
vpl::MemoryInterface g_memory = {nullptr, {}, import_surface, {}};
vpl::MemoryInterface g_memoryWithoutImport = {nullptr, {}, nullptr, {}};

}  // namespace
}  // namespace zel::fake

using namespace zel::fake;

// ---- the 1.x session calls every runtime has ----

#ifndef ZEL_FAKE_WITHOUT_INIT
FAKE_EXPORT mfxStatus MFX_CDECL MFXInit(mfxIMPL impl, mfxVersion* version, mfxSession* session) {
    // Logs the requested implementation and API version before any failure key is consulted.
    log("MFXInit impl=" + hexnum(impl) + " version=" + num(version->Major) + "." +
        num(version->Minor));
    if (const mfxStatus s = fail_or("MFXInit")) return s;
    // The failure keys are tried in order: the plain call, then the implementation in hex (impl
    // 0x102 gives "MFXInit.0x102"), then the loaded library's file name. The first nonzero status
    // is returned and no session is created.
    if (const mfxStatus s = fail_or("MFXInit." + hexnum(impl))) return s;
    if (const mfxStatus s = fail_or("MFXInit." + module_name())) return s;
    *session = reinterpret_cast<mfxSession>(new Session);
    return MFX_ERR_NONE;
}
#endif

// Deletes the Session. Surfaces still held by it keep their raised Locked counts.
FAKE_EXPORT mfxStatus MFX_CDECL MFXClose(mfxSession session) {
    log("MFXClose");
    delete reinterpret_cast<Session*>(session);
    return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoCORE_SetHandle(mfxSession, mfxHandleType type,
                                                       mfxHDL handle) {
    // Nothing is stored. The only effects are the log line and a scripted status.
    log("MFXVideoCORE_SetHandle type=" + num(type) + " handle=" + hex(handle));
    return fail_or("MFXVideoCORE_SetHandle");
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoCORE_GetHandle(mfxSession, mfxHandleType type,
                                                       mfxHDL* handle) {
    log("MFXVideoCORE_GetHandle type=" + num(type));
    if (const mfxStatus s = fail_or("MFXVideoCORE_GetHandle")) return s;
    *handle = type != zel::vpl::kMemoryInterfaceHandle ? nullptr
              : script_int("noImport", 0)              ? &g_memoryWithoutImport
                                                       : &g_memory;
    // Any handle type other than the memory interface yields a null handle and MFX_ERR_NOT_FOUND,
    // so the caller sees the interface as absent.
    return *handle ? MFX_ERR_NONE : MFX_ERR_NOT_FOUND;
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint,
                                                           mfxU32 wait) {
    // The sync point argument is ignored, so any value, null included, counts as a finished sync.
    log("MFXVideoCORE_SyncOperation wait=" + num(wait));
    // Counted before the failure check, so failed syncs are counted too.
    reinterpret_cast<Session*>(session)->syncs++;
    return fail_or("MFXVideoCORE_SyncOperation");
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Init(mfxSession session, mfxVideoParam* par) {
    log("MFXVideoENCODE_Init " + params_text(*par));
    if (const mfxStatus s = fail_or("MFXVideoENCODE_Init")) return s;
    // A shallow struct copy: pointers inside it, such as extended buffer lists, still point into
    // the caller's memory.
    reinterpret_cast<Session*>(session)->params = *par;
    return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Reset(mfxSession session, mfxVideoParam* par) {
    log("MFXVideoENCODE_Reset " + params_text(*par));
    if (const mfxStatus s = fail_or("MFXVideoENCODE_Reset")) return s;
    // Like Init, this replaces the stored parameters but does not force the next picture to be an
    // IDR.
    reinterpret_cast<Session*>(session)->params = *par;
    return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_GetVideoParam(mfxSession session,
                                                             mfxVideoParam* par) {
    log("MFXVideoENCODE_GetVideoParam");
    if (const mfxStatus s = fail_or("MFXVideoENCODE_GetVideoParam")) return s;
    *par = reinterpret_cast<Session*>(session)->params;
    // Overrides the stored value on every query. bufferKB is narrowed to 16 bits, and 1000 applies
    // when the key is unset.
    par->mfx.BufferSizeInKB = mfxU16(script_int("bufferKB", 1000));
    return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_EncodeFrameAsync(mfxSession session,
                                                                mfxEncodeCtrl* ctrl,
                                                                mfxFrameSurface1* surface,
                                                                mfxBitstream* bs,
                                                                mfxSyncPoint* sync) {
    auto* self = reinterpret_cast<Session*>(session);
    // A null surface is the drain call at the end of the stream. It is never treated as imported
    // and never held.
    const bool imported = surface && surface->Data.MemId == surface;
    std::string where = imported ? "imported" : "own";
    // For the engine's own surfaces the log also shows the geometry and the UV plane's offset from
    // Y. Both are byte pointers, so the offset is in bytes.
    if (surface && !imported) {
        where += " info=" + num(surface->Info.Width) + "x" + num(surface->Info.Height) +
                 " pitch=" + num(surface->Data.PitchLow) +
                 " uvOffset=" + num(surface->Data.UV - surface->Data.Y);
    }
    // Logged before any scripted answer, so busy, failing and swallowed calls all leave a line.
    log("MFXVideoENCODE_EncodeFrameAsync ctrl=" + (ctrl ? num(ctrl->FrameType) : "-") +
        " surface=" + where + " timestamp=" + num(surface ? surface->Data.TimeStamp : 0) +
        " order=" + num(surface ? surface->Data.FrameOrder : 0) + " bs=" + num(bs->DataOffset) +
        "/" + num(bs->DataLength) + "/" + num(bs->MaxLength) +
        " bsTimestamp=" + num(bs->TimeStamp));
    *sync = nullptr;
    // With busy=2, the first two calls in the process answer MFX_WRN_DEVICE_BUSY with a null sync
    // point and no change to session state. The third call goes on.
    if (g_encodeCalls++ < script_int("busy", 0)) return MFX_WRN_DEVICE_BUSY;
    if (const mfxStatus s = fail_or("MFXVideoENCODE_EncodeFrameAsync")) return s;
    // Holding applies only to the engine's own non-null surfaces. Imported surfaces are never
    // held.
    const bool hold = script_int("holdSurfaces", 0) && surface && !imported;
    // Runs before this call's surface may be held, so it reports only on surfaces held by earlier
    // calls.
    if (hold && !self->held.empty()) check_held(*self, surface);
    // pictures grows even for swallowed pictures. With moreData=2, the first two calls answer
    // MFX_ERR_MORE_DATA, and the third outputs picture number 2 as an IDR with parameter sets.
    if (self->pictures++ < script_int("moreData", 0)) {
        if (hold) {
            // The raised Locked count tells the caller the runtime still uses this surface.
            surface->Data.Locked++;
            self->held.push_back({surface, y_sum(*surface)});
        }
        return MFX_ERR_MORE_DATA;
    }
    // Any output releases every held surface at once and empties the list.
    for (const HeldSurface& h : self->held) h.surface->Data.Locked--;
    self->held.clear();
    // A picture is an IDR when it is the session's first output or when the control sets the IDR
    // frame type bit.
    const bool idr = self->nextIdr || (ctrl && (ctrl->FrameType & MFX_FRAMETYPE_IDR));
    self->nextIdr = false;
    // Generated output is H.264 whatever CodecId the parameters name, and parameter sets come only
    // with IDR pictures. The scripted output bytes replace every picture when present.
    const std::vector<uint8_t> bytes =
        has_script("output") ? script_bytes("output")
                             : access_unit(Codec::H264, idr, idr, uint32_t(self->pictures - 1));
    // New bytes go after DataOffset+DataLength. When they do not fit, the buffer is left as it
    // was.
    if (bytes.size() > bs->MaxLength - bs->DataOffset - bs->DataLength)
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    std::copy(bytes.begin(), bytes.end(), bs->Data + bs->DataOffset + bs->DataLength);
    bs->DataLength += mfxU32(bytes.size());
    // The sync point is the session pointer. SyncOperation ignores its value, so any non-null
    // pointer works. noSync leaves it null even on success.
    if (!script_int("noSync", 0)) *sync = reinterpret_cast<mfxSyncPoint>(self);
    return MFX_ERR_NONE;
}

#ifndef ZEL_FAKE_WITHOUT_CLOSE
// Closing the encoder keeps the session and its stored parameters. Only MFXClose frees them.
FAKE_EXPORT mfxStatus MFX_CDECL MFXVideoENCODE_Close(mfxSession) {
    log("MFXVideoENCODE_Close");
    return MFX_ERR_NONE;
}
#endif

// ---- the 2.x dispatcher ----

#ifdef ZEL_FAKE_DISPATCHER
FAKE_EXPORT mfxLoader MFX_CDECL MFXLoad() {
    log("MFXLoad");
    // A nonzero failure only makes MFXLoad return null. The status itself is dropped because the
    // call returns a handle.
    if (failure("MFXLoad")) return nullptr;
    return reinterpret_cast<mfxLoader>(new Loader);
}

FAKE_EXPORT void MFX_CDECL MFXUnload(mfxLoader loader) {
    log("MFXUnload");
    delete reinterpret_cast<Loader*>(loader);
}

FAKE_EXPORT mfxConfig MFX_CDECL MFXCreateConfig(mfxLoader loader) {
    log("MFXCreateConfig");
    if (failure("MFXCreateConfig")) return nullptr;
    // Counts only the configs that were created.
    reinterpret_cast<Loader*>(loader)->configs++;
    // Every call returns the address of this one static object, so all configs of all loaders
    // share a single handle.
    static Config config;
    return reinterpret_cast<mfxConfig>(&config);
}

#ifndef ZEL_FAKE_WITHOUT_FILTER
FAKE_EXPORT mfxStatus MFX_CDECL MFXSetConfigFilterProperty(mfxConfig, const mfxU8* name,
                                                           mfxVariant value) {
    // name is read as a null-terminated string, and the failure key carries it as
    // "MFXSetConfigFilterProperty.<name>".
    const std::string text = reinterpret_cast<const char*>(name);
    // The value is logged through its 32-bit member whatever its Type says.
    log("MFXSetConfigFilterProperty " + text + " version=" + hexnum(value.Version.Version) +
        " type=" + num(value.Type) + " value=" + hexnum(value.Data.U32));
    return fail_or("MFXSetConfigFilterProperty." + text);
}
#endif

// index is only logged. Every index yields a new Session.
FAKE_EXPORT mfxStatus MFX_CDECL MFXCreateSession(mfxLoader, mfxU32 index, mfxSession* session) {
    log("MFXCreateSession index=" + num(index));
    if (const mfxStatus s = fail_or("MFXCreateSession")) return s;
    *session = reinterpret_cast<mfxSession>(new Session);
    return MFX_ERR_NONE;
}
#endif
