#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <memory>

#include "base/clock.h"
#include "base/win/com_ptr.h"
#include "engine/video/capture_sources.h"
#include "engine/video/win/d3d_device.h"
#include "engine/video/win/winrt_capture_abi.h"

namespace zel {

// What TryGetNextFrame gave.
struct WindowFrameInfo {
    bool present = false;  // false: no frame was waiting
    wgc::SizeInt32 contentSize{};
};

// The operating-system calls a WindowCapture makes, one object per capture:
// the window check, Windows.Graphics.Capture (item, free-threaded frame pool,
// session) and its Direct3D interop. Copies go to the device that
// createDevice made. Tests replace it with a fake.
class WindowCaptureCalls {
  public:
    virtual ~WindowCaptureCalls() = default;
    virtual bool isWindow(HWND window) = 0;
    // GraphicsCaptureSession.IsSupported; a failed HRESULT means the capture
    // runtime could not be activated at all.
    virtual HRESULT isSupported(bool& supported) = 0;
    // D3D11CreateDevice on the selection's adapter (see create_capture_device).
    virtual HRESULT createDevice(D3DDevice& out) = 0;
    // CreateDirect3D11DeviceFromDXGIDevice; the runtime device is kept.
    virtual HRESULT createWinrtDevice(IDXGIDevice* device) = 0;
    // IGraphicsCaptureItemInterop.CreateForWindow; the item is kept.
    virtual HRESULT createItem(HWND window) = 0;
    virtual HRESULT itemSize(wgc::SizeInt32& size) = 0;
    // Direct3D11CaptureFramePool.CreateFreeThreaded: BGRA, two buffers.
    virtual HRESULT createFramePool(wgc::SizeInt32 size) = 0;
    virtual HRESULT createSession() = 0;
    // IsCursorCaptureEnabled through the session's second interface; fails
    // when the session has none.
    virtual HRESULT setCursorCapture(bool enabled) = 0;
    virtual HRESULT startCapture() = 0;
    // TryGetNextFrame. A present frame is held until releaseFrame, or until
    // a later call finds another one, which replaces it (the older one goes
    // back to the pool); when none is waiting, the held frame stays held.
    virtual HRESULT tryGetNextFrame(WindowFrameInfo& frame) = 0;
    // The held frame's surface as a texture (IDirect3DDxgiInterfaceAccess).
    virtual HRESULT frameTexture(ComPtr<ID3D11Texture2D>& texture) = 0;
    virtual void releaseFrame() = 0;
    // Closes the session and the frame pool.
    virtual void close() = 0;
};

// One application window through Windows.Graphics.Capture. Frames are
// polled from a free-threaded pool, so no dispatcher is needed on the
// session's thread; each new one is copied into the source's own texture.
// The window's size is fixed at construction: a frame of another size, or a
// closed window, ends the stream. Session thread only.
class WindowCapture final : public VideoCaptureSource {
  public:
    // Throws EngineError (category 0 for the steps of construction).
    WindowCapture(std::unique_ptr<WindowCaptureCalls> calls, HWND window, bool cursorVisible,
                  const SteadyClock& clock, Sleeper& sleeper);
    ~WindowCapture() override;

    // The newest frame waiting in the pool; retries about every millisecond
    // until timeoutMs has passed.
    CapturedFrame acquireFrame(uint32_t timeoutMs) override;
    VideoDevice* device() override { return d3d_.device.get(); }
    VideoTexture* texture() override { return texture_.get(); }
    uint32_t width() override { return width_; }
    uint32_t height() override { return height_; }
    // False, with the old setting kept, when the session refuses the change.
    bool setCursorVisible(bool visible) override;
    bool cursorVisible() override { return cursorVisible_; }
    bool cursorSupported() override { return true; }

  private:
    // Takes what the pool holds, keeping the newest; false when nothing
    // was waiting.
    bool takeNewestFrame(WindowFrameInfo& newest);
    CapturedFrame result(bool isNew) const { return {texture_.get(), clock_.nowUs(), isNew}; }

    std::unique_ptr<WindowCaptureCalls> calls_;
    HWND window_;
    const SteadyClock& clock_;
    Sleeper& sleeper_;
    D3DDevice d3d_;
    ComPtr<ID3D11Texture2D> texture_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool cursorVisible_;
};

// The real calls, on the given adapter.
std::unique_ptr<WindowCaptureCalls> winrt_window_capture_calls(ComPtr<IDXGIAdapter1> adapter);

}  // namespace zel
