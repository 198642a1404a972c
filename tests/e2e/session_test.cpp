// Whole sessions: the real engine on a private X server, the reference
// receiver as the TV, the status file as the host reads it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/engine_process.h"
#include "tests/support/find_program.h"
#include "tests/support/pulse_server.h"
#include "tests/support/receiver_run.h"
#include "tests/support/status_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros (None, Status, ...) must not meet the headers above.
#include <X11/Xlib.h>

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

struct ReceiverResult {
    int exitCode = -1;
    std::string summary;  // the JSON line
    std::string err;
};

ReceiverResult run_receiver(const std::vector<std::string>& args, int timeoutMs = 60000) {
    const RunResult r = run_and_capture(receiver_binary(), args, timeoutMs);
    return {r.exitCode, r.out, r.err};
}

// An X server, a status file and an engine started with `args`; the test
// fails there when any of them does not start.
#define START_ENGINE(...)              \
    do {                               \
        startEngine(__VA_ARGS__);      \
        if (HasFatalFailure()) return; \
    } while (false)

class Session : public ::testing::Test {
  protected:
    void startEngine(std::vector<std::string> args, const std::string& screen = "640x480x24") {
        xvfb_ = std::make_unique<XvfbServer>(screen);
        ASSERT_EQ(xvfb_->error(), "");
        status_ = dir_.path() / "status.json";
        args.insert(args.begin(), {"--status-file", path_to_utf8(status_)});
        ASSERT_TRUE(engine_.start(args)) << engine_.child().error();
        ASSERT_TRUE(engine_.waitListening()) << engine_.whyNotListening();
        watcher_ = std::make_unique<StatusWatcher>(status_);
    }
    std::string console() { return engine_.child().standardOutput(); }

    TempDir dir_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::filesystem::path status_;
    EngineProcess engine_;
    std::unique_ptr<StatusWatcher> watcher_;
};

