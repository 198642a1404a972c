/*
 * Captures one display of the X root window, or a rectangle inside it, into a CPU BGRA image that
 * acquireFrame hands out. The constructor checks the display against the current layout and sets
 * up MIT-SHM, XDamage, RandR and XFixes where the server has them. It then picks between two
 * modes: a zero-copy mode, where the texture is the shared image itself, and a copy mode, where
 * each read is copied into the texture and compared with the previous picture. acquireFrame drains
 * events, checks the layout, waits for damage up to its timeout, reads, and then takes the pointer
 * off and draws it again. grab, grabDamaged and noteArea collect changedSince_, so a frame can
 * name just the rectangles that changed.
 */
#include "engine/video/linux/x11_desktop_capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/engine_error.h"
#include "base/text.h"

namespace zel {

namespace {

// More changed rectangles than this are read as one whole picture.
constexpr size_t kMostRectangles = 32;

}  // namespace

DesktopCapture::DesktopCapture(const DisplaySelection& selection, bool drawPointer,
                               const CaptureRegion& region)
    : display_(selection.info),
      region_(region),
      wasPrimary_(selection.info.primary),
      cursorCapable_(false),
      cursorVisible_(drawPointer) {
    Display* d = x_.display;
    // The layout may have changed since the display was chosen.
    bool attached = false;
    // The loop does not stop at the first match, so when two displays share a name the last one
    // wins.
    for (const auto& info : list_x11_displays(d)) {
        if (info.displayName == display_.displayName) {
            display_ = info;
            attached = true;
        }
    }
    if (!attached) throw DisplayNotFound(display_.displayName);
    // A zero width or height means the whole display, and region_ is then cleared.
    const bool useRegion = region.width != 0 && region.height != 0;
    if (useRegion) {
        // The sums are taken in 64 bits so they cannot wrap; on a 1920-wide display, x=1000 with
        // width=1000 ends at 2000 and is refused.
        if (uint64_t(region.x) + region.width > display_.width ||
            uint64_t(region.y) + region.height > display_.height) {
            throw EngineError(ErrorCategory::Unsupported,
                              "Capture region is outside the selected display");
        }
        captureWidth_ = region.width;
        captureHeight_ = region.height;
        // The origin is in root coordinates: a display at left 1920 with region x 100 gives
        // originX_ 2020.
        originX_ = display_.left + int(region.x);
        originY_ = display_.top + int(region.y);
    } else {
        region_ = {};
        captureWidth_ = display_.width;
        captureHeight_ = display_.height;
        originX_ = display_.left;
        originY_ = display_.top;
    }

    XWindowAttributes attributes;
    XGetWindowAttributes(d, x_.root, &attributes);
    // The texture is written 4 bytes per pixel, so shallower screens are refused here.
    if (attributes.depth < 24) {
        throw EngineError(ErrorCategory::Unavailable,
                          "X11 screen depth " + std::to_string(attributes.depth) +
                              " is not supported; 24 or 32 bits are needed");
    }
    if (XShmQueryExtension(d)) {
        image_ = XShmCreateImage(d, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                                 &shm_, captureWidth_, captureHeight_);
        if (image_) {
            // The segment is sized from the image's own row pitch, which can be larger than width
            // times 4.
            shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height,
                                IPC_CREAT | 0600);
            if (shm_.shmid >= 0) {
                shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                shm_.readOnly = False;
                // take_x_error syncs, so an attach the server refused shows up here rather than on
                // some later request.
                useShm_ = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm_) &&
                          take_x_error(d) == 0;
                // Marked for removal now: the segment goes away with the last
                // user even if the engine dies.
                shmctl(shm_.shmid, IPC_RMID, nullptr);
            }
            // On any failure the data pointer is cleared before XDestroyImage so it does not free
            // the shared segment, and grab falls back to XGetImage.
            if (!useShm_) {
                if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1))
                    shmdt(shm_.shmaddr);
                image_->data = nullptr;
                XDestroyImage(image_);
                image_ = nullptr;
                shm_ = {};
            }
        }
    }

    int errorBase = 0;
    // With ReportNonEmpty the server sends one event when damage becomes non-empty; handleEvents
    // subtracts the damage to arm the next one.
    if (XDamageQueryExtension(d, &damageEventBase_, &errorBase)) {
        damage_ = XDamageCreate(d, x_.root, XDamageReportNonEmpty);
        haveDamage_ = damage_ != 0;
    }
    if (XRRQueryExtension(d, &randrEventBase_, &errorBase)) {
        XRRSelectInput(d, x_.root, RRScreenChangeNotifyMask);
    }
    // Unlike a GPU texture, the picture here can always be drawn on: the
    // pointer can be switched on later (by the control file) whatever the
    // session started with, as long as the server hands out its image.
    int fixesEvent = 0;
    // Without XFixes the requested pointer is dropped and cannot be switched on later.
    haveFixes_ = XFixesQueryExtension(d, &fixesEvent, &errorBase);
    cursorCapable_ = haveFixes_;
    cursorVisible_ = cursorVisible_ && haveFixes_;

    texture_.format = PixelFormat::Bgra;
    texture_.width = captureWidth_;
    texture_.height = captureHeight_;
    texture_.planeHeight = captureHeight_;
    // With shared memory and damage events the texture is the segment the
    // server writes into: no copy at all. Without damage events each picture
    // must be compared with the previous one, so it is copied.
    zeroCopy_ = useShm_ && haveDamage_ && image_->bits_per_pixel == 32;
    // bits_per_pixel is checked because a 24-bit depth may still be stored in 24 bits per pixel.
    if (zeroCopy_) {
        texture_.stride = uint32_t(image_->bytes_per_line);
        texture_.external = reinterpret_cast<uint8_t*>(image_->data);
        visual_ = attributes.visual;
        depth_ = unsigned(attributes.depth);
        // Changed rectangles are read into a segment of their own and copied
        // into place: the server writes a rectangle's rows back to back.
        const size_t bytes = size_t(image_->bytes_per_line) * image_->height;
        scratch_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        // It is made only with XFixes, because the accumulated damage is kept in XFixes regions.
        if (scratch_.shmid >= 0 && haveFixes_) {
            scratch_.shmaddr = static_cast<char*>(shmat(scratch_.shmid, nullptr, 0));
            scratch_.readOnly = False;
            haveScratch_ = scratch_.shmaddr != reinterpret_cast<char*>(-1) &&
                           XShmAttach(d, &scratch_) && take_x_error(d) == 0;
            if (!haveScratch_ && scratch_.shmaddr != reinterpret_cast<char*>(-1))
                shmdt(scratch_.shmaddr);
        }
        // The segment is marked for removal whether or not the attach worked.
        if (scratch_.shmid >= 0) shmctl(scratch_.shmid, IPC_RMID, nullptr);
        // Without a scratch segment, zero-copy still works, but every damage leads to a whole
        // read.
        if (haveScratch_) {
            damaged_ = XFixesCreateRegion(d, nullptr, 0);
            parts_ = XFixesCreateRegion(d, nullptr, 0);
        }
    } else {
        // Copy mode packs rows tightly: the stride is width times 4.
        texture_.stride = captureWidth_ * 4;
        texture_.pixels.assign(size_t(texture_.stride) * captureHeight_, 0);
    }
    // wholeReadNeeded_ starts true, so grabDamaged declines and this first read covers the whole
    // picture.
    if (!grab())
        throw EngineError(ErrorCategory::SourceChanged,
                          "Desktop texture could not be read from the X server");
    if (cursorVisible_) composeCursor();
    dirty_ = false;
}

