/*
 * Captures one display, or a rectangle of it, through DXGI desktop duplication into a B8G8R8A8
 * texture whose size is fixed when the capture opens. Every operating-system call goes through a
 * DesktopDuplicationCalls object (DxgiDuplicationCalls for the real one), while copies and texture
 * creation use the device that object made. acquireFrame checks the primary display and recovers
 * lost access through recoverDuplication and restartDuplication on a retry timer. It then copies
 * the acquired image through a region box or a rotator, draws the pointer and releases the frame.
 * A rotated display gets a ProcessorRotator where the video processor works, else a CpuRotator,
 * and create_desktop_capture finds the selected output again by name and builds the capture on it.
 */
#include "engine/video/win/desktop_capture.h"

#include <vector>

#include "base/engine_error.h"
#include "engine/video/win/dxgi_displays.h"

namespace zel {

namespace {

// Each failed step becomes an EngineError of category SourceChanged, and hresult_text names the
// step and the HRESULT in its text.
[[noreturn]] void fail_step(const char* step, HRESULT hr) {
    throw EngineError(ErrorCategory::SourceChanged, hresult_text(step, hr));
}

// Why duplication may fail for a while and then work again: the secure
// desktop (denied), another desktop or session in front, a mode switch.
bool passing_duplication_failure(HRESULT hr) {
    // Any other HRESULT from a new duplication ends the stream at once in recoverDuplication;
    // these five are retried until kDuplicationLostLimitUs has passed.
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
        // The old duplication is dropped first so put() gets an empty slot; when DuplicateOutput
        // fails, duplication_ stays empty and the next acquireNextFrame reports access lost
        // instead of calling through null.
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
        // GetIconInfo hands the caller new bitmaps to delete; only the hotspot is used here.
        if (icon.hbmColor) ::DeleteObject(icon.hbmColor);
        if (icon.hbmMask) ::DeleteObject(icon.hbmMask);
        hotspot = {LONG(icon.xHotspot), LONG(icon.yHotspot)};
        return true;
    }
    std::unique_ptr<VideoProcessorCalls> videoProcessor(ID3D11Device* device,
                                                        ID3D11Texture2D* source) override {
        return d3d11_video_processor_calls(device, source);
    }
    void drawCursor(ID3D11Texture2D* texture, int x, int y, HCURSOR cursor) override {
        ComPtr<IDXGISurface1> surface;
        // GetDC works only on a texture made GDI-compatible, which DesktopCapture asks for only
        // when cursorCapable; any failure leaves the picture without the pointer.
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

DesktopRotation rotation_of(DXGI_MODE_ROTATION rotation) {
    switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
            return DesktopRotation::Clockwise90;
        case DXGI_MODE_ROTATION_ROTATE180:
            return DesktopRotation::Clockwise180;
        case DXGI_MODE_ROTATION_ROTATE270:
            return DesktopRotation::Clockwise270;
        default:
            return DesktopRotation::None;
    }
}

// The image copied as it is into a texture of its own (the processor's
// input), turned by the video processor, the result copied into the
// capture texture.
class ProcessorRotator final : public DesktopRotator {
  public:
    // unrotated_ takes the desktop image's size and format with texture_desc's defaults, and the
    // processor is built with it as its source. A null processor throws with E_NOTIMPL, and any
    // EngineError thrown here makes makeRotator use a CpuRotator instead.
    ProcessorRotator(const D3DDevice& d3d, DesktopDuplicationCalls& calls, ID3D11Texture2D* desktop,
                     ID3D11Texture2D* target, DesktopRotation rotation, const PixelBox& box)
        : context_(d3d.context.share()), target_(target) {
        D3D11_TEXTURE2D_DESC image{};
        desktop->GetDesc(&image);
        const D3D11_TEXTURE2D_DESC desc = texture_desc(image.Width, image.Height, image.Format);
        const HRESULT hr = d3d.device->CreateTexture2D(&desc, nullptr, unrotated_.put());
        if (FAILED(hr)) fail_step("Create unrotated desktop texture", hr);
        auto processor = calls.videoProcessor(d3d.device.get(), unrotated_.get());
        if (!processor) fail_step("Rotate desktop frame", E_NOTIMPL);
        pass_ = std::make_unique<VideoProcessorRotation>(std::move(processor), rotation, box);
    }
    void rotate(ID3D11Texture2D* desktop) override {
        // Each frame the duplicated texture is copied into unrotated_, the texture the processor
        // was built on; CopyResource into the capture texture needs the processor's output to have
        // the capture's size.
        context_->CopyResource(unrotated_.get(), desktop);
        pass_->rotate();
        context_->CopyResource(target_, pass_->outputTexture());
    }

