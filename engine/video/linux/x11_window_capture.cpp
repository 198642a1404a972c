/*
 * Finds and captures a single top-level X window. The finders walk the root window's direct
 * children and keep those that are viewable, not override-redirect, not typed as tools, and whose
 * _NET_WM_PID passes a filter. They then pick one window by title and area. WindowCapture
 * redirects the chosen window with XComposite and listens for XDamage and structure events on its
 * own connection. On each acquireFrame it copies the window pixmap into a BGRA CpuImage, with the
 * pointer drawn on top if asked. Once the window is closed, unmapped or resized, every later
 * acquireFrame throws SourceChanged, so the stream must be rebuilt.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/engine_error.h"
#include "base/text.h"
#include "engine/video/capture_sources.h"
#include "engine/video/linux/x11_display.h"

namespace zel {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values; such
// bytes, as in UTF-8 sequences, are passed through to the result.
std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A window property as raw items; empty when missing.
std::vector<unsigned char> property(Display* d, Window w, Atom name, Atom type, int& format,
                                    unsigned long& items) {
    Atom actual = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    items = 0;
    format = 0;
    // The length is counted in 32-bit units, so at most 65536 of them are read; anything longer
    // comes back cut short, with the remainder reported in after.
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return {};
    }
    // Xlib returns format-32 data as an array of long, so each 32-bit item occupies sizeof(long)
    // bytes in the buffer; 8- and 16-bit items take 1 and 2 bytes.
    const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
    std::vector<unsigned char> out(data, data + items * unit);
    XFree(data);
    return out;
}

uint32_t window_pid(Display* d, Window w) {
    int format = 0;
    unsigned long items = 0;
    const auto data =
        property(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, format, items);
    // Zero stands for a missing or unreadable _NET_WM_PID; find_application_window rejects it.
    if (format != 32 || items < 1) return 0;
    long pid = 0;
    // Reads the first long-sized item as property() laid it out, then narrows it to 32 bits.
    std::memcpy(&pid, data.data(), sizeof pid);
    return uint32_t(pid);
}

std::string window_title(Display* d, Window w) {
    int format = 0;
    unsigned long items = 0;
    auto data = property(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                         XInternAtom(d, "UTF8_STRING", False), format, items);
    // Falls back to the older WM_NAME, of any type, when _NET_WM_NAME is absent; the bytes are
    // returned as stored, with no conversion.
    if (data.empty()) data = property(d, w, XA_WM_NAME, AnyPropertyType, format, items);
    return std::string(data.begin(), data.end());
}

// A window without _NET_WM_WINDOW_TYPE counts as normal, and so does one that lists NORMAL
// anywhere among its types.
bool is_tool_window(Display* d, Window w) {
    int format = 0;
    unsigned long items = 0;
    const auto data =
        property(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, format, items);
    const Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    // Each atom is a long-sized item, because property() keeps format-32 data in that layout.
    for (unsigned long i = 0; i < items; ++i) {
        long atom = 0;
        std::memcpy(&atom, data.data() + i * sizeof(long), sizeof atom);
        if (Atom(atom) == normal) return false;
    }
    return items > 0;  // typed, but not a normal window: a tool, menu, dock...
}

// One window that passed the filters. The area is width times height in 64 bits and is used to
// pick the largest; the title is compared exactly.
struct Candidate {
    Window window;
    uint64_t area;
    std::string title;
};

// Visible, non-override-redirect, non-tool top-level windows with their owning process.
template <typename Keep>
std::vector<Candidate> top_level_windows(Display* d, Window root, Keep keep) {
    std::vector<Candidate> out;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only direct children of root are examined. If XQueryTree fails, the result is an empty list.
    if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a)) continue;
        // Unmapped, override-redirect and zero-sized windows are dropped before any property is
        // read from them.
        if (a.map_state != IsViewable || a.override_redirect || a.width <= 0 || a.height <= 0)
            continue;
        if (is_tool_window(d, children[i])) continue;
        const uint32_t pid = window_pid(d, children[i]);
        // keep decides on the PID alone, so a window whose PID reads as 0 is still offered to it.
        if (!keep(pid)) continue;
        out.push_back(
            {children[i], uint64_t(a.width) * uint64_t(a.height), window_title(d, children[i])});
    }
    if (children) XFree(children);
    // Any X error left by the queries, such as one from a window that vanished mid-scan, is taken
    // and dropped here so it does not surface in a later check.
    take_x_error(d);
    return out;
}

std::string process_image(uint32_t pid) {
    std::error_code ec;
    // The /proc/<pid>/exe link gives the executable's full path. An empty string comes back when
    // it cannot be read, for example after the process has exited.
    const auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : p.string();
}

// Returns the largest window whose title equals title, else the largest of all, else 0; ties keep
// the earlier window because the comparison is strict. Example: A at 800x600 titled "Doc" and B at
// 1920x1080 titled "Mail" give A for "Doc" and B for an empty or unmatched title.
uint64_t largest(const std::vector<Candidate>& list, const std::string& title) {
    const Candidate* best = nullptr;
    const Candidate* bestTitled = nullptr;
    for (const auto& c : list) {
        if (!best || c.area > best->area) best = &c;
        if (!title.empty() && c.title == title && (!bestTitled || c.area > bestTitled->area))
            bestTitled = &c;
    }
    if (bestTitled) return bestTitled->window;
    return best ? best->window : 0;
}

// One X window as a capture source, read through XComposite so that windows
// on top of it do not end up in the picture.
class WindowCapture final : public VideoCaptureSource {
  public:
    WindowCapture(Window window, bool cursorVisible)
        : window_(window), cursorVisible_(cursorVisible) {
        // x_ is the first member, so its connection is set up before this body runs.
        Display* d = x_.display;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, window_, &a) || take_x_error(d) != 0) {
            throw EngineError(ErrorCategory::SourceChanged,
                              "Selected window is no longer available");
        }
        if (a.width <= 0 || a.height <= 0)
            throw EngineError(ErrorCategory::SourceChanged,
                              "Selected window has no capturable content");
        int eventBase = 0, errorBase = 0;
        if (!XCompositeQueryExtension(d, &eventBase, &errorBase)) {
            throw EngineError(ErrorCategory::SourceChanged,
                              "Window capture needs the X Composite extension");
        }
        // Automatic redirection keeps the window drawn on screen while the server also keeps its
        // contents in an offscreen pixmap. grab() reads that pixmap, which is why windows on top
        // do not show.
        XCompositeRedirectWindow(d, window_, CompositeRedirectAutomatic);
        // Without XDamage, damage_ stays 0 and acquireFrame grabs on every call instead of waiting
        // for a change.
        if (XDamageQueryExtension(d, &damageEventBase_, &errorBase)) {
            // ReportNonEmpty sends one event when the damage region goes from empty to non-empty.
            // acquireFrame subtracts the region after each grab so that the next change reports
            // again.
            damage_ = XDamageCreate(d, window_, XDamageReportNonEmpty);
        }
        // Structure events deliver this window's DestroyNotify, UnmapNotify and ConfigureNotify to
        // handleEvents.
        XSelectInput(d, window_, StructureNotifyMask);
        // width_ and height_ keep the real size, which handleEvents compares against, while the
        // texture uses the trimmed size. For example, 1281x721 becomes a 1280x720 texture.
        width_ = uint32_t(a.width);
        height_ = uint32_t(a.height);
        // Odd sizes cannot be encoded as 4:2:0; the last column or row is left out.
        texture_.width = width_ & ~1u;
        texture_.height = height_ & ~1u;
        texture_.stride = texture_.width * 4;
        texture_.planeHeight = texture_.height;
        texture_.pixels.assign(size_t(texture_.stride) * texture_.height, 0);
        // Checks once more for X errors left by the setup requests above.
        if (take_x_error(d) != 0)
            throw EngineError(ErrorCategory::SourceChanged,
                              "Selected window is no longer available");
    }

    ~WindowCapture() override {
        Display* d = x_.display;
        if (damage_) XDamageDestroy(d, damage_);
        // The damage object is destroyed and the redirect undone first. XSync then sends both to
        // the server and waits, so they take effect before x_ is torn down after this body.
        XCompositeUnredirectWindow(d, window_, CompositeRedirectAutomatic);
        XSync(d, False);
        take_x_error(d);
    }

    CapturedFrame acquireFrame(uint32_t timeoutMs) override {
        // The deadline is on the steady clock in nanoseconds; a timeoutMs of 0 means one check
        // without any waiting.
        const uint64_t deadline = steady_now_ns() + uint64_t(timeoutMs) * 1'000'000;
        for (;;) {
            handleEvents();
            // dirty_ starts true, so the first call grabs at once.
            if (dirty_ || !damage_) break;
            const uint64_t now = steady_now_ns();
            // If nothing changed before the deadline, the previous picture is returned again with
            // isNew false.
            if (timeoutMs == 0 || now >= deadline) return {&texture_, steady_now_us(), false};
            // Sleeps until the X connection has input or the time is up. The wait is rounded up to
            // whole milliseconds, so 1.2 ms left waits 2 ms instead of spinning at 0. Any input
            // wakes it, and the loop reads the events again.
            pollfd p{ConnectionNumber(x_.display), POLLIN, 0};
            ::poll(&p, 1, int((deadline - now + 999'999) / 1'000'000));
        }
        dirty_ = false;
        // Clearing the damage region before reading re-arms ReportNonEmpty, so a change made
        // during the read raises a new event.
        if (damage_) XDamageSubtract(x_.display, damage_, None, None);
        grab();
        return {&texture_, steady_now_us(), true};
    }

    VideoDevice* device() override { return &device_; }
    VideoTexture* texture() override { return &texture_; }
    uint32_t width() override { return texture_.width; }
    uint32_t height() override { return texture_.height; }
    bool setCursorVisible(bool visible) override {
        // Read again: the next picture shows the switch.
        if (visible != cursorVisible_) dirty_ = true;
        cursorVisible_ = visible;
        return true;
    }
    bool cursorVisible() override { return cursorVisible_; }
    bool cursorSupported() override { return true; }

  private:
    // Drains every queued event without blocking. closed_ and resized_ are never cleared, so once
    // either is set every later call throws. A move without a size change is not flagged, and
    // damage events only set dirty_.
    void handleEvents() {
        Display* d = x_.display;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.window == window_) closed_ = true;
            if (e.type == UnmapNotify && e.xunmap.window == window_) closed_ = true;
            if (e.type == ConfigureNotify && e.xconfigure.window == window_ &&
                (uint32_t(e.xconfigure.width) != width_ ||
                 uint32_t(e.xconfigure.height) != height_)) {
                resized_ = true;
            }
            // XDamage events are numbered from the extension's event base, which the constructor
            // stored.
            if (damage_ && e.type == damageEventBase_ + XDamageNotify) dirty_ = true;
        }
        if (closed_) throw EngineError(ErrorCategory::SourceChanged, "Captured window was closed");
        if (resized_)
            throw EngineError(ErrorCategory::SourceChanged,
                              "Window size changed; receiver must reconnect the stream");
    }

    void grab() {
        Display* d = x_.display;
        // The pixmap is named on each grab and freed right after the read, so none is kept between
        // frames.
        const Pixmap pixmap = XCompositeNameWindowPixmap(d, window_);
        XImage* image =
            XGetImage(d, pixmap, 0, 0, texture_.width, texture_.height, AllPlanes, ZPixmap);
        XFreePixmap(d, pixmap);
        // When the read fails, a window that can no longer be queried is reported as closed; any
        // other failure becomes a generic read error.
        if (!image || take_x_error(d) != 0) {
            if (image) XDestroyImage(image);
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, window_, &a) || take_x_error(d) != 0) {
                throw EngineError(ErrorCategory::SourceChanged, "Captured window was closed");
            }
            throw EngineError(ErrorCategory::SourceChanged,
                              "Access captured window texture failed");
        }
        // Rows are copied one at a time because XImage rows lie bytes_per_line apart, and that can
        // be more than the texture stride.
        for (uint32_t y = 0; y < texture_.height; ++y) {
            std::memcpy(texture_.row(y), image->data + size_t(y) * image->bytes_per_line,
                        texture_.stride);
        }
        XDestroyImage(image);
        if (cursorVisible_) drawCursor();
    }

    void drawCursor() {
        int wx = 0, wy = 0;
        Window child = 0;
        // The window's origin is translated to root coordinates and handed to draw_x11_pointer. If
        // the translation fails, the pointer is left out of this picture.
        if (XTranslateCoordinates(x_.display, window_, x_.root, 0, 0, &wx, &wy, &child)) {
            draw_x11_pointer(x_.display, texture_, wx, wy);
        }
    }

    X11Connection x_;
    Window window_;
    bool cursorVisible_;
    uint32_t width_ = 0, height_ = 0;
    // 0 when the XDamage extension is absent.
    Damage damage_ = 0;
    int damageEventBase_ = 0;
    // Set by damage events and by cursor toggles, and cleared before each grab.
    bool dirty_ = true;
    bool closed_ = false;
    bool resized_ = false;
    CpuDevice device_;
    CpuImage texture_;
};

}  // namespace

// The display selection is not used. The id is taken as an X Window, and construction throws
// SourceChanged when that window cannot be captured.
std::unique_ptr<VideoCaptureSource> create_window_capture(const DisplaySelection&, uint64_t window,
                                                          bool cursorVisible) {
    return std::make_unique<WindowCapture>(Window(window), cursorVisible);
}

uint64_t find_application_window(const std::u16string& application, const std::u16string& title) {
    // Each search opens its own connection, distinct from any capture's.
    X11Connection x;
    // application is compared, without regard to case, against the whole executable path from
    // /proc rather than a base name; title is compared exactly inside largest.
    const std::string wanted = lower(utf16_to_utf8(application));
    const auto list = top_level_windows(x.display, x.root, [&](uint32_t pid) {
        return pid != 0 && lower(process_image(pid)) == wanted;
    });
    return largest(list, utf16_to_utf8(title));
}

uint64_t find_process_window(uint32_t processId) {
    X11Connection x;
    const auto list =
        top_level_windows(x.display, x.root, [&](uint32_t pid) { return pid == processId; });
    // An empty title makes largest pick the biggest window of the process, or 0 when it has none.
    return largest(list, {});
}

}  // namespace zel
