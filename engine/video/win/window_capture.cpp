/*
 * Captures one application window through Windows.Graphics.Capture and copies the newest frame
 * into a texture the source owns. WinrtWindowCaptureCalls holds the runtime objects (WinRT device,
 * item, free-threaded frame pool, session and at most one held frame) behind the
 * WindowCaptureCalls interface. The WindowCapture constructor drives those calls in a fixed order:
 * window and support checks, D3D11 device, the WinRT device wrapping it, item, size, own texture,
 * pool, session, cursor setting, and start. acquireFrame then polls through takeNewestFrame,
 * checks the frame's size against the one fixed at construction, copies the frame and hands it
 * straight back. The destructor closes the session and the pool through close().
 */
#include "engine/video/win/window_capture.h"

#include <roapi.h>
#include <winstring.h>

#include <cwchar>

#include "base/engine_error.h"
#include "engine/video/win/dxgi_displays.h"

namespace zel {

namespace {

// Buffers the frame pool is created with. It also bounds how many polls takeNewestFrame makes in
// one round, since no more frames than this can be queued.
constexpr int kFramePoolBuffers = 2;

// Steps that WindowCapture runs itself fail as SourceChanged, with the step's name and the HRESULT
// formatted by hresult_text.
[[noreturn]] void fail_step(const char* step, HRESULT hr) {
    throw EngineError(ErrorCategory::SourceChanged, hresult_text(step, hr));
}

// Failures inside the capture runtime's own calls (item size, frame pool,
// session): reported like any missing runtime capability.
void check_runtime(const char* call, HRESULT hr) {
    if (FAILED(hr)) throw EngineError(ErrorCategory::Unavailable, hresult_text(call, hr));
}

// Fetches a WinRT class's activation factory as interface T. The class name is wrapped as a
// reference string over the caller's buffer. Such a string needs no allocation or release, but it
// is valid only while className and header live, which here means for this call.
template <typename T>
HRESULT activation_factory(const wchar_t* className, ComPtr<T>& out) {
    HSTRING_HEADER header{};
    HSTRING name = nullptr;
    HRESULT hr =
        ::WindowsCreateStringReference(className, UINT32(std::wcslen(className)), &header, &name);
    if (FAILED(hr)) return hr;
    return ::RoGetActivationFactory(name, __uuidof(T), out.putVoid());
}

class WinrtWindowCaptureCalls final : public WindowCaptureCalls {
  public:
    explicit WinrtWindowCaptureCalls(ComPtr<IDXGIAdapter1> adapter)
        : adapter_(std::move(adapter)) {}

    bool isWindow(HWND window) override { return ::IsWindow(window) != FALSE; }

    // supported stays false on any failure. It becomes true only when the statics were obtained,
    // IsSupported succeeded and it reported true. The HRESULT is passed on so the caller can tell
    // a runtime that cannot be activated from one that reports no support.
    HRESULT isSupported(bool& supported) override {
        supported = false;
        ComPtr<wgc::IGraphicsCaptureSessionStatics> statics;
        HRESULT hr = activation_factory(wgc::kCaptureSessionClass, statics);
        if (FAILED(hr)) return hr;
        boolean value = 0;
        hr = statics->IsSupported(&value);
        supported = SUCCEEDED(hr) && value;
        return hr;
    }

    HRESULT createDevice(D3DDevice& out) override {
        return create_capture_device(adapter_.get(), out);
    }

    HRESULT createWinrtDevice(IDXGIDevice* device) override {
        // Looked up at run time: a d3d11.dll without it must not keep the
        // engine from starting.
        using Create = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);
        // GetModuleHandleW only finds a d3d11.dll that is already in the process; it does not load
        // one. A null module and a missing export both end as ERROR_PROC_NOT_FOUND.
        HMODULE d3d11 = ::GetModuleHandleW(L"d3d11.dll");
        auto create = d3d11 ? reinterpret_cast<Create>(reinterpret_cast<void*>(
                                  ::GetProcAddress(d3d11, "CreateDirect3D11DeviceFromDXGIDevice")))
                            : nullptr;
        if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        ComPtr<IInspectable> inspectable;
        HRESULT hr = create(device, inspectable.put());
        if (FAILED(hr)) return hr;
        // The runtime hands the device over as IInspectable; it is kept as IDirect3DDevice because
        // the frame pool is created on it.
        return inspectable.query(winrtDevice_);
    }

