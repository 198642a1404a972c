#include "engine/video/win/desktop_capture.h"

#include "base/engine_error.h"
#include "engine/video/win/dxgi_displays.h"

namespace zel {

namespace {

[[noreturn]] void fail_step(const char* step, HRESULT hr) {
    throw EngineError(ErrorCategory::SourceChanged, hresult_text(step, hr));
}

// Why duplication may fail for a while and then work again: the secure
// desktop (denied), another desktop or session in front, a mode switch.
bool passing_duplication_failure(HRESULT hr) {
    return hr == E_ACCESSDENIED || hr == DXGI_ERROR_ACCESS_LOST ||
           hr == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE || hr == DXGI_ERROR_SESSION_DISCONNECTED ||
           hr == DXGI_ERROR_MODE_CHANGE_IN_PROGRESS;
}

class DxgiDuplicationCalls final : public DesktopDuplicationCalls {
  public:
    DxgiDuplicationCalls(ComPtr<IDXGIAdapter1> adapter, ComPtr<IDXGIOutput1> output)
        : adapter_(std::move(adapter)), output_(std::move(output)) {}

    HRESULT createDevice(D3DDevice& out) override {
        return create_capture_device(adapter_.get(), out);
    }
    HRESULT outputDesc(DXGI_OUTPUT_DESC& desc) override { return output_->GetDesc(&desc); }
    HRESULT duplicateOutput(ID3D11Device* device) override {
        duplication_.reset();
        return output_->DuplicateOutput(device, duplication_.put());
    }
    HRESULT acquireNextFrame(UINT timeoutMs, ComPtr<IUnknown>& image) override {
        image.reset();
        if (!duplication_) return DXGI_ERROR_ACCESS_LOST;
        DXGI_OUTDUPL_FRAME_INFO info{};
        ComPtr<IDXGIResource> resource;
        const HRESULT hr = duplication_->AcquireNextFrame(timeoutMs, &info, resource.put());
        if (SUCCEEDED(hr)) image = ComPtr<IUnknown>(resource.detach());
        return hr;
    }
    void releaseFrame() override {
        if (duplication_) duplication_->ReleaseFrame();
    }
    HMONITOR primaryMonitor() override {
        return ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    }
    bool cursorInfo(CURSORINFO& info) override {
        info = {};
        info.cbSize = sizeof info;
        return ::GetCursorInfo(&info) != FALSE;
    }
    bool cursorHotspot(HCURSOR cursor, POINT& hotspot) override {
        ICONINFO icon{};
        if (!::GetIconInfo(cursor, &icon)) return false;
        if (icon.hbmColor) ::DeleteObject(icon.hbmColor);
        if (icon.hbmMask) ::DeleteObject(icon.hbmMask);
        hotspot = {LONG(icon.xHotspot), LONG(icon.yHotspot)};
        return true;
    }
    void drawCursor(ID3D11Texture2D* texture, int x, int y, HCURSOR cursor) override {
        ComPtr<IDXGISurface1> surface;
        if (FAILED(texture->QueryInterface(__uuidof(IDXGISurface1), surface.putVoid()))) return;
        HDC dc = nullptr;
        if (FAILED(surface->GetDC(FALSE, &dc))) return;
        ::DrawIconEx(dc, x, y, cursor, 0, 0, 0, nullptr, DI_NORMAL);
        surface->ReleaseDC(nullptr);
    }

  private:
    ComPtr<IDXGIAdapter1> adapter_;
    ComPtr<IDXGIOutput1> output_;
    ComPtr<IDXGIOutputDuplication> duplication_;
};

}  // namespace

DesktopCapture::DesktopCapture(std::unique_ptr<DesktopDuplicationCalls> calls, bool wasPrimary,
                               bool cursorCapable, const CaptureRegion& region,
                               const SteadyClock& clock)
    : calls_(std::move(calls)),
      clock_(clock),
      region_(region),
      useRegion_(region.width != 0 && region.height != 0),
      wasPrimary_(wasPrimary),
      cursorCapable_(cursorCapable),
      cursorVisible_(cursorCapable) {
    // The pointer's position is reduced by the region's corner only when a
    // region is in use.
    if (!useRegion_) region_ = {};
    HRESULT hr = calls_->createDevice(d3d_);
    if (FAILED(hr)) fail_step("D3D11CreateDevice", hr);
    protect_multithreaded(d3d_.context.get());
    hr = restartDuplication(false);
    if (FAILED(hr)) fail_step("Recreate desktop duplication", hr);

    D3D11_TEXTURE2D_DESC desc =
        texture_desc(captureWidth_, captureHeight_, DXGI_FORMAT_B8G8R8A8_UNORM);
    if (cursorCapable_) {
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        desc.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
    }
    hr = d3d_.device->CreateTexture2D(&desc, nullptr, texture_.put());
    if (FAILED(hr)) fail_step("CreateTexture2D", hr);
}

// The duplication goes first: it refers to the device.
DesktopCapture::~DesktopCapture() {
    calls_.reset();
}

HRESULT DesktopCapture::restartDuplication(bool checkResolution) {
    DXGI_OUTPUT_DESC desc{};
    HRESULT hr = calls_->outputDesc(desc);
    if (FAILED(hr)) fail_step("Get display description", hr);
    const RECT& r = desc.DesktopCoordinates;
    const uint32_t width = uint32_t(r.right - r.left);
    const uint32_t height = uint32_t(r.bottom - r.top);
    if (checkResolution && (width != displayWidth_ || height != displayHeight_)) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Display resolution changed; receiver must renegotiate the stream");
    }
    displayWidth_ = width;
    displayHeight_ = height;
    if (useRegion_) {
        if (uint64_t(region_.x) + region_.width > displayWidth_ ||
            uint64_t(region_.y) + region_.height > displayHeight_) {
            throw EngineError(ErrorCategory::Unsupported,
                              "Capture region is outside the selected display");
        }
        captureWidth_ = region_.width;
        captureHeight_ = region_.height;
    } else {
        captureWidth_ = displayWidth_;
        captureHeight_ = displayHeight_;
    }
    displayLeft_ = r.left;
    displayTop_ = r.top;
    monitor_ = desc.Monitor;
    return calls_->duplicateOutput(d3d_.device.get());
}

