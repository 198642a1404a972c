#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <memory>

#include "base/clock.h"
#include "base/win/com_ptr.h"
#include "engine/video/capture_sources.h"
#include "engine/video/desktop_rotation.h"
#include "engine/video/win/d3d_device.h"
#include "engine/video/win/video_processor.h"

namespace zel {

// The operating-system calls a DesktopCapture makes, one object per capture:
// DXGI output duplication of one output, the primary-monitor query and the
// pointer calls. Everything else (texture creation, copies) goes to the
// device that createDevice made. Tests replace it with a fake.
class DesktopDuplicationCalls {
  public:
    virtual ~DesktopDuplicationCalls() = default;
    // D3D11CreateDevice on the output's adapter (see create_capture_device).
    virtual HRESULT createDevice(D3DDevice& out) = 0;
    // GetDesc of the output.
    virtual HRESULT outputDesc(DXGI_OUTPUT_DESC& desc) = 0;
    // Releases the current duplication, then DuplicateOutput for device.
    virtual HRESULT duplicateOutput(ID3D11Device* device) = 0;
    // AcquireNextFrame; on success image holds the desktop resource until
    // releaseFrame.
    virtual HRESULT acquireNextFrame(UINT timeoutMs, ComPtr<IUnknown>& image) = 0;
    virtual void releaseFrame() = 0;
    // MonitorFromPoint at (0, 0), defaulting to the primary monitor.
    virtual HMONITOR primaryMonitor() = 0;
    // GetCursorInfo; false when it fails.
    virtual bool cursorInfo(CURSORINFO& info) = 0;
    // The cursor's hotspot from GetIconInfo (whose bitmaps are deleted at
    // once); false when it fails.
    virtual bool cursorHotspot(HCURSOR cursor, POINT& hotspot) = 0;
    // DrawIconEx of the cursor at (x, y) through the texture's GDI surface;
    // a failure just leaves the picture without it.
    virtual void drawCursor(ID3D11Texture2D* texture, int x, int y, HCURSOR cursor) = 0;
    // The video-processor calls that turn a rotated display's image, with
    // source as the processor's input; null when there is no processor to
    // try, and the image is turned on the CPU.
    virtual std::unique_ptr<VideoProcessorCalls> videoProcessor(ID3D11Device* device,
                                                                ID3D11Texture2D* source) = 0;
};

// Turns the duplicated image of a rotated display into the capture
// texture's orientation: the video processor where it can, else the CPU.
class DesktopRotator {
  public:
    virtual ~DesktopRotator() = default;
    // Fills the capture texture from the desktop image.
    virtual void rotate(ID3D11Texture2D* desktop) = 0;
};

// How long duplication may stay lost before the stream ends. While Windows
// shows its secure desktop (a UAC prompt, Ctrl+Alt+Del, the lock screen)
// duplication cannot be made again and the receiver keeps the last
// picture. A minute covers answering a prompt or unlocking with a password;
// a display that stays out of reach longer ends the session, so that the
// receiver is not left with a still picture for good.
inline constexpr uint64_t kDuplicationLostLimitUs = 60'000'000;
// How often duplication is tried again while it is lost.
inline constexpr uint64_t kDuplicationRetryUs = 100'000;

// A whole display, or a rectangle of it, through DXGI desktop duplication.
// Owns the session's Direct3D 11 device; every later stage uses it. Each new
// desktop image is copied into a texture of its own, in the orientation the
// user sees (a rotated display's image is turned on the way), whose size
// never changes: a display that comes back at another size after lost access ends
// the stream. Lost access is recovered in place: while duplication cannot be
// made again for a reason that passes (the secure desktop), each call
// returns the last picture as not new, for up to kDuplicationLostLimitUs.
// Session thread only.
class DesktopCapture final : public VideoCaptureSource {
  public:
    // wasPrimary: the display was the primary one when it was selected.
    // cursorCapable: the texture is made GDI-compatible so the pointer can be
    // drawn on it; drawing starts switched on. Throws EngineError.
    DesktopCapture(std::unique_ptr<DesktopDuplicationCalls> calls, bool wasPrimary,
                   bool cursorCapable, const CaptureRegion& region, const SteadyClock& clock);
    ~DesktopCapture() override;

    CapturedFrame acquireFrame(uint32_t timeoutMs) override;
    VideoDevice* device() override { return d3d_.device.get(); }
    VideoTexture* texture() override { return texture_.get(); }
    uint32_t width() override { return captureWidth_; }
    uint32_t height() override { return captureHeight_; }
    bool setCursorVisible(bool visible) override;
    bool cursorVisible() override { return cursorVisible_; }
    bool cursorSupported() override { return cursorCapable_; }

  private:
    // Reads the output's desktop rectangle and duplicates the output again;
    // with checkResolution a different size throws instead. The HRESULT of
    // the duplication.
    HRESULT restartDuplication(bool checkResolution);
    // While duplication is lost: tries it again when the retry time has
    // come; true once it is back. Throws when it cannot come back.
    bool recoverDuplication();
    void copyImage(ID3D11Texture2D* desktop);
    std::unique_ptr<DesktopRotator> makeRotator(ID3D11Texture2D* desktop);
    void drawPointer();
    CapturedFrame result(bool isNew) const;

    std::unique_ptr<DesktopDuplicationCalls> calls_;
    const SteadyClock& clock_;
    D3DDevice d3d_;
    ComPtr<ID3D11Texture2D> texture_;
    DesktopRotation rotation_ = DesktopRotation::None;
    std::unique_ptr<DesktopRotator> rotator_;  // made at the first picture of a rotated display
    CaptureRegion region_;                     // all zero when the whole display is captured
    bool useRegion_;
    bool wasPrimary_;
    bool cursorCapable_;
    bool cursorVisible_;
    uint32_t captureWidth_ = 0;
    uint32_t captureHeight_ = 0;
    uint32_t displayWidth_ = 0;
    uint32_t displayHeight_ = 0;
    int32_t displayLeft_ = 0;
    int32_t displayTop_ = 0;
    HMONITOR monitor_ = nullptr;
    bool lost_ = false;  // no duplication since access was lost
    uint64_t lostSinceUs_ = 0;
    uint64_t nextRetryUs_ = 0;
};

// The real calls for one output of one adapter.
std::unique_ptr<DesktopDuplicationCalls> dxgi_duplication_calls(ComPtr<IDXGIAdapter1> adapter,
                                                                ComPtr<IDXGIOutput1> output);

}  // namespace zel