DesktopCapture::~DesktopCapture() {
    Display* d = x_.display;
    if (haveDamage_) XDamageDestroy(d, damage_);
    if (haveScratch_) {
        XFixesDestroyRegion(d, damaged_);
        XFixesDestroyRegion(d, parts_);
        // XSync makes the server drop the segment before it is detached locally.
        XShmDetach(d, &scratch_);
        XSync(d, False);
        shmdt(scratch_.shmaddr);
    }
    if (useShm_) {
        XShmDetach(d, &shm_);
        XSync(d, False);
        shmdt(shm_.shmaddr);
        // The data pointer is cleared so XDestroyImage leaves the shared memory alone.
        image_->data = nullptr;
    }
    if (image_) XDestroyImage(image_);
}

void DesktopCapture::handleEvents() {
    Display* d = x_.display;
    // Only events already queued are read, so this never blocks.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (haveDamage_ && event.type == damageEventBase_ + XDamageNotify) {
            dirty_ = true;
        } else if (event.type == randrEventBase_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            layoutChanged_ = true;
        }
    }
    // While dirty_ is set, each call moves the server's damage into parts_ and adds it to
    // damaged_; damaged_ keeps growing until grabDamaged fetches and empties it.
    if (!dirty_ || !haveDamage_) return;
    if (haveScratch_) {
        XDamageSubtract(d, damage_, None, parts_);
        XFixesUnionRegion(d, damaged_, damaged_, parts_);
    } else {
        XDamageSubtract(d, damage_, None, None);
    }
}

