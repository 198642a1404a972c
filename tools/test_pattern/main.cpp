// zel-test-pattern: fills an X11 screen with a known picture for capture
// tests, demos and benchmarks. The screen is split into four quadrants
// (red, green, blue, white from the top left, clockwise); with --fps a box
// bounces across it and a bar sweeps it, so every frame differs. With
// --full-motion every pixel changes every frame instead: a textured colour
// field pans diagonally across the whole screen, as in a camera pan.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void on_signal(int) {
    stopRequested = 1;
}

unsigned long rgb(int r, int g, int b) {
    return (unsigned long)(r << 16 | g << 8 | b);
}

int usage() {
    std::fprintf(stderr,
                 "usage: zel-test-pattern [--fps N] [--full-motion] [--seconds S]\n"
                 "  Covers $DISPLAY's screen with four colour quadrants (red, green top;\n"
                 "  blue, white bottom). --fps N animates a box and a bar N times a second;\n"
                 "  --full-motion (with --fps) pans a textured colour field over the whole\n"
                 "  screen instead, so every pixel changes every frame;\n"
                 "  --seconds S exits after S seconds (default: until stopped).\n");
    return 1;
}

// The panning field: drawn once into a shared-memory image larger than the
// screen by one period in each direction; every frame shows the window of it
// at the next offset, so the server copies pixels and this program computes
// none per frame.
class PanningField {
  public:
    static constexpr int kPeriod = 256;
    static constexpr int kStep = 3;  // pixels per frame in x and y

    bool create(Display* display, int screen, int width, int height) {
        if (!XShmQueryExtension(display)) return false;
        display_ = display;
        width_ = width;
        height_ = height;
        image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                 unsigned(DefaultDepth(display, screen)), ZPixmap, nullptr, &shm_,
                                 unsigned(width + kPeriod), unsigned(height + kPeriod));
        if (image_ == nullptr || image_->bits_per_pixel != 32) return false;
        shm_.shmid =
            shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return false;
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return false;
        shm_.readOnly = True;
        if (!XShmAttach(display, &shm_)) return false;
        attached_ = true;
        draw();
        return true;
    }
    ~PanningField() {
        if (attached_) XShmDetach(display_, &shm_);
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }
    void show(Window window, GC gc, int frame) {
        const int offset = (frame * kStep) % kPeriod;
        XShmPutImage(display_, window, gc, image_, offset, offset, 0, 0, unsigned(width_),
                     unsigned(height_), False);
    }

  private:
    // Smooth colour waves with grain on top, periodic in both directions so
    // the pan never shows a seam.
    void draw() {
        std::minstd_rand noise(12345);
        std::uniform_int_distribution<int> grain(-20, 20);
        for (int y = 0; y < image_->height; ++y) {
            auto* row =
                reinterpret_cast<uint32_t*>(image_->data + size_t(y) * image_->bytes_per_line);
            for (int x = 0; x < image_->width; ++x) {
                const int u = x % kPeriod, v = y % kPeriod;
                const int r = wave(u, 1) + grain(noise), g = wave(v, 2) + grain(noise),
                          b = wave(u + v, 1) + grain(noise);
                row[x] = uint32_t(clamp(r) << 16 | clamp(g) << 8 | clamp(b));
            }
        }
    }
    static int wave(int position, int cycles) {
        const int phase = (position * cycles) % kPeriod;
        return phase < kPeriod / 2 ? 32 + phase * 3 / 2 : 32 + (kPeriod - phase) * 3 / 2;
    }
    static int clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    int width_ = 0, height_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int fps = 0;
    double seconds = 0;
    bool fullMotion = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fps" && i + 1 < argc) {
            fps = std::atoi(argv[++i]);
            if (fps < 0 || fps > 1000) return usage();
        } else if (a == "--full-motion") {
            fullMotion = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "zel-test-pattern: cannot open the X display\n");
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    const Window window = XCreateWindow(
        display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display, window, ExposureMask);
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    const int halfW = width / 2, halfH = height / 2;
    auto fill = [&](unsigned long colour, int x, int y, int w, int h) {
        XSetForeground(display, gc, colour);
        XFillRectangle(display, window, gc, x, y, unsigned(w), unsigned(h));
    };
    auto quadrants = [&] {
        fill(rgb(255, 0, 0), 0, 0, halfW, halfH);
        fill(rgb(0, 255, 0), halfW, 0, width - halfW, halfH);
        fill(rgb(0, 0, 255), 0, halfH, halfW, height - halfH);
        fill(rgb(255, 255, 255), halfW, halfH, width - halfW, height - halfH);
    };
    quadrants();
    PanningField field;
    if (fullMotion && !field.create(display, screen, width, height)) {
        std::fprintf(stderr, "zel-test-pattern: --full-motion needs MIT-SHM and a 24-bit screen\n");
        return 2;
    }
    XSync(display, False);
    std::printf("pattern %dx%d\n", width, height);
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    const int boxW = width / 4, boxH = height / 4, barW = 8;
    int frame = 0, boxX = 0, boxY = 0, dx = 7, dy = 5;
    auto next = start;
    while (!stopRequested) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) quadrants();
        }
        const auto now = std::chrono::steady_clock::now();
        if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
        if (fps == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (fullMotion) {
            field.show(window, gc, frame);
        } else {
            // The whole picture is drawn again every frame, as a playing video would.
            quadrants();
            boxX += dx;
            boxY += dy;
            if (boxX < 0 || boxX + boxW > width) dx = -dx, boxX += 2 * dx;
            if (boxY < 0 || boxY + boxH > height) dy = -dy, boxY += 2 * dy;
            fill(rgb((frame * 5) & 255, (frame * 3) & 255, 128), boxX, boxY, boxW, boxH);
            fill(rgb(255, 255, 0), (frame * 16) % width, 0, barW, height);
        }
        XFlush(display);
        ++frame;
        next += std::chrono::nanoseconds(1'000'000'000 / fps);
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