bool DesktopCapture::recoverDuplication() {
    const uint64_t now = clock_.nowUs();
    if (now < nextRetryUs_) return false;
    nextRetryUs_ = now + kDuplicationRetryUs;
    const HRESULT hr = restartDuplication(true);
    if (SUCCEEDED(hr)) {
        lost_ = false;
        return true;
    }
    if (!passing_duplication_failure(hr) || now - lostSinceUs_ >= kDuplicationLostLimitUs)
        fail_step("Recreate desktop duplication", hr);
    return false;
}

CapturedFrame DesktopCapture::acquireFrame(uint32_t timeoutMs) {
    if (wasPrimary_ && calls_->primaryMonitor() != monitor_) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Primary display changed; receiver must reconnect the stream");
    }
    if (lost_) {
        // The first picture after duplication is back comes on the next call.
        recoverDuplication();
        return result(false);
    }
    ComPtr<IUnknown> image;
    const HRESULT hr = calls_->acquireNextFrame(timeoutMs, image);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return result(false);
    if (hr == DXGI_ERROR_ACCESS_LOST) {
        lost_ = true;
        lostSinceUs_ = clock_.nowUs();
        nextRetryUs_ = lostSinceUs_;
        recoverDuplication();
        return result(false);
    }
    if (FAILED(hr)) fail_step("AcquireNextFrame", hr);

    ComPtr<ID3D11Texture2D> desktop;
    const HRESULT query = image.query(desktop);
    if (SUCCEEDED(query)) {
        copyImage(desktop.get());
        if (cursorVisible_) drawPointer();
    }
    desktop.reset();
    image.reset();
    calls_->releaseFrame();
    if (FAILED(query)) fail_step("Desktop texture", query);
    return result(true);
}

void DesktopCapture::copyImage(ID3D11Texture2D* desktop) {
    if (useRegion_) {
        const D3D11_BOX box{
            region_.x, region_.y, 0, region_.x + region_.width, region_.y + region_.height, 1};
        d3d_.context->CopySubresourceRegion(texture_.get(), 0, 0, 0, 0, desktop, 0, &box);
    } else {
        d3d_.context->CopyResource(texture_.get(), desktop);
    }
}

void DesktopCapture::drawPointer() {
    CURSORINFO info{};
    if (!calls_->cursorInfo(info) || !(info.flags & CURSOR_SHOWING)) return;
    POINT hotspot{};
    if (!calls_->cursorHotspot(info.hCursor, hotspot)) return;
    const int64_t x = int64_t(info.ptScreenPos.x) - displayLeft_ - region_.x - hotspot.x;
    const int64_t y = int64_t(info.ptScreenPos.y) - displayTop_ - region_.y - hotspot.y;
    // Left of or above the picture is still drawn (GDI clips it).
    if (x >= int64_t(captureWidth_) || y >= int64_t(captureHeight_)) return;
    calls_->drawCursor(texture_.get(), int(x), int(y), info.hCursor);
}

bool DesktopCapture::setCursorVisible(bool visible) {
    if (visible && !cursorCapable_) return false;
    cursorVisible_ = visible;
    return true;
}

CapturedFrame DesktopCapture::result(bool isNew) const {
    return {texture_.get(), clock_.nowUs(), isNew};
}

std::unique_ptr<DesktopDuplicationCalls> dxgi_duplication_calls(ComPtr<IDXGIAdapter1> adapter,
                                                                ComPtr<IDXGIOutput1> output) {
    return std::make_unique<DxgiDuplicationCalls>(std::move(adapter), std::move(output));
}

std::unique_ptr<VideoCaptureSource> create_desktop_capture(const DisplaySelection& selection,
                                                           bool cursorCapable,
                                                           const CaptureRegion& region) {
    // Found again by name: the display may have gone since it was selected.
    const DxgiTopology topology = read_dxgi_topology();
    const auto outputs = attached_outputs(topology);
    const AttachedOutput& found = pick_named_output(outputs, selection.info.displayName);
    return std::make_unique<DesktopCapture>(
        dxgi_duplication_calls(found.adapter->adapter.share(), found.output->output.share()),
        selection.info.primary, cursorCapable, region, system_steady_clock());
}

}  // namespace zel