void DesktopCapture::checkLayout() {
    // Only the name, the size and the loss of primary status are compared; any of them ends the
    // capture with SourceChanged.
    if (!layoutChanged_) return;
    layoutChanged_ = false;
    const auto displays = list_x11_displays(x_.display);
    const DisplayInfo* now = nullptr;
    for (const auto& info : displays) {
        if (info.displayName == display_.displayName) now = &info;
    }
    if (!now) {
        throw EngineError(
            ErrorCategory::SourceChanged,
            "Requested display is no longer attached: " + utf16_to_utf8(display_.displayName));
    }
    if (now->width != display_.width || now->height != display_.height) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Display resolution changed; receiver must renegotiate the stream");
    }
    if (wasPrimary_ && !now->primary) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "Primary display changed; receiver must reconnect the stream");
    }
}

bool DesktopCapture::grabRectangle(int x, int y, int width, int height) {
    Display* d = x_.display;
    // A temporary image is laid over the scratch segment at the rectangle's size; the server
    // writes its rows at part's bytes_per_line.
    XImage* part = XShmCreateImage(d, visual_, depth_, ZPixmap, scratch_.shmaddr, &scratch_,
                                   unsigned(width), unsigned(height));
    if (!part) return false;
    const bool ok = part->bits_per_pixel == 32 &&
                    XShmGetImage(d, x_.root, part, originX_ + x, originY_ + y, AllPlanes);
    if (ok) {
        // In zero-copy mode the texture is the shared image, so the rows land directly in the
        // picture handed out.
        for (int row = 0; row < height; ++row) {
            std::memcpy(texture_.row(uint32_t(y + row)) + size_t(x) * 4,
                        part->data + size_t(row) * size_t(part->bytes_per_line), size_t(width) * 4);
        }
    }
    // The data pointer is cleared so the scratch segment survives XDestroyImage.
    part->data = nullptr;
    XDestroyImage(part);
    return ok;
}

