/*
 * Declares, as plain C++ structs, the capture interfaces whose vtables are called directly. Each
 * struct is bound to its interface id through __CRT_UUID_DECL, so __uuidof and QueryInterface can
 * name it. The class names are passed to RoGetActivationFactory to get the statics and interop
 * factories. The parameter types chain the calls: a device and a format create a frame pool, an
 * item made from a window or monitor handle opens a session, and frames carry a surface whose DXGI
 * interface is reached through IDirect3DDxgiInterfaceAccess.
 */
#pragma once

// The few Windows Runtime interfaces of window capture, declared by hand at
// the ABI level: mingw-w64 has no C++ projection and its generated ABI
// headers for these namespaces do not compile as C++. Every interface below
// derives from IInspectable (IUnknown for the two interop interfaces) and
// lists its methods in metadata order, which is its vtable order.

#include <windows.h>

#include <eventtoken.h>
#include <inspectable.h>

#include <cstdint>

namespace zel::wgc {

// Passed by value in the pool methods, so it must stay exactly two 32-bit integers.
struct SizeInt32 {
    int32_t Width;
    int32_t Height;
};
struct TimeSpan {
    // A WinRT TimeSpan, counted in 100-nanosecond ticks.
    int64_t Duration;
};
// The 32-bit underlying type matches the size of the ABI enum; only the one format used is named.
enum class DirectXPixelFormat : int32_t { B8G8R8A8UIntNormalized = 87 };

struct IDirect3DDevice : IInspectable {
    // The only method of its interface; it fills the first slot after IInspectable's methods.
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

struct IDirect3DDxgiInterfaceAccess : IUnknown {
    // Returns the DXGI or Direct3D interface wrapped by a WinRT object, such as the texture behind
    // a frame's surface.
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

struct IGraphicsCaptureItem : IInspectable {
    // Returns an HSTRING that the caller owns and must release with WindowsDeleteString.
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    // The handler is typed as IUnknown, so any object with the delegate's interface can be passed;
    // the returned token is what remove_Closed needs.
    virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler,
                                                 EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

struct IGraphicsCaptureItemInterop : IUnknown {
    // Takes a window handle, which is how a window becomes something that can be captured.
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid,
                                                       void** item) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
    // The only session method declared; the session also implements IClosable and is stopped
    // through Close.
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

struct IGraphicsCaptureSession2 : IInspectable {
    // A separate interface obtained from the session by QueryInterface; boolean is the one-byte
    // WinRT type, not the Win32 BOOL.
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

struct IGraphicsCaptureSessionStatics : IInspectable {
    // Should be checked before anything else is created, since capture is not present on every
    // system.
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

struct IDirect3D11CaptureFrame : IInspectable {
    // The surface is an IDirect3DSurface; only its interop interface is used.
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
    // Can differ from the pool's buffer size after the window resizes; Recreate with the new size
    // follows such a change.
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

struct IDirect3D11CaptureFramePool : IInspectable {
    // Keeps the same pool object but replaces its buffers, for example at a new size.
    virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device,
                                               DirectXPixelFormat pixelFormat,
                                               int32_t numberOfBuffers, SizeInt32 size) = 0;
    // S_OK with a null frame when none is waiting.
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
    // The handler is typed as IUnknown, like add_Closed; the token must be kept for
    // remove_FrameArrived.
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
    // Links the pool to an item; frames reach the pool only after StartCapture.
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                           IGraphicsCaptureSession** session) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    // A free-threaded pool raises FrameArrived on a worker thread rather than requiring a
    // dispatcher queue.
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device,
                                                         DirectXPixelFormat pixelFormat,
                                                         int32_t numberOfBuffers, SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** pool) = 0;
};

struct IClosable : IInspectable {
    // Releases the resources of a session or pool once capture stops.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Runtime class names for RoGetActivationFactory.
inline constexpr const wchar_t* kCaptureSessionClass =
    L"Windows.Graphics.Capture.GraphicsCaptureSession";
// The activation factory of this class is queried for IGraphicsCaptureItemInterop rather than used
// directly.
inline constexpr const wchar_t* kCaptureItemClass = L"Windows.Graphics.Capture.GraphicsCaptureItem";
inline constexpr const wchar_t* kFramePoolClass =
    L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";

}  // namespace zel::wgc

__CRT_UUID_DECL(zel::wgc::IDirect3DDevice, 0xa37624ab, 0x8d5f, 0x4650, 0x9d, 0x3e, 0x9e, 0xae, 0x3d,
                0x9b, 0xc6, 0x70)
__CRT_UUID_DECL(zel::wgc::IDirect3DDxgiInterfaceAccess, 0xa9b3d012, 0x3df2, 0x4ee3, 0xb8, 0xd1,
                0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1)
__CRT_UUID_DECL(zel::wgc::IGraphicsCaptureItem, 0x79c3f95b, 0x31f7, 0x4ec2, 0xa4, 0x64, 0x63, 0x2e,
                0xf5, 0xd3, 0x07, 0x60)
__CRT_UUID_DECL(zel::wgc::IGraphicsCaptureItemInterop, 0x3628e81b, 0x3cac, 0x4c60, 0xb7, 0xf4, 0x23,
                0xce, 0x0e, 0x0c, 0x33, 0x56)
__CRT_UUID_DECL(zel::wgc::IGraphicsCaptureSession, 0x814e42a9, 0xf70f, 0x4ad7, 0x93, 0x9b, 0xfd,
                0xdc, 0xc6, 0xeb, 0x88, 0x0d)
__CRT_UUID_DECL(zel::wgc::IGraphicsCaptureSession2, 0x2c39ae40, 0x7d2e, 0x5044, 0x80, 0x4e, 0x8b,
                0x67, 0x99, 0xd4, 0xcf, 0x9e)
__CRT_UUID_DECL(zel::wgc::IGraphicsCaptureSessionStatics, 0x2224a540, 0x5974, 0x49aa, 0xb2, 0x32,
                0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5)
__CRT_UUID_DECL(zel::wgc::IDirect3D11CaptureFrame, 0xfa50c623, 0x38da, 0x4b32, 0xac, 0xf3, 0xfa,
                0x97, 0x34, 0xad, 0x80, 0x0e)
__CRT_UUID_DECL(zel::wgc::IDirect3D11CaptureFramePool, 0x24eb6d22, 0x1975, 0x422e, 0x82, 0xe7, 0x78,
                0x0d, 0xbd, 0x8d, 0xdf, 0x24)
__CRT_UUID_DECL(zel::wgc::IDirect3D11CaptureFramePoolStatics2, 0x589b103f, 0x6bbc, 0x5df5, 0xa9,
                0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5)
__CRT_UUID_DECL(zel::wgc::IClosable, 0x30d5a829, 0x7fa4, 0x4026, 0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e,
                0xa9, 0x9e)