TEST_F(Session, VersionOneReceiverGetsTcpFramesWithoutAudio) {
    START_ENGINE({});
    const auto r = run_receiver({"--protocol-version", "1", "--duration", "1.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.summary;
    EXPECT_EQ(json_field(r.summary, "metadataTag"), "ZEL1");
    EXPECT_EQ(json_field(r.summary, "tcpVideoTag"), "SFR1");
    EXPECT_GT(json_number(r.summary, "framesDecoded"), 30);
    EXPECT_EQ(json_number(r.summary, "audioPackets"), 0);
    EXPECT_EQ(json_number(r.summary, "audioChannels"), 2);
    const auto streaming = watcher_->find("streaming", "Streaming desktop aktif");
    ASSERT_TRUE(streaming) << read_status(status_);
    EXPECT_EQ(json_field(streaming->json, "backend"), "CPU H.264 (x264)");
    EXPECT_EQ(json_field(streaming->json, "width"), "640");
    EXPECT_EQ(json_field(streaming->json, "height"), "480");
    // A version-1 receiver cannot ask to end: the session ends as a disconnect.
    EXPECT_TRUE(watcher_->waitFor("ready", "Receiver terputus; ZEL Engine tetap siap", 10000))
        << read_status(status_);
}

TEST_F(Session, ProfileGSendsOneKeyFrameAndEndsOnTheReceiversRequest) {
    START_ENGINE({"--visual-profile", "G", "--fps", "60", "--audio-channels", "6"});
    const auto r = run_receiver({"--duration", "3", "--channels", "8"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.summary;
    EXPECT_EQ(json_field(r.summary, "transport"), "udp");
    EXPECT_EQ(json_field(r.summary, "metadataTag"), "ZEL2");
    EXPECT_EQ(json_number(r.summary, "fps"), 60);
    EXPECT_EQ(json_number(r.summary, "audioChannels"), 6) << "requested 6 of the receiver's 8";
    EXPECT_GT(json_number(r.summary, "framesReceived"), 100);
    ASSERT_EQ(json_number(r.summary, "videoDatagramsLost"), 0) << "loss forces key frames";
    ASSERT_EQ(json_number(r.summary, "keyFrameRequests"), 0);
    EXPECT_EQ(json_number(r.summary, "keyFramesReceived"), 1) << r.summary;
    EXPECT_EQ(console().find("Forced IDR"), std::string::npos) << console();

    EXPECT_TRUE(
        watcher_->waitFor("ready", "Streaming dihentikan dari TV; ZEL Engine tetap siap", 10000))
        << read_status(status_);
    EXPECT_NE(console().find("Authenticated session end requested by receiver"), std::string::npos)
        << console();
    const auto streaming = watcher_->find("streaming", "Streaming desktop aktif");
    ASSERT_TRUE(streaming);
    EXPECT_NEAR(json_number(streaming->json, "fps"), 60, 6) << "the measured rate";
    EXPECT_EQ(json_field(streaming->json, "audioChannels"), "6");
    EXPECT_NE(json_field(streaming->json, "receiverFps"), "null") << "health reports arrived";
}

// The engine's own test impairment withholds datagrams; the receiver reports
// the loss like a TV, and the engine answers with key frames and, once the
// session is 5 s old, a lower bitrate.
TEST_F(Session, ReportedLossForcesKeyFramesAndStepsTheBitrateDown) {
    START_ENGINE({"--bitrate-mbps", "20", "--test-drop-video-every", "10",
                  "--test-drop-delay-seconds", "1", "--test-drop-duration-seconds", "20"});
    const auto r = run_receiver({"--duration", "8", "--no-decode"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.summary;
    EXPECT_GT(json_number(r.summary, "videoDatagramsLost"), 0);
    EXPECT_GT(json_number(r.summary, "keyFramesReceived"), 1);
    ASSERT_TRUE(watcher_->waitFor("ready", "", 10000));
    const std::string out = console();
    EXPECT_NE(out.find("Test video impairment started\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Adaptive bitrate reduced to 16 Mbps\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" lossReport=1 bitrateChange=0 "), std::string::npos) << out;
    EXPECT_NE(out.find("keyFlag=1\n"), std::string::npos) << out;
    bool reduced = false, withheld = false;
    for (const auto& seen : watcher_->seen()) {
        reduced |= json_field(seen.json, "bitrateMbps") == "16";
        withheld |= json_number(seen.json, "injectedPacketLossPercent") > 0;
    }
    EXPECT_TRUE(reduced && withheld) << "the status shows the step and the impairment";
}

TEST_F(Session, HevcForAReceiverWithoutHevcIsAnErrorAndTheEngineListensOn) {
    START_ENGINE({"--video-codec", "hevc"});
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::filesystem::remove(status_);
        const auto r = run_receiver({"--no-hevc", "--duration", "1"});
        EXPECT_EQ(r.exitCode, 3) << r.summary;
        EXPECT_TRUE(watcher_->waitFor(
            "error", "Requested codec is not supported by receiver at this resolution/FPS", 10000))
            << read_status(status_);
        EXPECT_TRUE(engine_.child().running());
    }
    EXPECT_EQ(watcher_->find("streaming"), std::nullopt);
}

TEST_F(Session, ApplicationThatIsNotRunningEndsAsReconnectingAfterItsAttempts) {
    START_ENGINE({"--capture-application", "/usr/bin/zel-no-such-application"});
    const auto started = Clock::now();
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(receiver_binary(), {"--duration", "1"}, {}));
    ASSERT_TRUE(watcher_->waitFor(
        "reconnecting", "Sumber belum tersedia; mencoba menemukan aplikasi kembali", 5000))
        << read_status(status_);
    ASSERT_TRUE(watcher_->waitFor(
        "reconnecting", "Sumber berubah atau belum tersedia; mencoba menyambung ulang", 15000))
        << read_status(status_);
    const double seconds =
        std::chrono::duration<double>(watcher_
                                          ->find("reconnecting",
                                                 "Sumber berubah atau belum tersedia; mencoba "
                                                 "menyambung ulang")
                                          ->at -
                                      started)
            .count();
    EXPECT_GT(seconds, 7.0);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(receiver.wait(10000), 3) << "the engine closed the connection";
    EXPECT_TRUE(engine_.child().running());
}

// A 4K 60 fps session that ends early without the receiver's decoder-started
// report means the TV could not decode it: an error the user can act on,
// unless the receiver itself asked to end.
TEST_F(Session, ShortFourKSessionWithoutDecoderStartIsAnError) {
    START_ENGINE({"--fps", "60"}, "3840x2160x24");
    struct Case {
        std::vector<std::string> receiverArgs;
        std::string state, message;
    } cases[] = {
        {{"--no-decode", "--no-end-packet", "--duration", "1"},
         "error",
         "Receiver tidak dapat memulai decoder 4K 60 FPS dengan codec aktif. Pilih kualitas 1440p "
         "atau 1080p, lalu jalankan Uji Receiver."},
        {{"--no-decode", "--duration", "1"},
         "ready",
         "Streaming dihentikan dari TV; ZEL Engine tetap siap"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(status_);
        const auto r = run_receiver(c.receiverArgs);
        EXPECT_EQ(json_number(r.summary, "width"), 3840) << r.err << r.summary;
        EXPECT_TRUE(watcher_->waitFor(c.state, c.message, 10000)) << read_status(status_);
    }
    EXPECT_TRUE(engine_.child().running());
}

// A picture drawn on the X screen arrives in the receiver's decoded frame.
TEST_F(Session, DrawnPatternArrivesInTheDecodedFrame) {
    START_ENGINE({});
    ChildProcess pattern;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(pattern.start(sibling_binary("zel-test-pattern"), {}, options));
    ASSERT_TRUE(eventually([&] { return !pattern.standardOutput().empty(); }, 10000))
        << pattern.standardError();
    const auto png = dir_.path() / "frame.png";
    const auto r = run_receiver({"--duration", "1", "--save-frame", "20", "--png", png.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.summary;
    const auto image = read_receiver_png(png);
    ASSERT_TRUE(image) << r.summary;
    ASSERT_EQ(image->width, 640u);
    ASSERT_EQ(image->height, 480u);
    struct Region {
        uint32_t x, y;
        int r, g, b;
    } regions[] = {{160, 120, 255, 0, 0},
                   {480, 120, 0, 255, 0},
                   {160, 360, 0, 0, 255},
                   {480, 360, 255, 255, 255}};
    for (const auto& region : regions) {
        // The average of a block well inside the quadrant: compression and
        // the limited range leave a few levels of difference.
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (uint32_t y = region.y - 40; y < region.y + 40; ++y)
            for (uint32_t x = region.x - 60; x < region.x + 60; ++x, ++n)
                for (int c = 0; c < 3; ++c) sum[c] += image->at(x, y)[c];
        const int want[3] = {region.r, region.g, region.b};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sum[c] / n, want[c], 12)
                << "region at " << region.x << "," << region.y << " channel " << c;
    }
}

// A pointer of one colour, 32 pixels square with its hotspot at the top-left
// corner, on the root window of $DISPLAY (the windows above it show it too),
// moved to (x, y). The connection stays open so the pointer stays defined.
class SolidPointer {
  public:
    SolidPointer(int x, int y, unsigned short red, unsigned short green, unsigned short blue)
        : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        const Window root = DefaultRootWindow(d_);
        const Pixmap bits = XCreatePixmap(d_, root, kSize, kSize, 1);
        const GC gc = XCreateGC(d_, bits, 0, nullptr);
        XSetForeground(d_, gc, 1);
        XFillRectangle(d_, bits, gc, 0, 0, kSize, kSize);
        XColor fg{}, bg{};
        fg.red = red;
        fg.green = green;
        fg.blue = blue;
        fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
        XDefineCursor(d_, root, XCreatePixmapCursor(d_, bits, bits, &fg, &bg, 0, 0));
        XFreeGC(d_, gc);
        XFreePixmap(d_, bits);
        XWarpPointer(d_, None, root, 0, 0, 0, 0, x, y);
        XSync(d_, False);
    }
    ~SolidPointer() {
        if (d_) XCloseDisplay(d_);
    }
    SolidPointer(const SolidPointer&) = delete;
    SolidPointer& operator=(const SolidPointer&) = delete;
    bool ok() const { return d_ != nullptr; }
    static constexpr unsigned kSize = 32;

  private:
    Display* d_;
};

// The average colour of a block of a decoded picture.
std::array<double, 3> block_average(const RgbImage& image, uint32_t x0, uint32_t y0,
                                    uint32_t size) {
    std::array<double, 3> sum{};
    for (uint32_t y = y0; y < y0 + size; ++y)
        for (uint32_t x = x0; x < x0 + size; ++x)
            for (int c = 0; c < 3; ++c) sum[size_t(c)] += image.at(x, y)[c];
    for (auto& v : sum) v /= double(size) * size;
    return sum;
}

// The X pointer is drawn into the picture where it is, as the control file
// asks, also when the engine was started without "--show-cursor"; never for a
// receiver that draws its own pointer.
TEST_F(Session, ThePointerArrivesInTheDecodedFrameAsTheControlFileSays) {
    const auto control = dir_.path() / "control.json";
    atomic_replace_file(control, "{\"showCursor\":true}");
    START_ENGINE({"--control-file", path_to_utf8(control)});
    ChildProcess pattern;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(pattern.start(sibling_binary("zel-test-pattern"), {}, options));
    ASSERT_TRUE(eventually([&] { return !pattern.standardOutput().empty(); }, 10000))
        << pattern.standardError();
    // Green, over the red quarter of the pattern.
    const SolidPointer pointer(100, 80, 0, 65535, 0);
    ASSERT_TRUE(pointer.ok());

    struct Case {
        const char* what;
        const char* control;
        std::vector<std::string> receiverFlags;
        bool drawn;
    };
    const Case cases[] = {
        {"switched on by the control file", "{\"showCursor\":true}", {}, true},
        {"switched off by the control file", "{\"showCursor\":false}", {}, false},
        {"a receiver that draws its own", "{\"showCursor\":true}", {"--draws-pointer"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        atomic_replace_file(control, c.control);
        const auto png = dir_.path() / "frame.png";
        std::vector<std::string> args = {"--duration", "1",     "--save-frame",
                                         "20",         "--png", png.string()};
        args.insert(args.end(), c.receiverFlags.begin(), c.receiverFlags.end());
        const auto r = run_receiver(args);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.summary;
        const auto image = read_receiver_png(png);
        ASSERT_TRUE(image) << r.summary;
        // Inside the pointer, and beside it where the pattern shows.
        const auto inside = block_average(*image, 104, 84, 24);
        const auto beside = block_average(*image, 150, 84, 24);
        const std::array<double, 3> green{0, 255, 0}, red{255, 0, 0};
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(inside[size_t(ch)], (c.drawn ? green : red)[size_t(ch)], 16) << ch;
            EXPECT_NEAR(beside[size_t(ch)], red[size_t(ch)], 16) << ch;
        }
    }
}

TEST_F(Session, ScreenSizeChangeEndsTheSessionAsReconnecting) {
    ASSERT_EQ(missing_program("xrandr", "x11-xserver-utils"), "");
    START_ENGINE({});
    ChildProcess receiver;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(receiver.start(receiver_binary(), {"--idle-timeout-ms", "20000"}, options));
    ASSERT_TRUE(watcher_->waitFor("streaming", "Streaming desktop aktif", 10000))
        << read_status(status_);
    // Xvfb shrinks its screen on request (xrandr complains about the output,
    // but the screen changes).
    ASSERT_TRUE(run_and_capture(find_program("xrandr"), {"--fb", "320x240"}, 10000).started);
    EXPECT_TRUE(watcher_->waitFor(
        "reconnecting", "Sumber berubah atau belum tersedia; mencoba menyambung ulang", 5000))
        << read_status(status_);
    EXPECT_EQ(receiver.wait(10000), 0) << receiver.standardOutput();
    EXPECT_EQ(json_field(receiver.standardOutput(), "endReason"), "engine-closed");
    // Xvfb drops its only output from a screen too small for it, so the
    // capture sees the display detached rather than resized: either way the
    // same reconnecting state.
    EXPECT_NE(engine_.child().standardError().find("Engine error 0: "), std::string::npos)
        << engine_.child().standardError();
    EXPECT_TRUE(engine_.child().running());
}

// PC sound end to end: a tone played into a private PulseAudio sink reaches
// the receiver's WAV file at its pitch, in its channel, at 100 packets/s.
TEST_F(Session, ToneOnTheSinkArrivesInTheReceiversWav) {
    PrivatePulseAudio pulse;
    ASSERT_EQ(pulse.start(dir_.path()), "");
    START_ENGINE({"--audio-device", "zel_a"});
    const auto tone = dir_.path() / "tone.wav";
    write_tone_wav(tone, 1000, 12.0);
    ASSERT_TRUE(pulse.play(tone, "zel_a"));
    const auto wav = dir_.path() / "received.wav";
    const auto r = run_receiver({"--duration", "5", "--wav", wav.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.summary;
    EXPECT_EQ(json_number(r.summary, "audioGaps"), 0);
    EXPECT_EQ(json_number(r.summary, "audioDatagramsLost"), 0);
    EXPECT_NEAR(json_number(r.summary, "audioPackets") / json_number(r.summary, "durationSeconds"),
                100, 8);
    const auto streaming = watcher_->find("streaming", "Streaming desktop aktif");
    ASSERT_TRUE(streaming);
    EXPECT_EQ(json_field(streaming->json, "audioDevice"), "ZelSinkA");
    EXPECT_EQ(json_field(streaming->json, "audioError"), "");
    EXPECT_NEAR(json_number(streaming->json, "hostAudioPacketsPerSecond"), 100, 5)
        << streaming->json;

    const auto audio = read_wav16(wav);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->channels, 2);
    ASSERT_EQ(audio->sampleRate, 48000u);
    const auto& pcm = audio->samples;
    size_t first = 0;
    while (first < pcm.size() / 2 && std::fabs(pcm[first * 2]) < 0.1f) ++first;
    // One second once the tone is steady (the null sink may hold it back
    // for up to two seconds at first).
    const size_t start = first + 4800, length = 48000;
    ASSERT_LE(start + length, pcm.size() / 2) << "the tone did not arrive in time: " << first;
    EXPECT_NEAR(tone_frequency(pcm, 2, 0, start, length, 48000), 1000.0, 5.0);
    std::vector<float> window(pcm.begin() + std::ptrdiff_t(start * 2),
                              pcm.begin() + std::ptrdiff_t((start + length) * 2));
    const double left = channel_rms(window, 2, 0), right = channel_rms(window, 2, 1);
    EXPECT_NEAR(left, 16000 / 32768.0 / std::sqrt(2.0), 0.05);
    EXPECT_LT(right, left / 30) << "the tone stays on the left";
}

}  // namespace
}  // namespace zel
