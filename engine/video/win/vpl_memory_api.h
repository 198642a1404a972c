#pragma once

// The oneVPL 2.10 surface-import interface, declared by hand: the headers
// Debian ships describe API 2.8, which does not have it yet. Field for
// field as the published interface lays it out (natural alignment, as the
// runtime's 8-byte packing gives on x64).

#include <vpl/mfxstructures.h>

namespace zel::vpl {

// MFX_HANDLE_MEMORY_INTERFACE: MFXVideoCORE_GetHandle gives the session's
// MemoryInterface for it.
constexpr mfxHandleType kMemoryInterfaceHandle = mfxHandleType(1001);
constexpr mfxU32 kSurfaceTypeD3D11Tex2D = 2;     // MFX_SURFACE_TYPE_D3D11_TEX2D
constexpr mfxU32 kSurfaceFlagImportShared = 16;  // MFX_SURFACE_FLAG_IMPORT_SHARED
constexpr mfxU32 kSurfaceComponentEncode = 1;    // MFX_SURFACE_COMPONENT_ENCODE

// mfxSurfaceHeader
struct SurfaceHeader {
    mfxU32 surfaceType;
    mfxU32 surfaceFlags;
    mfxU32 structSize;  // of the whole structure the header opens
    mfxU16 numExtParam;
    mfxExtBuffer** extParam;
    mfxU32 reserved[6];
};

// mfxSurfaceInterface
struct SurfaceInterface {
    SurfaceHeader header;
    mfxStructVersion version;
    mfxHDL context;
    mfxStatus (*addRef)(SurfaceInterface* surface);
    mfxStatus (*release)(SurfaceInterface* surface);
    mfxStatus (*getRefCounter)(SurfaceInterface* surface, mfxU32* counter);
    mfxStatus (*synchronize)(SurfaceInterface* surface, mfxU32 waitMs);
    mfxHDL reserved[11];
};

// mfxSurfaceD3D11Tex2D
struct SurfaceD3D11Tex2D {
    SurfaceInterface surfaceInterface;
    mfxHDL texture2D;  // ID3D11Texture2D
    mfxHDL reserved[7];
};
static_assert(sizeof(SurfaceD3D11Tex2D) == 248);

// mfxMemoryInterface
struct MemoryInterface {
    mfxHDL context;
    mfxStructVersion version;
    mfxStatus (*importFrameSurface)(MemoryInterface* memory, mfxU32 component,
                                    SurfaceHeader* externalSurface,
                                    mfxFrameSurface1** importedSurface);
    mfxHDL reserved[16];
};

}  // namespace zel::vpl