  private:
    ComPtr<ID3D11DeviceContext> context_;
    ID3D11Texture2D* target_;  // the capture texture
    ComPtr<ID3D11Texture2D> unrotated_;
    std::unique_ptr<VideoProcessorRotation> pass_;
};

// The box copied to a CPU-readable texture, turned in memory, written into
// the capture texture: for devices without a video processor that turns.
class CpuRotator final : public DesktopRotator {
  public:
    CpuRotator(const D3DDevice& d3d, ID3D11Texture2D* target, DesktopRotation rotation,
               const PixelBox& box)
        : context_(d3d.context.share()), target_(target), rotation_(rotation), box_(box) {
        // box is in the unrotated image's coordinates, so for a quarter turn its height becomes
        // the picture's width: a 64 x 32 region of a portrait display has a 32 x 64 box and
        // outWidth_ 64.
        const uint32_t boxW = box.right - box.left;
        const uint32_t boxH = box.bottom - box.top;
        const bool turned =
            rotation == DesktopRotation::Clockwise90 || rotation == DesktopRotation::Clockwise270;
        outWidth_ = turned ? boxH : boxW;
        D3D11_TEXTURE2D_DESC desc = texture_desc(boxW, boxH, DXGI_FORMAT_B8G8R8A8_UNORM);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        const HRESULT hr = d3d.device->CreateTexture2D(&desc, nullptr, staging_.put());
        if (FAILED(hr)) fail_step("Create desktop rotation staging texture", hr);
        pixels_.resize(size_t(boxW) * boxH * 4);
    }
    void rotate(ID3D11Texture2D* desktop) override {
        const D3D11_BOX box{box_.left, box_.top, 0, box_.right, box_.bottom, 1};
        context_->CopySubresourceRegion(staging_.get(), 0, 0, 0, 0, desktop, 0, &box);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        const HRESULT hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) fail_step("Rotate desktop frame", hr);
        // rotate_pixels gets the source pitch mapped.RowPitch, which may be wider than the box's
        // rows, and a packed output pitch of outWidth_ * 4 bytes.
        rotate_pixels(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch,
                      box_.right - box_.left, box_.bottom - box_.top, rotation_, pixels_.data(),
                      size_t(outWidth_) * 4);
        context_->Unmap(staging_.get(), 0);
        context_->UpdateSubresource(target_, 0, nullptr, pixels_.data(), outWidth_ * 4, 0);
    }

  private:
    ComPtr<ID3D11DeviceContext> context_;
    ID3D11Texture2D* target_;  // the capture texture
    DesktopRotation rotation_;
    PixelBox box_;
    uint32_t outWidth_ = 0;
    ComPtr<ID3D11Texture2D> staging_;
    std::vector<uint8_t> pixels_;
};

}  // namespace

// The order matters: the device comes first, restartDuplication then sets the display and capture
// sizes, and only then can the capture texture be made at captureWidth_ x captureHeight_.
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
    // GetDC in drawCursor needs a render-target, GDI-compatible texture; without the pointer the
    // texture keeps texture_desc's zero bind and misc flags.
    if (cursorCapable_) {
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        desc.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
    }
    hr = d3d_.device->CreateTexture2D(&desc, nullptr, texture_.put());
    if (FAILED(hr)) fail_step("CreateTexture2D", hr);
}

// The duplication goes first: it refers to the device.
DesktopCapture::~DesktopCapture() {
    // Members are destroyed in reverse order of declaration, which would release d3d_ before
    // calls_; resetting calls_ here turns that round.
    calls_.reset();
}

HRESULT DesktopCapture::restartDuplication(bool checkResolution) {
    DXGI_OUTPUT_DESC desc{};
    HRESULT hr = calls_->outputDesc(desc);
    if (FAILED(hr)) fail_step("Get display description", hr);
    const RECT& r = desc.DesktopCoordinates;
    const uint32_t width = uint32_t(r.right - r.left);
    const uint32_t height = uint32_t(r.bottom - r.top);
    // The capture texture cannot change size, so after lost access any other display size throws,
    // even one that the region would still fit.
    if (checkResolution && (width != displayWidth_ || height != displayHeight_)) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Display resolution changed; receiver must renegotiate the stream");
    }
    displayWidth_ = width;
    displayHeight_ = height;
    if (useRegion_) {
        // The sums are taken in 64 bits so a huge x cannot wrap round to a small sum and pass. On
        // 320 x 200, {256, 168, 64, 32} ends exactly at 320, 200 and is kept, while x 257 gives
        // 321 and throws.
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
    // A display turned half round comes back at the same size.
    const DesktopRotation rotation = rotation_of(desc.Rotation);
    // A changed rotation drops the rotator, so the next picture builds one for the new rotation
    // and box.
    if (rotation != rotation_) rotator_.reset();
    rotation_ = rotation;
    return calls_->duplicateOutput(d3d_.device.get());
}

