// zel-input-latency: how long the receiver's input takes to reach the
// desktop. A private X server with moving content, the real engine at the
// given frame rate, and this program as the receiver: it streams from the
// engine, sends key presses and relative pointer moves at random moments
// (not in step with the frames), and times each from its send to the X event
// that a full-screen window of its own receives, on the same steady clock.
// Beside them: the clock-ping round trip the engine answers, and the floor,
// the same key injected straight through XTest.
//
//   zel-input-latency [--fps N] [--events N] [--engine PATH]
// Prints one line per figure (p50 / p95 / p99 in ms). Run it inside a
// network namespace (scripts/stream-bench.sh does).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/net.h"
#include "base/process.h"
#include "engine/protocol/packets.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

using namespace zel;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr uint16_t kEnginePort = 48300;
constexpr uint64_t kToken = 0x5A454C494E505554ull;
constexpr uint8_t kKey = 'F';
constexpr int kWaitMs = 1000;  // an event that takes longer is counted lost

// X events as this program's full-screen window reads them, each stamped
// with the steady clock the moment it is read. The window has the keyboard
// focus and covers the pointer wherever it goes.
class EventClock {
  public:
    struct Event {
        int type = 0;
        uint64_t atUs = 0;
    };
    EventClock() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | KeyReleaseMask | PointerMotionMask | StructureNotifyMask;
        window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                                InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d_, window_);
        XSync(d_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        XSetInputFocus(d_, window_, RevertToPointerRoot, CurrentTime);
        XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, kWidth / 2, kHeight / 2);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~EventClock() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    void clear() {
        std::lock_guard lock(m_);
        events_.clear();
    }
    // The first event of the type, waiting up to timeoutMs; it is taken.
    std::optional<uint64_t> next(int type, int timeoutMs) {
        std::unique_lock lock(m_);
        std::optional<uint64_t> at;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->type != type) continue;
                at = it->atUs;
                events_.erase(events_.begin(), it + 1);
                return true;
            }
            return false;
        });
        return at;
    }

  private:
    void run() {
        while (!stop_) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                const uint64_t at = steady_now_us();
                std::lock_guard lock(m_);
                events_.push_back({e.type, at});
                cv_.notify_all();
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }
    Display* d_;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Event> events_;
    std::thread thread_;
};

// The receiver's side of a session, as small as the engine allows: the
// capability packet, a UDP port that takes the video (and throws it away),
// clock pings and their answers, and input events.
class Receiver {
  public:
    bool connect() {
        tcp_ = net::tcp_socket();
        udp_ = net::udp_socket();
        if (!net::bind(udp_, {net::kLoopbackAddress, 0})) return false;
        net::set_receive_buffer(udp_, 8 << 20);
        net::set_receive_timeout(udp_, 100);
        net::Ipv4Endpoint local;
        if (!net::local_endpoint(udp_, local)) return false;
        if (!net::connect(tcp_, {net::kLoopbackAddress, kEnginePort}, 5000)) return false;
        const auto caps =
            protocol::build_capability_packet({2, protocol::kFlagUdp, local.port, 1400, kToken, 0});
        if (!net::send_all(tcp_, caps.data(), caps.size())) return false;
        thread_ = std::thread([this] { read(); });
        for (int i = 0; i < 1000 && !engine_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return engine_.load();
    }
    ~Receiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void ping() { send(protocol::build_clock_ping(kToken, steady_now_us())); }
    void input(const RemoteInputEvent& e) {
        send(protocol::build_input_event(kToken, {e, ++sequence_, steady_now_us()}));
    }
    std::vector<double> roundTripsMs() {
        std::lock_guard lock(m_);
        return roundTrips_;
    }

  private:
    void send(const std::vector<uint8_t>& d) {
        std::lock_guard lock(sendLock_);
        net::send_to(udp_, d.data(), d.size(), engineAt_);
    }
    void read() {
        uint8_t buffer[2048];
        while (!stop_) {
            size_t got = 0;
            net::Ipv4Endpoint from;
            if (net::receive_from(udp_, buffer, sizeof buffer, got, from) != net::IoStatus::Ok)
                continue;
            const uint64_t now = steady_now_us();
            if (!engine_ && got >= 4 && std::memcmp(buffer, "SMD2", 4) == 0) {
                engineAt_ = from;
                engine_ = true;
                continue;
            }
            const auto reply = protocol::parse_feedback(std::span(buffer, got), kToken);
            if (reply && reply->type == protocol::kClockReply && reply->pingClockUs != 0) {
                std::lock_guard lock(m_);
                roundTrips_.push_back(double(now - reply->pingClockUs) / 1000.0);
            }
        }
    }
    net::Socket tcp_, udp_;
    net::Ipv4Endpoint engineAt_;
    std::atomic<bool> engine_{false};
    std::atomic<bool> stop_{false};
    uint32_t sequence_ = 0;
    std::mutex sendLock_, m_;
    std::vector<double> roundTrips_;
    std::thread thread_;
};

std::string percentiles(std::vector<double> v) {
    if (v.empty()) return "n/a";
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[size_t(p / 100 * double(v.size() - 1) + 0.5)]; };
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f ms (n=%zu)", at(50), at(95), at(99),
                  v.size());
    return text;
}

