/*
 * Lists the monitors of the X screen through RandR, falling back to the whole default screen, and
 * selects one by name or as the primary. X11Connection installs a process-wide error handler that
 * records error codes, and take_x_error syncs and reads the recorded code. draw_x11_pointer blends
 * the XFixes cursor image onto a BGRA CpuImage and saves the pixels it covers into a SavedArea,
 * which restore later copies back.
 */
#include "engine/video/linux/x11_display.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "base/engine_error.h"
#include "base/text.h"

namespace zel {

namespace {

// Holds the last X error code until take_x_error reads and clears it.
std::atomic<int> lastError{0};

// Returning instead of exiting replaces Xlib's default handler, which ends the process.
int record_error(Display*, XErrorEvent* event) {
    lastError = event->error_code;
    return 0;
}

std::u16string gpu_name(Display* display) {
    return utf8_to_utf16(std::string("X11 ") + ServerVendor(display));
}

bool equal_ignoring_case(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII code units are lower-cased; all other code units must match exactly.
        const char16_t x = a[i] < 128 ? char16_t(std::tolower(int(a[i]))) : a[i];
        const char16_t y = b[i] < 128 ? char16_t(std::tolower(int(b[i]))) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

X11Connection::X11Connection() {
    // The handler is process-wide and is set before the connection opens, so errors from this and
    // every other connection are recorded.
    XSetErrorHandler(record_error);
    display = XOpenDisplay(nullptr);
    if (!display) {
        throw EngineError(ErrorCategory::SourceChanged,
                          "No desktop-attached GPU output was found (cannot open X display)");
    }
    root = DefaultRootWindow(display);
}

X11Connection::~X11Connection() {
    if (display) XCloseDisplay(display);
}

int take_x_error(Display* display) {
    // XSync makes errors from earlier requests arrive; exchange then reports each error once and
    // resets the code to 0.
    XSync(display, False);
    return lastError.exchange(0);
}

void SavedArea::restore(CpuImage& image) {
    for (int row = 0; row < height; ++row) {
        std::memcpy(image.row(uint32_t(y + row)) + size_t(x) * 4,
                    pixels.data() + size_t(row) * size_t(width) * 4, size_t(width) * 4);
    }
    // Setting the size to zero makes a second restore do nothing.
    width = height = 0;
}

bool draw_x11_pointer(Display* display, CpuImage& image, int originX, int originY,
                      PointerState* state, SavedArea* covered) {
    XFixesCursorImage* c = XFixesGetCursorImage(display);
    if (!c) return false;
    if (state) *state = {c->x, c->y, c->cursor_serial};
    // The cursor image's corner in image coordinates: pointer 2000,50 with hotspot 4,4 over origin
    // 1920,0 gives 76,46.
    const int left = c->x - c->xhot - originX;
    const int top = c->y - c->yhot - originY;
    // The saved area is the cursor rectangle clamped to the image, copied before any blending.
    if (covered) {
        covered->x = std::clamp(left, 0, int(image.width));
        covered->y = std::clamp(top, 0, int(image.height));
        covered->width = std::clamp(left + int(c->width), 0, int(image.width)) - covered->x;
        covered->height = std::clamp(top + int(c->height), 0, int(image.height)) - covered->y;
        covered->pixels.resize(size_t(covered->width) * size_t(covered->height) * 4);
        for (int row = 0; row < covered->height; ++row) {
            std::memcpy(covered->pixels.data() + size_t(row) * size_t(covered->width) * 4,
                        image.row(uint32_t(covered->y + row)) + size_t(covered->x) * 4,
                        size_t(covered->width) * 4);
        }
    }
    for (int cy = 0; cy < c->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= int(image.height)) continue;
        uint8_t* row = image.row(uint32_t(y));
        for (int cx = 0; cx < c->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= int(image.width)) continue;
            // One premultiplied ARGB pixel per unsigned long.
            const unsigned long argb = c->pixels[cy * c->width + cx];
            const unsigned a = (argb >> 24) & 0xFF;
            // The pixels are premultiplied, so each channel becomes src + dst*(255-a)/255: a=128,
            // src 100 and dst 200 give 100 + 99 = 199. The fourth byte is not touched.
            if (a == 0) continue;
            uint8_t* p = row + x * 4;
            const unsigned keep = 255 - a;
            p[0] = uint8_t((argb & 0xFF) + p[0] * keep / 255);
            p[1] = uint8_t(((argb >> 8) & 0xFF) + p[1] * keep / 255);
            p[2] = uint8_t(((argb >> 16) & 0xFF) + p[2] * keep / 255);
        }
    }
    XFree(c);
    return true;
}

std::vector<DisplayInfo> list_x11_displays(Display* display) {
    std::vector<DisplayInfo> result;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        int count = 0;
        XRRMonitorInfo* monitors =
            XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            // Monitors with a zero or negative size are skipped.
            if (m.width <= 0 || m.height <= 0) continue;
            DisplayInfo info;
            char* name = XGetAtomName(display, m.name);
            info.displayName = utf8_to_utf16(name ? name : "screen");
            if (name) XFree(name);
            info.gpuName = gpu_name(display);
            info.primary = m.primary != 0;
            info.left = m.x;
            info.top = m.y;
            info.width = uint32_t(m.width);
            info.height = uint32_t(m.height);
            result.push_back(std::move(info));
        }
        if (monitors) XRRFreeMonitors(monitors);
        // X has no primary until someone names one; then the first monitor
        // plays that part, as desktops treat it.
        bool anyPrimary = false;
        for (const auto& info : result) anyPrimary = anyPrimary || info.primary;
        if (!anyPrimary && !result.empty()) result.front().primary = true;
    }
    // The fallback covers a server without RandR or with no usable monitor: the whole default
    // screen at 0,0.
    if (result.empty()) {
        DisplayInfo info;
        info.displayName = utf8_to_utf16(DisplayString(display));
        info.gpuName = gpu_name(display);
        info.primary = true;
        info.width = uint32_t(DisplayWidth(display, DefaultScreen(display)));
        info.height = uint32_t(DisplayHeight(display, DefaultScreen(display)));
        result.push_back(std::move(info));
    }
    return result;
}

std::vector<DisplayInfo> listDisplays() {
    X11Connection x;
    return list_x11_displays(x.display);
}

DisplaySelection selectDisplay(const std::u16string& name) {
    // An empty name selects the primary; otherwise the first case-insensitive match is taken.
    if (name.empty()) return selectPrimaryDisplay();
    for (auto& d : listDisplays()) {
        if (equal_ignoring_case(d.displayName, name)) return {d};
    }
    throw DisplayNotFound(name);
}

DisplaySelection selectPrimaryDisplay() {
    const auto displays = listDisplays();
    for (const auto& d : displays) {
        if (d.primary) return {d};
    }
    if (displays.empty())
        throw EngineError(ErrorCategory::SourceChanged, "No desktop-attached GPU output was found");
    // With no display marked primary, the first one listed is returned.
    return {displays.front()};
}

}  // namespace zel