bool DesktopCapture::recoverDuplication() {
    const uint64_t now = clock_.nowUs();
    // nextRetryUs_ moves on before the attempt, so a failed attempt at t waits until t + 100 ms,
    // and calls in between return false at once.
    if (now < nextRetryUs_) return false;
    nextRetryUs_ = now + kDuplicationRetryUs;
    const HRESULT hr = restartDuplication(true);
    if (SUCCEEDED(hr)) {
        lost_ = false;
        return true;
    }
    // The limit counts from lostSinceUs_, not from the last attempt: lost at 0 and denied every
    // 100 ms, the attempt at 60,000,000 us throws. A failure that does not pass throws on its
    // first attempt.
    if (!passing_duplication_failure(hr) || now - lostSinceUs_ >= kDuplicationLostLimitUs)
        fail_step("Recreate desktop duplication", hr);
    return false;
}

CapturedFrame DesktopCapture::acquireFrame(uint32_t timeoutMs) {
    // Only a display that was primary at selection is watched; monitor_ is refreshed on each
    // restart, so the stream ends once the primary is another monitor.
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
        // The retry is due at once, so a duplication that can be made again is back within this
        // call; the picture still waits for the next call.
        nextRetryUs_ = lostSinceUs_;
        recoverDuplication();
        return result(false);
    }
    if (FAILED(hr)) fail_step("AcquireNextFrame", hr);

    ComPtr<ID3D11Texture2D> desktop;
    // A failed query is not thrown yet: the frame is released first, then the "Desktop texture"
    // step fails.
    const HRESULT query = image.query(desktop);
    if (SUCCEEDED(query)) {
        // A throw while copying, such as a rotator that cannot be made, still drops the references
        // and releases the frame before it goes on.
        try {
            copyImage(desktop.get());
        } catch (...) {
            desktop.reset();
            image.reset();
            calls_->releaseFrame();
            throw;
        }
        // The pointer is drawn onto the capture texture after the copy, and only on a new picture,
        // so a repeated picture is not drawn on twice.
        if (cursorVisible_) drawPointer();
    }
    desktop.reset();
    image.reset();
    calls_->releaseFrame();
    if (FAILED(query)) fail_step("Desktop texture", query);
    return result(true);
}

void DesktopCapture::copyImage(ID3D11Texture2D* desktop) {
    if (rotation_ != DesktopRotation::None) {
        if (!rotator_) rotator_ = makeRotator(desktop);
        rotator_->rotate(desktop);
        return;
    }
    if (useRegion_) {
        // D3D11_BOX right and bottom are exclusive: region {16, 8, 64, 32} copies x 16..79 and y
        // 8..39 to the texture's origin.
        const D3D11_BOX box{
            region_.x, region_.y, 0, region_.x + region_.width, region_.y + region_.height, 1};
        d3d_.context->CopySubresourceRegion(texture_.get(), 0, 0, 0, 0, desktop, 0, &box);
    } else {
        d3d_.context->CopyResource(texture_.get(), desktop);
    }
}

std::unique_ptr<DesktopRotator> DesktopCapture::makeRotator(ID3D11Texture2D* desktop) {
    // unrotated_box maps a rectangle of the desktop as the user sees it onto the duplicated image:
    // x 16..80, y 8..40 of a 200 x 320 desktop turned 270 is x 280..312, y 16..80 of the image.
    const PixelBox box = useRegion_
                             ? unrotated_box(rotation_, displayWidth_, displayHeight_, region_.x,
                                             region_.y, region_.width, region_.height)
                             : unrotated_box(rotation_, displayWidth_, displayHeight_, 0, 0,
                                             displayWidth_, displayHeight_);
    try {
        return std::make_unique<ProcessorRotator>(d3d_, *calls_, desktop, texture_.get(), rotation_,
                                                  box);
    } catch (const EngineError&) {
        // No video processor, or one that cannot turn a stream.
    }
    return std::make_unique<CpuRotator>(d3d_, texture_.get(), rotation_, box);
}

void DesktopCapture::drawPointer() {
    CURSORINFO info{};
    if (!calls_->cursorInfo(info) || !(info.flags & CURSOR_SHOWING)) return;
    POINT hotspot{};
    if (!calls_->cursorHotspot(info.hCursor, hotspot)) return;
    // The pointer at (2020, 50), with display left 1920, region corner (16, 8) and hotspot (2, 3),
    // is drawn at (82, 39); region_ is all zero without a region, and 64 bits keep the sums from
    // overflowing.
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
