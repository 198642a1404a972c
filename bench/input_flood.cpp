// zel-input-flood: the engine under a flood of hostile input from its
// receiver's own address. A private X server with moving content, the real
// engine (with a stand-in for /dev/uinput, so pads and touch have devices),
// and the reference receiver sending junk, replayed, aged, foreign-token and
// wrong-slot input datagrams at the given rate beside a few events of its
// own. Prints what was sent, the frame rate the engine kept, and every mark
// a hostile event would have left on the desktop or the uinput devices; ends
// with 1 when a hostile event took effect or the rate fell below 57 fps.
//
//   zel-input-flood [--rate N] [--seconds S]     (defaults 200000, 10)
// Run it inside a network namespace (scripts/input-flood.sh does).
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/find_program.h"
#include "tests/support/receiver_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_input_recorder.h"
#include "tests/support/xvfb.h"

using namespace zel;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
// Where a hostile pointer or touch event (1000, 1000 of 65535) would put
// the pointer.
constexpr int kMarkX = 20, kMarkY = 11;
constexpr uint32_t kFloodAfterMs = 1000;

std::string read_text(const std::filesystem::path& path) {
    std::string content;
    read_whole_file(path, content);
    return content;
}

// The X server's pointer and keyboard, sampled every millisecond on a
// connection of its own: how often a button or a key was down, and whether
// the pointer was ever where only a hostile event would put it.
class StateSampler {
  public:
    StateSampler() : display_(XOpenDisplay(nullptr)), thread_([this] { run(); }) {}
    ~StateSampler() {
        stop_ = true;
        thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    std::atomic<uint64_t> samples{0}, buttonsDown{0}, keysDown{0}, atMark{0};

  private:
    void run() {
        while (display_ && !stop_) {
            Window root = 0, child = 0;
            int x = 0, y = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy,
                          &mask);
            char keys[32] = {};
            XQueryKeymap(display_, keys);
            ++samples;
            if (mask & (Button1Mask | Button2Mask | Button3Mask)) ++buttonsDown;
            if (std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; }))
                ++keysDown;
            if (x == kMarkX && y == kMarkY) ++atMark;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    Display* display_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Frames the engine sent per second, from its frame log ("<sequence>
// <timestampUs> <sentUs> <bytes> <key>"), over [fromUs, toUs).
std::vector<int> frames_per_second(const std::string& log, uint64_t fromUs, uint64_t toUs) {
    std::vector<int> perSecond(size_t((toUs - fromUs) / 1'000'000), 0);
    std::istringstream in(log);
    uint64_t sequence = 0, stamp = 0, sent = 0, bytes = 0, key = 0;
    while (in >> sequence >> stamp >> sent >> bytes >> key) {
        if (sent < fromUs || sent >= toUs) continue;
        const size_t second = size_t((sent - fromUs) / 1'000'000);
        if (second < perSecond.size()) ++perSecond[second];
    }
    return perSecond;
}

double cpu_seconds(uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

int count_lines(const std::vector<std::string>& lines, const std::string& what) {
    return int(std::count(lines.begin(), lines.end(), what));
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t rate = 200000;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0) rate = uint32_t(std::stoul(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[i + 1]);
    }
    if (rate == 0 || rate > 1'000'000 || !(seconds > 0 && seconds <= 60)) {
        std::fprintf(stderr, "usage: zel-input-flood [--rate 1..1000000] [--seconds 0..60]\n");
        return 2;
    }

    TempDir dir;
    XvfbServer xvfb(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (!xvfb.error().empty()) {
        std::fprintf(stderr, "%s\n", xvfb.error().c_str());
        return 2;
    }
    ChildProcess pattern;
    pattern.start(sibling_binary("zel-test-pattern"), {"--fps", "60"}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The top-left corner, where hostile pointer events would land; it has
    // the keyboard focus, so every key press shows.
    XInputRecorder recorder(0, 0, 320, 180);
    if (!recorder.error().empty()) {
        std::fprintf(stderr, "%s\n", recorder.error().c_str());
        return 2;
    }

    const auto status = dir.path() / "status.json";
    const auto frames = dir.path() / "frames.log";
    const auto uinputLog = dir.path() / "uinput.log";
    EngineProcess engine;
    {
        ScopedEnv env;
        env.set("LD_PRELOAD", path_to_utf8(sibling_binary("libzel_fake_uinput.so")));
        env.set("ZEL_FAKE_UINPUT_LOG", path_to_utf8(uinputLog));
        env.set("ZEL_ENGINE_FRAME_LOG", path_to_utf8(frames));
        if (!engine.start({"--fps", "60", "--status-file", path_to_utf8(status)}) ||
            !engine.waitListening()) {
            std::fprintf(stderr, "the engine did not start: %s\n",
                         engine.child().standardError().c_str());
            return 2;
        }
    }

    // The receiver's own events: before, during (every half second) and
    // after the flood.
    const uint32_t floodEndMs = kFloodAfterMs + uint32_t(seconds * 1000);
    std::string script =
        "200 move 2 0 0 32768 32768\n"
        "300 key 1 0 65 0 0\n"
        "350 key 0 0 65 0 0\n";
    int during = 0;
    for (uint32_t ms = kFloodAfterMs + 250; ms + 100 < floodEndMs; ms += 500, ++during) {
        script += std::to_string(ms) + " key 1 0 67 0 0\n" + std::to_string(ms + 50) +
                  " key 0 0 67 0 0\n";
    }
    // Well after the flood: the engine's socket holds a backlog of it for a
    // while, and an event that waits there long is refused as stale.
    script += std::to_string(floodEndMs + 1500) + " key 1 0 66 0 0\n" +
              std::to_string(floodEndMs + 1550) + " key 0 0 66 0 0\n";
    const auto scriptFile = dir.path() / "input.txt";
    atomic_replace_file(scriptFile, script);

    StateSampler sampler;
    const double before = cpu_seconds(engine.child().pid());
    const uint64_t startUs = steady_now_us();
    // The flood would come from another device; on this one its sender
    // runs at a lower priority so that it does not take the engine's CPU.
    const RunResult r = run_and_capture(
        find_program("nice"),
        {"-n", "10", path_to_utf8(sibling_binary("zel-receiver")), "--duration",
         std::to_string(double(floodEndMs) / 1000 + 2.5), "--no-decode", "--no-audio",
         "--input-script", path_to_utf8(scriptFile), "--hostile-input", std::to_string(rate),
         "--hostile-seconds", std::to_string(seconds), "--hostile-after-ms",
         std::to_string(kFloodAfterMs)},
        int(seconds * 1000) + 60000);
    const double engineCpu = cpu_seconds(engine.child().pid()) - before;
    const double wallSeconds = double(steady_now_us() - startUs) / 1e6;
    if (r.exitCode != 0) {
        std::fprintf(stderr, "the receiver failed (%d): %s %s\n", r.exitCode, r.err.c_str(),
                     r.out.c_str());
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The flood window on the engine's clock (the same steady clock): from
    // its first frame.
    const std::string frameLog = read_text(frames);
    uint64_t firstSentUs = 0;
    {
        std::istringstream in(frameLog);
        uint64_t a = 0, b = 0;
        in >> a >> b >> firstSentUs;
    }
    const uint64_t floodFrom = firstSentUs + uint64_t(kFloodAfterMs) * 1000;
    const auto perSecond =
        frames_per_second(frameLog, floodFrom, floodFrom + uint64_t(seconds * 1e6));
    const int worst = perSecond.empty() ? 0 : *std::min_element(perSecond.begin(), perSecond.end());
    double sum = 0;
    for (int n : perSecond) sum += n;
    const double mean = perSecond.empty() ? 0 : sum / double(perSecond.size());

    const auto lines = recorder.lines();
    int markMotions = 0;
    for (const auto& e : recorder.events())
        if (e.what == "motion" && e.x == kMarkX && e.y == kMarkY) ++markMotions;
    const std::string uinput = read_text(uinputLog);
    const bool touchScreenMade = uinput.find("setup ZEL Virtual Touch Screen") != std::string::npos;
    const bool padMade = uinput.find("setup ZEL Virtual Xbox 360 Controller") != std::string::npos;

    const std::string hostile = json_field(r.out, "hostileInput");
    std::printf(
        "Hostile input: %.0f datagrams in %.2f s (%.0f a second) from the receiver's address\n",
        json_number(hostile, "sent"), json_number(hostile, "seconds"),
        json_number(hostile, "perSecond"));
    std::printf("  junk %.0f, foreign token %.0f, replayed %.0f, aged %.0f, wrong slot %.0f\n",
                json_number(hostile, "junk"), json_number(hostile, "foreignToken"),
                json_number(hostile, "replayed"), json_number(hostile, "aged"),
                json_number(hostile, "wrongSlot"));
    std::printf("Engine frames sent per second during the flood:");
    for (int n : perSecond) std::printf(" %d", n);
    std::printf("\n  mean %.1f, worst second %d (target 60)\n", mean, worst);
    std::printf(
        "Receiver: %.1f fps received over the run, %.0f video datagrams lost, last ping round trip "
        "%s ms\n",
        json_number(r.out, "receivedFps"), json_number(r.out, "videoDatagramsLost"),
        json_field(r.out, "rttMs").c_str());
    std::printf("Engine CPU over the run: %.0f%% of one core\n", engineCpu / wallSeconds * 100);
    std::printf("Marks of hostile events (all must be 0):\n");
    std::printf("  Q key presses %d, right-button presses %d, left-button presses %d\n",
                count_lines(lines, "key-press q"), count_lines(lines, "button-press 3"),
                count_lines(lines, "button-press 1"));
    std::printf("  pointer at (%d, %d): %d motion events, %llu of %llu samples\n", kMarkX, kMarkY,
                markMotions, (unsigned long long)sampler.atMark.load(),
                (unsigned long long)sampler.samples.load());
    std::printf("  samples with a mouse button down %llu\n",
                (unsigned long long)sampler.buttonsDown.load());
    std::printf("  uinput touch screen made %s, pad made %s\n", touchScreenMade ? "yes" : "no",
                padMade ? "yes" : "no");
    std::printf(
        "The receiver's own events: A %d of 1, C %d of %d during the flood, B %d of 1 after\n",
        count_lines(lines, "key-press a"), count_lines(lines, "key-press c"), during,
        count_lines(lines, "key-press b"));

    const bool leaked = count_lines(lines, "key-press q") || count_lines(lines, "button-press 3") ||
                        count_lines(lines, "button-press 1") || markMotions ||
                        sampler.atMark.load() || sampler.buttonsDown.load() || touchScreenMade ||
                        padMade;
    const bool ownArrived =
        count_lines(lines, "key-press a") == 1 && count_lines(lines, "key-press b") == 1;
    if (leaked) std::printf("FAIL: a hostile event took effect\n");
    if (worst < 57) std::printf("FAIL: the engine fell below 57 fps\n");
    if (!ownArrived)
        std::printf("FAIL: the receiver's own events before or after the flood were lost\n");
    return leaked || worst < 57 || !ownArrived ? 1 : 0;
}
