// The PulseAudio client against a real, private PulseAudio server with two
// null sinks: a tone played into a sink comes back through its monitor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "engine/audio/audio_loopback_capture.h"
#include "tests/support/engine_process.h"
#include "tests/support/opus_decode.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

// A test with a private PulseAudio server of its own (see PrivatePulseAudio).
class PulseAudioServer : public ::testing::Test {
  protected:
    // Each test gets its own server in a fresh temporary directory. An empty string means the
    // server started; any other text is the failure the assertion shows.
    void SetUp() override { ASSERT_EQ(pulse_.start(dir_.path()), ""); }

    bool pactl(const std::vector<std::string>& args) { return pulse_.pactl(args); }
    void play(const std::filesystem::path& wav, const std::string& sink) {
        ASSERT_TRUE(pulse_.play(wav, sink));
    }

    TempDir dir_;
    PrivatePulseAudio pulse_;
};

// Records encoded frames and their arrival times under a mutex, because the sink callback runs on
// the capture's thread while the test polls count().
struct Packets {
    std::mutex lock;
    std::vector<EncodedAudioFrame> frames;
    std::vector<std::chrono::steady_clock::time_point> at;
    AudioFrameSink sink() {
        return [this](const EncodedAudioFrame& f) {
            std::lock_guard<std::mutex> l(lock);
            frames.push_back(f);
            at.push_back(std::chrono::steady_clock::now());
            // Returning true accepts every frame.
            return true;
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> l(lock);
        return frames.size();
    }
};

TEST_F(PulseAudioServer, ToneThroughTheMonitorKeepsPitchChannelAndPace) {
    const auto wav = dir_.path() / "tone.wav";
    write_tone_wav(wav, 1000, 6.0);
    Packets packets;
    AudioLoopbackCapture capture(packets.sink(), u"zel_a", 1.0f, false, 2);
    capture.start();
    ASSERT_TRUE(
        eventually([&] { return capture.isActive() || !capture.lastError().empty(); }, 10000));
    ASSERT_TRUE(capture.isActive()) << capture.lastError();
    EXPECT_EQ(capture.deviceName(), "ZelSinkA");
    play(wav, "zel_a");
    // The null sink buffers up to 2 s before its monitor hears the tone.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    capture.stop();
    EXPECT_EQ(capture.lastError(), "");

    const auto& frames = packets.frames;
    // 4.5 s of capture at 100 packets a second gives about 450 packets; 250 leaves room for
    // startup.
    ASSERT_GT(frames.size(), 250u);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].sequence, i) << "sequence gap";
        // Packets are 10 ms apart in timestamp, so packet 3 must sit exactly 30 000 µs after
        // packet 0, whatever the arrival jitter.
        ASSERT_EQ(frames[i].timestampUs - frames[0].timestampUs, static_cast<int64_t>(i * 10'000));
    }
    const double seconds =
        std::chrono::duration<double>(packets.at.back() - packets.at.front()).count();
    // Pace by arrival time: n packets span n - 1 intervals, which should come to 100 per second
    // within ±5.
    EXPECT_NEAR((frames.size() - 1) / seconds, 100.0, 5.0);

    OpusTestDecoder decoder(2);
    std::vector<float> pcm;
    for (const auto& f : frames) decoder.decode(f.data, pcm);
    // Skips leading silence on the left channel until a sample reaches 0.1 in magnitude.
    size_t first = 0;
    while (first < pcm.size() / 2 && std::fabs(pcm[first * 2]) < 0.1f) ++first;
    // 4800 frames is 100 ms at 48 kHz, skipped so the measurement starts on a steady tone.
    const size_t start = first + 4800, length = 48000;  // one second once the tone is steady
    ASSERT_LE(start + length, pcm.size() / 2) << "the tone did not arrive in time: " << first;
    EXPECT_NEAR(tone_frequency(pcm, 2, 0, start, length, 48000), 1000.0, 5.0) << "tone frequency";
    std::vector<float> window(pcm.begin() + std::ptrdiff_t(start * 2),
                              pcm.begin() + std::ptrdiff_t((start + length) * 2));
    const double left = channel_rms(window, 2, 0), right = channel_rms(window, 2, 1);
    // A tone of peak 16000 on a 16-bit scale is 16000 / 32768 ≈ 0.488, and its RMS is that divided
    // by √2 ≈ 0.345.
    EXPECT_NEAR(left, 16000 / 32768.0 / std::sqrt(2.0), 0.05);
    EXPECT_LT(right, left / 30) << "the tone stays on the left";
}

// Following the default output against a real change of the default sink:
// the run ends with its reason, and the next start() captures the new
// default from sequence 0. When to call start() again is the session's rule,
// not the capture's.
TEST_F(PulseAudioServer, DefaultSinkChangeEndsTheRunAndTheNextStartFollowsIt) {
    Packets packets;
    // An empty device id makes the capture follow the default output.
    AudioLoopbackCapture capture(packets.sink(), u"", 1.0f, false, 2);
    capture.start();
    ASSERT_TRUE(
        eventually([&] { return capture.isActive() || !capture.lastError().empty(); }, 10000));
    ASSERT_TRUE(capture.isActive()) << capture.lastError();
    EXPECT_EQ(capture.deviceName(), "ZelSinkA");
    ASSERT_TRUE(eventually([&] { return packets.count() >= 50; }, 5000));

    ASSERT_TRUE(pactl({"set-default-sink", "zel_b"}));
    ASSERT_TRUE(eventually([&] { return !capture.isActive(); }, 5000))
        << "the run went on after the default changed";
    EXPECT_EQ(capture.lastError(), "Default audio output changed; reopening loopback");

    // Counts the first run's packets; the next packet written must be sequence 0 of the new run.
    const size_t firstRun = packets.count();
    capture.start();
    ASSERT_TRUE(eventually([&] { return packets.count() > firstRun + 5; }, 5000))
        << "no packets after the restart; " << capture.lastError();
    {
        std::lock_guard<std::mutex> l(packets.lock);
        EXPECT_EQ(packets.frames[firstRun].sequence, 0u) << "a new run counts from 0";
    }
    EXPECT_EQ(capture.deviceName(), "ZelSinkB");
    EXPECT_EQ(capture.lastError(), "");
    capture.stop();
}

// A named sink that does not exist fails open with the reconnect text, and the capture never
// becomes active or delivers frames.
TEST_F(PulseAudioServer, MissingSinkWaitsToReconnect) {
    Packets packets;
    AudioLoopbackCapture capture(packets.sink(), u"zel_missing", 1.0f, false, 2);
    capture.start();
    ASSERT_TRUE(eventually([&] { return !capture.lastError().empty(); }, 10000));
    EXPECT_EQ(capture.lastError(), "Selected audio output is unavailable; waiting to reconnect");
    EXPECT_FALSE(capture.isActive());
    EXPECT_EQ(packets.count(), 0u);
}

TEST_F(PulseAudioServer, EngineListsTheSinks) {
    // Runs the engine's device listing with a 30 s limit. The expected JSON lists both sinks, with
    // zel_a as the default.
    const RunResult r = run_and_capture(engine_binary(), {"--list-audio-devices"}, 30000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "[{\"id\":\"zel_a\",\"name\":\"ZelSinkA\",\"default\":true},"
              "{\"id\":\"zel_b\",\"name\":\"ZelSinkB\",\"default\":false}]\n");
}

}  // namespace
}  // namespace zel