    // The item comes from the window through the interop factory and is kept in item_, where
    // itemSize and createSession read it.
    HRESULT createItem(HWND window) override {
        ComPtr<wgc::IGraphicsCaptureItemInterop> interop;
        HRESULT hr = activation_factory(wgc::kCaptureItemClass, interop);
        if (FAILED(hr)) return hr;
        return interop->CreateForWindow(window, __uuidof(wgc::IGraphicsCaptureItem),
                                        item_.putVoid());
    }

    HRESULT itemSize(wgc::SizeInt32& size) override { return item_->get_Size(&size); }

    // The pool's pixel format matches the BGRA texture that WindowCapture copies into, because
    // CopyResource needs matching formats. It uses winrtDevice_, so createWinrtDevice must have
    // succeeded first.
    HRESULT createFramePool(wgc::SizeInt32 size) override {
        ComPtr<wgc::IDirect3D11CaptureFramePoolStatics2> statics;
        HRESULT hr = activation_factory(wgc::kFramePoolClass, statics);
        if (FAILED(hr)) return hr;
        return statics->CreateFreeThreaded(winrtDevice_.get(),
                                           wgc::DirectXPixelFormat::B8G8R8A8UIntNormalized,
                                           kFramePoolBuffers, size, pool_.put());
    }

    // Needs both pool_ and item_, so it runs after createItem and createFramePool.
    HRESULT createSession() override {
        return pool_->CreateCaptureSession(item_.get(), session_.put());
    }

    // The cursor switch exists only on IGraphicsCaptureSession2. A session without that interface
    // returns the query's failure, and the constructor reads that failure as meaning the pointer
    // is always drawn.
    HRESULT setCursorCapture(bool enabled) override {
        ComPtr<wgc::IGraphicsCaptureSession2> session2;
        HRESULT hr = session_.query(session2);
        if (FAILED(hr)) return hr;
        return session2->put_IsCursorCaptureEnabled(enabled ? 1 : 0);
    }

    HRESULT startCapture() override { return session_->StartCapture(); }

    // An empty pool returns success with a null frame. In that case frame stays not present and
    // the currently held frame is kept. Only when a new frame arrives is the held one closed and
    // replaced, so no more than one frame is held at a time.
    HRESULT tryGetNextFrame(WindowFrameInfo& frame) override {
        frame = {};
        ComPtr<wgc::IDirect3D11CaptureFrame> next;
        HRESULT hr = pool_->TryGetNextFrame(next.put());
        if (FAILED(hr) || !next) return hr;
        releaseFrame();
        frame_ = std::move(next);
        frame.present = true;
        return frame_->get_ContentSize(&frame.contentSize);
    }

    // Reaches the held frame's ID3D11Texture2D through its surface's IDirect3DDxgiInterfaceAccess.
    // A frame must be held when this is called.
    HRESULT frameTexture(ComPtr<ID3D11Texture2D>& texture) override {
        ComPtr<IInspectable> surface;
        HRESULT hr = frame_->get_Surface(surface.put());
        if (FAILED(hr)) return hr;
        ComPtr<wgc::IDirect3DDxgiInterfaceAccess> access;
        hr = surface.query(access);
        if (FAILED(hr)) return hr;
        return access->GetInterface(__uuidof(ID3D11Texture2D), texture.putVoid());
    }

    void releaseFrame() override {
        // Closing hands the buffer back to the pool at once.
        ComPtr<wgc::IClosable> closable;
        if (SUCCEEDED(frame_.query(closable))) closable->Close();
        frame_.reset();
    }