bool DesktopCapture::grabDamaged() {
    // wholeReadNeeded_ stays true until grab has done one whole read.
    if (!haveScratch_ || wholeReadNeeded_) return false;
    Display* d = x_.display;
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, damaged_, &count);
    // The region is emptied right after the fetch, so damage arriving later is collected afresh.
    XFixesSetRegion(d, damaged_, nullptr, 0);
    struct Box {
        int x, y, width, height;
    };
    std::vector<Box> boxes;
    uint64_t area = 0;
    for (int i = 0; i < count; ++i) {
        // Each rectangle is clipped to the capture area in capture coordinates: with origin 1920,0
        // and a 1920-wide capture, a rectangle at x 1800 with width 200 becomes left 0, right 80.
        const int left = std::max(int(rects[i].x) - originX_, 0);
        const int top = std::max(int(rects[i].y) - originY_, 0);
        const int right =
            std::min(int(rects[i].x) + int(rects[i].width) - originX_, int(captureWidth_));
        const int bottom =
            std::min(int(rects[i].y) + int(rects[i].height) - originY_, int(captureHeight_));
        if (right <= left || bottom <= top) continue;
        boxes.push_back({left, top, right - left, bottom - top});
        area += uint64_t(right - left) * uint64_t(bottom - top);
    }
    if (rects) XFree(rects);
    // Many small reads cost more than one big one once they cover most of
    // the picture; a read is a round trip to the server.
    if (boxes.size() > kMostRectangles || area * 2 > uint64_t(captureWidth_) * captureHeight_) {
        return false;
    }
    // The saved pointer pixels go back first, because a rectangle may cover only part of the drawn
    // pointer.
    restorePointerArea();  // what lies under the pointer, as it was
    for (const Box& b : boxes) {
        // If a read fails partway, grab goes on to a whole read, which overwrites whatever was
        // copied.
        if (!grabRectangle(b.x, b.y, b.width, b.height)) return false;
        changedSince_.push_back(
            {uint32_t(b.x), uint32_t(b.y), uint32_t(b.width), uint32_t(b.height)});
    }
    return true;
}

bool DesktopCapture::grab(bool* changed) {
    Display* d = x_.display;
    // When this succeeds, wholeChangedSince_ is left alone and the rectangles stay the change
    // list.
    if (zeroCopy_ && grabDamaged()) return true;
    // A whole read covers every pending damage, so the accumulated region is dropped.
    if (haveScratch_) XFixesSetRegion(d, damaged_, nullptr, 0);
    wholeReadNeeded_ = false;
    // This makes acquireFrame leave texture_.changed empty for the next new picture instead of
    // naming rectangles.
    wholeChangedSince_ = true;
    if (useShm_) {
        if (!XShmGetImage(d, x_.root, image_, originX_, originY_, AllPlanes)) return false;
    } else {
        // Without shared memory, XGetImage allocates a new image on each call, so the old one is
        // freed first.
        if (image_) XDestroyImage(image_);
        image_ = XGetImage(d, x_.root, originX_, originY_, captureWidth_, captureHeight_, AllPlanes,
                           ZPixmap);
        if (!image_) return false;
    }
    if (image_->bits_per_pixel != 32) return false;
    // The server has just overwritten the pointer, so its saved pixels are thrown away rather than
    // put back.
    if (zeroCopy_) {
        underPointer_.discard();  // the new picture has no pointer on it
        return true;
    }
    // The picture goes straight into the texture: one copy a frame. The
    // pointer drawn on the previous picture is taken off first so that an
    // unchanged screen compares equal.
    underPointer_.restore(texture_);
    const size_t rowBytes = size_t(captureWidth_) * 4;
    for (uint32_t y = 0; y < captureHeight_; ++y) {
        const char* source = image_->data + size_t(y) * image_->bytes_per_line;
        // Rows are compared only until the first difference, and only when the caller passed a
        // flag that is still false.
        if (changed && !*changed) *changed = std::memcmp(texture_.row(y), source, rowBytes) != 0;
        std::memcpy(texture_.row(y), source, rowBytes);
    }
    return true;
}

bool DesktopCapture::pointerMoved() {
    XFixesCursorImage* c = XFixesGetCursorImage(x_.display);
    if (!c) return false;
    // The serial is compared as well, so a change of cursor shape counts as movement even when the
    // position is the same.
    const bool moved =
        c->x != cursorX_ || c->y != cursorY_ || long(c->cursor_serial) != cursorSerial_;
    XFree(c);
    return moved;
}

void DesktopCapture::noteArea(const SavedArea& area) {
    // Empty areas are skipped; an area is recorded before restore, because restore sets its size
    // to zero.
    if (area.width > 0 && area.height > 0) {
        changedSince_.push_back(
            {uint32_t(area.x), uint32_t(area.y), uint32_t(area.width), uint32_t(area.height)});
    }
}

