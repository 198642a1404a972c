/*
 * Opens an override-redirect window that takes the keyboard focus and records the key, button and
 * motion events the X server delivers to it, so tests can see which input really arrived. Two
 * display connections are opened: after construction one belongs to a background thread that
 * drains events into a mutex-guarded list, while the other serves the caller's pointer, keymap and
 * warp requests, so the threads never share a connection. A failed construction leaves error()
 * non-empty and starts no thread.
 */
#pragma once

// A test window over the whole screen of $DISPLAY that records the key and
// button events it receives, and reads the X server's pointer and keyboard
// state. Link with X11.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel {

class XInputRecorder {
  public:
    // "key-press a", "key-release Shift_L", "button-press 1",
    // "button-release 4", "motion"; x, y where it happened (root).
    struct Event {
        std::string what;
        int x = 0, y = 0;
    };
    struct Pointer {
        int x = -1, y = -1;
        unsigned buttons = 0;  // Button1Mask.. of the core pointer
    };

    // The window covers the whole screen, or the given rectangle; it takes
    // the keyboard focus either way.
    explicit XInputRecorder(int x = 0, int y = 0, unsigned width = 0, unsigned height = 0) {
        events_ = XOpenDisplay(nullptr);
        query_ = XOpenDisplay(nullptr);
        if (!events_ || !query_) {
            error_ = "cannot open the X display";
            return;
        }
        const int screen = DefaultScreen(events_);
        XSetWindowAttributes a{};
        // Override-redirect keeps a window manager from moving, resizing or decorating the window,
        // so its geometry is exactly the requested one.
        a.override_redirect = True;
        a.background_pixel = BlackPixel(events_, screen);
        // StructureNotifyMask delivers the MapNotify that waitMapped waits for; the other masks
        // select what record keeps.
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | StructureNotifyMask;
        // Zero width or height means the screen's full size; x and y still apply, so a nonzero
        // origin with zero size reaches past the screen edge.
        if (width == 0) width = unsigned(DisplayWidth(events_, screen));
        if (height == 0) height = unsigned(DisplayHeight(events_, screen));
        window_ = XCreateWindow(events_, RootWindow(events_, screen), x, y, width, height, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(events_, window_);
        XFlush(events_);
        // Focus can be set only on a viewable window, so the map is confirmed first.
        if (!waitMapped()) {
            error_ = "the test window was not mapped within 5 s";
            return;
        }
        XSetInputFocus(events_, window_, RevertToPointerRoot, CurrentTime);
        // XSync waits until the server has applied the focus change, so input sent once the
        // constructor returns reaches this window.
        XSync(events_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~XInputRecorder() {
        stop_ = true;
        // The loop sees stop_ within one 5 ms poll; after a failed construction the thread never
        // started and is not joinable.
        if (thread_.joinable()) thread_.join();
        if (events_) XCloseDisplay(events_);
        if (query_) XCloseDisplay(query_);
    }
    XInputRecorder(const XInputRecorder&) = delete;
    XInputRecorder& operator=(const XInputRecorder&) = delete;

    const std::string& error() const { return error_; }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_seen_;
    }
    // The events without motion.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.what != "motion") out.push_back(e.what);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        events_seen_.clear();
    }

    Pointer pointer() {
        Window root = 0, child = 0;
        Pointer p;
        int wx = 0, wy = 0;
        XQueryPointer(query_, DefaultRootWindow(query_), &root, &child, &p.x, &p.y, &wx, &wy,
                      &p.buttons);
        // Clears the keyboard modifier bits that share the state mask.
        p.buttons &= Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
        return p;
    }
    // The keysym names of every key that is down now.
    std::vector<std::string> keysDown() {
        char keys[32] = {};
        // The keymap has one bit per keycode, bit code%8 of byte code/8; X keycodes start at 8, so
        // the lower bits are skipped.
        XQueryKeymap(query_, keys);
        std::vector<std::string> out;
        for (int code = 8; code < 256; ++code) {
            if (!(keys[code / 8] & (1 << (code % 8)))) continue;
            // Group 0, level 0 gives the unshifted name, as record does; keys without a keysym
            // appear as their keycode number.
            const KeySym sym = XkbKeycodeToKeysym(query_, KeyCode(code), 0, 0);
            const char* name = sym ? XKeysymToString(sym) : nullptr;
            out.push_back(name ? name : std::to_string(code));
        }
        return out;
    }
    // Makes the X server's pointer go somewhere (another client's warp).
    void warpPointer(int x, int y) {
        XWarpPointer(query_, None, DefaultRootWindow(query_), 0, 0, 0, 0, x, y);
        // Waits until the server has moved the pointer, so a following pointer() sees it.
        XSync(query_, False);
    }

  private:
    bool waitMapped() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // Other events read before MapNotify are discarded here.
            while (XPending(events_)) {
                XEvent e;
                XNextEvent(events_, &e);
                if (e.type == MapNotify) return true;
            }
            pollfd p{ConnectionNumber(events_), POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return false;
    }
    void loop() {
        // XPending drains what has arrived; the 5 ms poll avoids spinning while keeping the
        // reaction to stop_ and to new events quick.
        while (!stop_) {
            while (XPending(events_)) {
                XEvent e;
                XNextEvent(events_, &e);
                record(e);
            }
            pollfd p{ConnectionNumber(events_), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }
    void record(XEvent& e) {
        Event out;
        switch (e.type) {
            case KeyPress:
            case KeyRelease: {
                // Index 0 is the unshifted keysym, so Shift+a records key-press a between the
                // Shift_L press and release.
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                const char* name = sym ? XKeysymToString(sym) : nullptr;
                out = {std::string(e.type == KeyPress ? "key-press " : "key-release ") +
                           (name ? name : std::to_string(e.xkey.keycode)),
                       e.xkey.x_root, e.xkey.y_root};
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                out = {std::string(e.type == ButtonPress ? "button-press " : "button-release ") +
                           std::to_string(e.xbutton.button),
                       e.xbutton.x_root, e.xbutton.y_root};
                break;
            case MotionNotify:
                out = {"motion", e.xmotion.x_root, e.xmotion.y_root};
                break;
            // Structure events and anything else are not recorded.
            default:
                return;
        }
        std::lock_guard<std::mutex> g(lock_);
        events_seen_.push_back(out);
    }

    Display* events_ = nullptr;  // the recording thread's after construction
    Display* query_ = nullptr;   // the caller's
    Window window_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Event> events_seen_;
    std::thread thread_;
};

}  // namespace zel