// Sends one event and waits for its X event: the time between, in ms.
template <typename Send>
std::optional<double> timed(EventClock& x, int type, Send send) {
    x.clear();
    const uint64_t sent = steady_now_us();
    send();
    const auto at = x.next(type, kWaitMs);
    if (!at) return std::nullopt;
    return double(*at - sent) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t fps = 60;
    int events = 200;
    std::string enginePath = path_to_utf8(engine_binary());
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fps") == 0) fps = uint32_t(std::stoul(argv[i + 1]));
        if (std::strcmp(argv[i], "--events") == 0) events = std::stoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--engine") == 0) enginePath = argv[i + 1];
    }
    if (fps == 0 || fps > 240 || events <= 0 || events > 5000) {
        std::fprintf(stderr,
                     "usage: zel-input-latency [--fps 1..240] [--events 1..5000] "
                     "[--engine PATH]\n");
        return 2;
    }
    XvfbServer xvfb(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (!xvfb.error().empty()) {
        std::fprintf(stderr, "%s\n", xvfb.error().c_str());
        return 2;
    }
    ChildProcess pattern;
    pattern.start(sibling_binary("zel-test-pattern"), {"--fps", "60"}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EventClock x;
    Display* inject = XOpenDisplay(nullptr);
    if (!x.ok() || !inject) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 2;
    }
    const KeyCode keycode = XKeysymToKeycode(inject, XStringToKeysym("f"));

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapUs(2000, 40000);
    auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random))); };

    // The floor: the same key straight through XTest, no engine involved.
    std::vector<double> floor;
    for (int i = 0; i < events / 2; ++i) {
        if (auto ms = timed(x, KeyPress, [&] {
                XTestFakeKeyEvent(inject, keycode, True, CurrentTime);
                XFlush(inject);
            })) {
            floor.push_back(*ms);
        }
        XTestFakeKeyEvent(inject, keycode, False, CurrentTime);
        XFlush(inject);
        x.next(KeyRelease, kWaitMs);
        pause();
    }

    TempDir dir;
    ChildProcess engine;
    ChildProcess::Options options;
    options.captureOutput = true;
    if (!engine.start(path_from_utf8(enginePath),
                      {"--fps", std::to_string(fps), "--bitrate-mbps", "20", "--status-file",
                       path_to_utf8(dir.path() / "status.json")},
                      options) ||
        !eventually(
            [&] {
                return engine.standardOutput().find("listening") != std::string::npos ||
                       !engine.running();
            },
            30000) ||
        !engine.running()) {
        std::fprintf(stderr, "the engine did not start: %s\n", engine.standardError().c_str());
        return 2;
    }
    if (!net::startup()) return 2;
    Receiver receiver;
    if (!receiver.connect()) {
        std::fprintf(stderr, "no stream from the engine: %s\n", engine.standardError().c_str());
        return 2;
    }
    // Pings at the receivers' half-second pace, and more often: more samples.
    std::atomic<bool> stopPings{false};
    std::thread pinger([&] {
        while (!stopPings) {
            receiver.ping();
            std::this_thread::sleep_for(std::chrono::milliseconds(97));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    std::vector<double> keys, moves;
    int lostKeys = 0, lostMoves = 0;
    for (int i = 0; i < events; ++i) {
        pause();
        if (auto ms = timed(x, KeyPress, [&] { receiver.input({kInputKey, 1, 0, kKey, 0, 0}); }))
            keys.push_back(*ms);
        else
            ++lostKeys;
        pause();
        receiver.input({kInputKey, 0, 0, kKey, 0, 0});
        x.next(KeyRelease, kWaitMs);
        pause();
        const int dx = (i % 2) ? -4 : 4;
        if (auto ms = timed(x, MotionNotify, [&] {
                receiver.input({kInputPointerMove, 3, 0, 0, dx, 0});
            }))
            moves.push_back(*ms);
        else
            ++lostMoves;
    }
    stopPings = true;
    pinger.join();

    std::printf("input at %u fps: key press       %s, lost %d\n", fps, percentiles(keys).c_str(),
                lostKeys);
    std::printf("input at %u fps: pointer move    %s, lost %d\n", fps, percentiles(moves).c_str(),
                lostMoves);
    std::printf("input at %u fps: clock-ping rtt  %s\n", fps,
                percentiles(receiver.roundTripsMs()).c_str());
    std::printf("input floor (XTest key direct): %s\n", percentiles(floor).c_str());
    XCloseDisplay(inject);
    engine.kill();
    net::cleanup();
    return 0;
}