void DesktopCapture::restorePointerArea() {
    noteArea(underPointer_);
    underPointer_.restore(texture_);
}

void DesktopCapture::composeCursor() {
    PointerState state;
    // The position and serial are kept only when drawing worked; the new covered area is recorded
    // as changed.
    if (draw_x11_pointer(x_.display, texture_, originX_, originY_, &state, &underPointer_)) {
        cursorX_ = state.x;
        cursorY_ = state.y;
        cursorSerial_ = long(state.serial);
    }
    noteArea(underPointer_);
}

CapturedFrame DesktopCapture::acquireFrame(uint32_t timeoutMs) {
    // Not every layout change comes with an event (monitor changes through
    // some drivers do not), so the layout is also compared twice a second.
    const uint64_t nowNs = steady_now_ns();
    // lastLayoutCheckNs_ starts at 0, so the first call always compares the layout.
    if (nowNs - lastLayoutCheckNs_ >= 500'000'000ull) {
        lastLayoutCheckNs_ = nowNs;
        layoutChanged_ = true;
    }
    handleEvents();
    checkLayout();
    // The wait ends on damage, on a layout change or at the deadline.
    if (!dirty_ && timeoutMs > 0) {
        const uint64_t deadline = steady_now_ns() + uint64_t(timeoutMs) * 1'000'000;
        while (!dirty_ && !layoutChanged_) {
            const uint64_t now = steady_now_ns();
            if (now >= deadline) break;
            // The poll timeout is rounded up to whole milliseconds: 1.5 ms left becomes 2.
            pollfd p{ConnectionNumber(x_.display), POLLIN, 0};
            ::poll(&p, 1, int((deadline - now + 999'999) / 1'000'000));
            handleEvents();
        }
        // The wait loop may have ended on layoutChanged_, so the layout is checked again.
        checkLayout();
    }
    // Without XDamage every call reads the screen and compares.
    bool changed = false;
    // Without XDamage every call reads; changed then starts false, so grab compares rows. With
    // XDamage it starts true and the comparison is skipped.
    const bool grabbed = dirty_ || !haveDamage_;
    if (grabbed) {
        dirty_ = false;
        changed = haveDamage_;
        if (!grab(&changed))
            throw EngineError(ErrorCategory::SourceChanged,
                              "Desktop texture could not be read from the X server");
    }
    const bool moved = cursorVisible_ && pointerMoved();
    // A fresh grab has no pointer on it, even when nothing else changed.
    if (changed || moved || grabbed) {
        restorePointerArea();
        if (cursorVisible_) composeCursor();
    }
    // A read alone does not make a frame new: an unchanged screen with a still pointer gives isNew
    // false.
    const bool isNew = changed || moved || cursorSwitched_;
    cursorSwitched_ = false;
    if (isNew) {
        texture_.changed.clear();
        // After a whole read the change list is left empty; otherwise the collected rectangles
        // move into the texture.
        if (!wholeChangedSince_) texture_.changed.swap(changedSince_);
        changedSince_.clear();
        wholeChangedSince_ = false;
    }
    return {&texture_, steady_now_us(), isNew};
}

bool DesktopCapture::setCursorVisible(bool visible) {
    // Switching off always succeeds; switching on needs XFixes.
    if (visible && !cursorCapable_) return false;
    if (visible != cursorVisible_) {
        cursorVisible_ = visible;
        restorePointerArea();
        if (cursorVisible_) composeCursor();
        // The picture changed: the scaler and converter must see it.
        cursorSwitched_ = true;
    }
    return true;
}

std::unique_ptr<VideoCaptureSource> create_desktop_capture(const DisplaySelection& selection,
                                                           bool cursorCapable,
                                                           const CaptureRegion& region) {
    return std::make_unique<DesktopCapture>(selection, cursorCapable, region);
}

}  // namespace zel
