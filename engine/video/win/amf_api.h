#pragma once

// The few parts of AMD's Advanced Media Framework (amfrt64.dll) the engine
// uses, declared by hand from the published interface: plain structures
// with explicit function tables in the runtime's slot order, so that the
// layout does not depend on how a compiler lays out C++ virtual tables.
// Slots the engine never calls are kept as placeholders, named in the
// comment beside them. The calls are x64 Windows calls (AMF's std and cdecl
// are the same there).

#include <cstddef>
#include <cstdint>

namespace zel::amf {

// AMF_RESULT: 0 is AMF_OK; the others the engine tells apart.
using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kRepeat = 24;
constexpr Result kInputFull = 25;
constexpr Result kNeedMoreInput = 44;

// AMFGuid (the layout of a Windows GUID).
struct Guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
// The interface id of AMFBuffer.
constexpr Guid kBufferIid = {
    0xb04b7248, 0xb6f0, 0x4321, {0xb6, 0x91, 0xba, 0xa4, 0x74, 0x0f, 0x9f, 0xcb}};

inline bool same_guid(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// AMF_VARIANT_TYPE values.
enum VariantType : int32_t {
    kVariantEmpty = 0,
    kVariantBool = 1,
    kVariantInt64 = 2,
    kVariantSize = 5,
    kVariantRate = 7,
};
struct Size {
    int32_t width, height;
};
struct Rate {
    uint32_t num, den;
};
// AMFVariantStruct: the type, then a 16-byte union (its largest members
// are a rectangle and four floats).
struct Variant {
    VariantType type;
    union {
        bool boolValue;
        int64_t int64Value;
        double doubleValue;
        Size sizeValue;
        Rate rateValue;
        int32_t rectValue[4];
    };
};
static_assert(sizeof(Variant) == 24);

inline Variant int64_variant(int64_t value) {
    Variant v{};
    v.type = kVariantInt64;
    v.int64Value = value;
    return v;
}
inline Variant bool_variant(bool value) {
    Variant v{};
    v.type = kVariantBool;
    v.boolValue = value;
    return v;
}
inline Variant size_variant(int32_t width, int32_t height) {
    Variant v{};
    v.type = kVariantSize;
    v.sizeValue = {width, height};
    return v;
}
inline Variant rate_variant(uint32_t num, uint32_t den) {
    Variant v{};
    v.type = kVariantRate;
    v.rateValue = {num, den};
    return v;
}

// AMF_SURFACE_FORMAT AMF_SURFACE_BGRA and AMF_DX_VERSION AMF_DX11_0.
constexpr int32_t kSurfaceBgra = 3;
constexpr int32_t kDx11_0 = 110;

// The 64-bit version AMFQueryVersion reports and AMFInit takes: major,
// minor, subminor and build in 16 bits each from the top.
constexpr uint64_t make_version(uint64_t major, uint64_t minor, uint64_t subminor, uint64_t build) {
    return (major << 48) | (minor << 32) | (subminor << 16) | build;
}

struct Data;
struct Buffer;
struct Surface;
struct Context;
struct Component;

// AMFInterface, then AMFPropertyStorage: the first thirteen slots of every
// reference-counted AMF interface.
#define ZEL_AMF_PROPERTY_STORAGE_SLOTS(Self)                                       \
    long (*Acquire)(Self * self);                                                  \
    long (*Release)(Self * self);                                                  \
    Result (*QueryInterface)(Self * self, const Guid* iid, void** out);            \
    Result (*SetProperty)(Self * self, const wchar_t* name, Variant value);        \
    Result (*GetProperty)(Self * self, const wchar_t* name, Variant* value);       \
    void* storageSlots[8]; /* HasProperty, GetPropertyCount, GetPropertyAt, Clear, \
                              AddTo, CopyTo, AddObserver, RemoveObserver */

// AMFData's own slots, after the property storage.
#define ZEL_AMF_DATA_SLOTS(Self)                                                    \
    void* dataSlots[6]; /* GetMemoryType, Duplicate, Convert, Interop, GetDataType, \
                           IsReusable */                                            \
    void (*SetPts)(Self * self, int64_t pts);                                       \
    int64_t (*GetPts)(Self * self);                                                 \
    void* durationSlots[2]; /* SetDuration, GetDuration */

struct DataTable {
    ZEL_AMF_PROPERTY_STORAGE_SLOTS(Data)
    ZEL_AMF_DATA_SLOTS(Data)
};
struct Data {
    const DataTable* table;
};

struct BufferTable {
    ZEL_AMF_PROPERTY_STORAGE_SLOTS(Buffer)
    ZEL_AMF_DATA_SLOTS(Buffer)
    Result (*SetSize)(Buffer* self, size_t size);
    size_t (*GetSize)(Buffer* self);
    void* (*GetNative)(Buffer* self);
    void* observerSlots[2];  // AddObserver, RemoveObserver
};
struct Buffer {
    const BufferTable* table;
};

struct SurfaceTable {
    ZEL_AMF_PROPERTY_STORAGE_SLOTS(Surface)
    ZEL_AMF_DATA_SLOTS(Surface)
    void* surfaceSlots[10];  // GetFormat, GetPlanesCount, GetPlaneAt, GetPlane, GetFrameType,
                             // SetFrameType, SetCrop, CopySurfaceRegion, AddObserver,
                             // RemoveObserver
};
struct Surface {
    const SurfaceTable* table;
};

struct ContextTable {
    ZEL_AMF_PROPERTY_STORAGE_SLOTS(Context)
    Result (*Terminate)(Context* self);
    void* dx9Slots[4];  // InitDX9, GetDX9Device, LockDX9, UnlockDX9
    Result (*InitDX11)(Context* self, void* device, int32_t dxVersion);
    void* dx11Slots[3];     // GetDX11Device, LockDX11, UnlockDX11
    void* openClSlots[8];   // InitOpenCL, GetOpenCLContext, GetOpenCLCommandQueue,
                            // GetOpenCLDeviceID, GetOpenCLComputeFactory, InitOpenCLEx,
                            // LockOpenCL, UnlockOpenCL
    void* openGlSlots[5];   // InitOpenGL, GetOpenGLContext, GetOpenGLDrawable, LockOpenGL,
                            // UnlockOpenGL
    void* xvSlots[4];       // InitXV, GetXVDevice, LockXV, UnlockXV
    void* grallocSlots[4];  // InitGralloc, GetGrallocDevice, LockGralloc, UnlockGralloc
    void* allocSlots[3];    // AllocBuffer, AllocSurface, AllocAudioBuffer
    void* wrapSlots[3];     // CreateBufferFromHostNative, CreateSurfaceFromHostNative,
                            // CreateSurfaceFromDX9Native
    Result (*CreateSurfaceFromDX11Native)(Context* self, void* texture, Surface** out,
                                          void* observer);
};
struct Context {
    const ContextTable* table;
};

struct ComponentTable {
    ZEL_AMF_PROPERTY_STORAGE_SLOTS(Component)
    void* storageExSlots[4];  // GetPropertiesInfoCount, GetPropertyInfoAt, GetPropertyInfo,
                              // ValidateProperty
    Result (*Init)(Component* self, int32_t format, int32_t width, int32_t height);
    void* reInitSlot;  // ReInit
    Result (*Terminate)(Component* self);
    Result (*Drain)(Component* self);
    void* flushSlot;  // Flush
    Result (*SubmitInput)(Component* self, Data* data);
    Result (*QueryOutput)(Component* self, Data** data);
};
struct Component {
    const ComponentTable* table;
};

#undef ZEL_AMF_PROPERTY_STORAGE_SLOTS
#undef ZEL_AMF_DATA_SLOTS

// AMFFactory: not reference counted; it lives as long as the library.
struct Factory;
struct FactoryTable {
    Result (*CreateContext)(Factory* self, Context** out);
    Result (*CreateComponent)(Factory* self, Context* context, const wchar_t* id, Component** out);
};
struct Factory {
    const FactoryTable* table;
};

// The library's entry points.
using QueryVersionFn = Result (*)(uint64_t* version);
using InitFn = Result (*)(uint64_t version, Factory** factory);

}  // namespace zel::amf