    // Closes the held frame first, then the session, then the pool; each is closed only when it
    // answers to IClosable.
    void close() override {
        releaseFrame();
        ComPtr<wgc::IClosable> closable;
        if (SUCCEEDED(session_.query(closable))) closable->Close();
        if (SUCCEEDED(pool_.query(closable))) closable->Close();
    }

  private:
    ComPtr<IDXGIAdapter1> adapter_;
    ComPtr<wgc::IDirect3DDevice> winrtDevice_;
    ComPtr<wgc::IGraphicsCaptureItem> item_;
    ComPtr<wgc::IDirect3D11CaptureFramePool> pool_;
    ComPtr<wgc::IGraphicsCaptureSession> session_;
    ComPtr<wgc::IDirect3D11CaptureFrame> frame_;
};

}  // namespace

// Each step's failure throws before the next step runs, so a partly built source never starts
// capturing. The steps run here fail as SourceChanged; the runtime's own calls go through
// check_runtime and fail as Unavailable.
WindowCapture::WindowCapture(std::unique_ptr<WindowCaptureCalls> calls, HWND window,
                             bool cursorVisible, const SteadyClock& clock, Sleeper& sleeper)
    : calls_(std::move(calls)),
      window_(window),
      clock_(clock),
      sleeper_(sleeper),
      cursorVisible_(cursorVisible) {
    if (!calls_->isWindow(window_))
        throw EngineError(ErrorCategory::SourceChanged, "Selected window is no longer available");
    bool supported = false;
    HRESULT hr = calls_->isSupported(supported);
    if (FAILED(hr)) fail_step("Activate Windows Graphics Capture", hr);
    if (!supported) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Windows Graphics Capture is not supported on this system");
    }
    hr = calls_->createDevice(d3d_);
    if (FAILED(hr)) fail_step("D3D11CreateDevice", hr);
    protect_multithreaded(d3d_.context.get());
    ComPtr<IDXGIDevice> dxgiDevice;
    // The WinRT device is built from the DXGI view of this D3D11 device, so the pool's frames and
    // the source's texture live on one device.
    hr = d3d_.device.query(dxgiDevice);
    if (FAILED(hr)) fail_step("Query IDXGIDevice", hr);
    hr = calls_->createWinrtDevice(dxgiDevice.get());
    if (FAILED(hr)) fail_step("Create WinRT D3D device", hr);
    hr = calls_->createItem(window_);
    if (FAILED(hr)) fail_step("Create capture item for window", hr);

    wgc::SizeInt32 size{};
    check_runtime("GraphicsCaptureItem.Size", calls_->itemSize(size));
    // Both sides must be positive. A width of 0 or a height of -1 ends here, before the casts
    // below could turn a negative value into a huge unsigned size.
    if (size.Width <= 0 || size.Height <= 0) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Selected window has no capturable content");
    }
    width_ = uint32_t(size.Width);
    height_ = uint32_t(size.Height);
    // The source's own texture has the item's size and the pool's BGRA format, because
    // CopyResource later needs an identical size and format.
    const D3D11_TEXTURE2D_DESC desc = texture_desc(width_, height_, DXGI_FORMAT_B8G8R8A8_UNORM);
    hr = d3d_.device->CreateTexture2D(&desc, nullptr, texture_.put());
    if (FAILED(hr)) fail_step("Create window capture texture", hr);

    check_runtime("Direct3D11CaptureFramePool.CreateFreeThreaded", calls_->createFramePool(size));
    check_runtime("CreateCaptureSession", calls_->createSession());
    // Without the session's second interface the pointer is always drawn.
    if (FAILED(calls_->setCursorCapture(cursorVisible_))) cursorVisible_ = true;
    // Capture starts last, after the pool, the session and the cursor setting are in place.
    check_runtime("StartCapture", calls_->startCapture());
}

// close() runs while calls_ is still alive, because members are destroyed only after the body.
WindowCapture::~WindowCapture() {
    calls_->close();
}

// The window is checked before any poll, so a closed window throws without touching the pool.
CapturedFrame WindowCapture::acquireFrame(uint32_t timeoutMs) {
    if (!calls_->isWindow(window_))
        throw EngineError(ErrorCategory::SourceChanged, "Captured window was closed");
    const uint64_t start = clock_.nowNs();
    // The value is widened before multiplying: a timeoutMs of 100 gives 100'000'000 ns, and even
    // the largest uint32_t fits once it is in 64 bits.
    const uint64_t timeoutNs = uint64_t(timeoutMs) * 1'000'000;
    for (;;) {
        WindowFrameInfo frame;
        if (takeNewestFrame(frame)) {
            // The copy needs a frame of the fixed size. On any mismatch the frame is handed back
            // first, so it is not held past the throw.
            if (uint32_t(frame.contentSize.Width) != width_ ||
                uint32_t(frame.contentSize.Height) != height_) {
                calls_->releaseFrame();
                throw EngineError(ErrorCategory::SourceChanged,
                                  "Window size changed; receiver must reconnect the stream");
            }
            ComPtr<ID3D11Texture2D> surface;
            const HRESULT hr = calls_->frameTexture(surface);
            if (FAILED(hr)) {
                calls_->releaseFrame();
                fail_step("Access captured window texture", hr);
            }
            // The frame is copied into the source's own texture so that the pool buffer can go
            // back at once. Callers read texture_, never the pool's buffer.
            d3d_.context->CopyResource(texture_.get(), surface.get());
            // Drops this method's reference to the buffer's texture before the frame is closed.
            surface.reset();
            calls_->releaseFrame();
            return result(true);
        }
        // With a timeoutMs of 0, exactly one look is made. Otherwise the check comes after each
        // look, so one last look happens once the time is up: with 100 and a 1 ms sleep, that is
        // 101 looks and 100 sleeps.
        if (timeoutMs == 0 || clock_.nowNs() - start >= timeoutNs) break;
        sleeper_.sleepMs(1);
    }
    // When no new frame came, the texture keeps the last copied picture and is reported with isNew
    // false and the current time.
    return result(false);
}

// Polls up to kFramePoolBuffers times. Each frame found replaces the one held before, and the
// calls object hands the older one back, so newest ends as the last frame found. For example,
// frames at both polls leave only the second one held.
bool WindowCapture::takeNewestFrame(WindowFrameInfo& newest) {
    // No more than the pool's buffers can be waiting; asking no more often
    // than that keeps a window that draws as fast as we take from holding
    // this loop.
    for (int i = 0; i < kFramePoolBuffers; ++i) {
        WindowFrameInfo frame;
        // A failed poll throws as Unavailable.
        check_runtime("TryGetNextFrame", calls_->tryGetNextFrame(frame));
        if (!frame.present) break;
        newest = frame;
    }
    return newest.present;
}

// When the session refuses, the setting is left unchanged; this matches the fallback in the
// constructor.
bool WindowCapture::setCursorVisible(bool visible) {
    if (FAILED(calls_->setCursorCapture(visible))) return false;
    cursorVisible_ = visible;
    return true;
}

std::unique_ptr<WindowCaptureCalls> winrt_window_capture_calls(ComPtr<IDXGIAdapter1> adapter) {
    return std::make_unique<WinrtWindowCaptureCalls>(std::move(adapter));
}

// The window handle arrives as a 64-bit value and becomes an HWND through uintptr_t. The calls run
// on the adapter of the display selection.
std::unique_ptr<VideoCaptureSource> create_window_capture(const DisplaySelection& selection,
                                                          uint64_t window, bool cursorVisible) {
    return std::make_unique<WindowCapture>(
        winrt_window_capture_calls(find_selection_adapter(selection)),
        reinterpret_cast<HWND>(uintptr_t(window)), cursorVisible, system_steady_clock(),
        system_sleeper());
}

}  // namespace zel
