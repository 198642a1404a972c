/*
 * Drives AudioLoopbackCapture through a fake loopback device and FakeAudioTiming, so runs of many
 * seconds finish quickly. Each packet the sink receives is recorded with the fake time it arrived.
 * Tests decode the Opus packets to check levels, read the fake device's flags to see how each run
 * opened, stopped and released it, and watch isActive() and lastError() to see how runs end and
 * restart. A last test checks the JSON line that lists audio outputs.
 */
#include "engine/audio/audio_loopback_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "base/engine_error.h"
#include "tests/support/engine_process.h"
#include "tests/support/fake_loopback_client.h"
#include "tests/support/opus_decode.h"

namespace zel {
namespace {

// What the sink saw, with the fake time of each packet.
struct Received {
    // Guards frames and atNs: the sink appends on the capture's worker thread while the test
    // thread reads them through count().
    std::mutex lock;
    std::vector<EncodedAudioFrame> frames;
    std::vector<uint64_t> atNs;
    // The sink returns false for packet number stopAfter, so a run ends after exactly that many
    // packets in total; SIZE_MAX never refuses.
    size_t stopAfter = SIZE_MAX;
    // The sink holds the worker after this many packets until `resume` is set.
    size_t holdAfter = SIZE_MAX;
    // held tells the test that the worker is parked in the sink, and resume releases it; both
    // cross threads without the lock, hence atomics.
    std::atomic<bool> held{false};
    std::atomic<bool> resume{false};

    AudioFrameSink sink(const FakeAudioTiming& timing) {
        // timing is captured by reference, so every test declares it and this Received before the
        // capture that owns the sink.
        return [this, &timing](const EncodedAudioFrame& f) {
            size_t n;
            {
                std::lock_guard<std::mutex> l(lock);
                frames.push_back(f);
                atNs.push_back(timing.nowNs());
                n = frames.size();
            }
            // Tested after the lock is released, so count() on the test thread still works while
            // the worker waits here.
            if (n == holdAfter) {
                held = true;
                while (!resume) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return n < stopAfter;
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> l(lock);
        return frames.size();
    }
};

std::shared_ptr<FakeLoopbackDevice> tone_device() {
    auto device = std::make_shared<FakeLoopbackDevice>();
    // A 440 Hz sine at 0.5 peak, computed from the frame index at 48 kHz and written as the same
    // 4-byte float into the first two channel slots of each frame.
    device->fill = [](uint64_t frame, uint8_t* bytes) {
        const float v =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * frame / 48000.0));
        std::memcpy(bytes, &v, 4);
        std::memcpy(bytes + 4, &v, 4);
    };
    return device;
}

// Both conditions are read under the device's lock, which also guards destroyed, so the wait ends
// only once the run is over and its device has been let go.
bool wait_inactive_and_ended(AudioLoopbackCapture& capture, FakeLoopbackDevice& device) {
    return eventually(
        [&] {
            std::lock_guard<std::mutex> l(device.lock);
            return !capture.isActive() && device.destroyed;
        },
        20000);
}

// Muted from the start: every packet must still arrive, with sequence 0, 1, 2... and timestamps
// exactly 10 000 us apart, and it must decode to silence.
TEST(AudioLoopbackCapture, MutedCaptureSendsSilenceAtTheNormalRate) {
    FakeAudioTiming timing;
    auto device = tone_device();
    Received received;
    received.stopAfter = 200;
    AudioLoopbackCapture capture(received.sink(timing), u"", 1.0f, true, 2,
                                 fake_loopback_environment(device, timing));
    capture.start();
    ASSERT_TRUE(wait_inactive_and_ended(capture, *device));
    EXPECT_EQ(capture.lastError(), "");
    EXPECT_EQ(capture.deviceName(), "Fake {speakers}");

    ASSERT_EQ(received.frames.size(), 200u);
    OpusTestDecoder decoder(2);
    std::vector<float> pcm;
    for (size_t i = 0; i < received.frames.size(); ++i) {
        EXPECT_EQ(received.frames[i].sequence, i);
        EXPECT_EQ(received.frames[i].timestampUs - received.frames[0].timestampUs,
                  static_cast<int64_t>(i * 10'000));
        decoder.decode(received.frames[i].data, pcm);
    }
    // 200 packets took two seconds of the device's time.
    EXPECT_NEAR(double(received.atNs.back() - received.atNs.front()) / 1e6, 1990.0, 2.0);
    for (float v : pcm) ASSERT_LT(std::fabs(v), 1e-6f);
}

TEST(AudioLoopbackCapture, VolumeAndMuteFollowTheSetters) {
    FakeAudioTiming timing;
    auto device = tone_device();
    Received received;
    received.stopAfter = 300;
    received.holdAfter = 50;
    AudioLoopbackCapture capture(received.sink(timing), u"default", 5.0f, true, 2,
                                 fake_loopback_environment(device, timing));
    capture.start();
    ASSERT_TRUE(eventually([&] { return received.held.load(); }, 20000));
    capture.setMuted(false);
    capture.setVolume(0.25f);
    capture.setVolume(std::nanf(""));
    received.resume = true;
    ASSERT_TRUE(wait_inactive_and_ended(capture, *device));
    OpusTestDecoder decoder(2);
    std::vector<float> pcm;
    for (const auto& f : received.frames) decoder.decode(f.data, pcm);
    // The last second carries the tone (0.5 peak) at a quarter of its level.
    const double rms = channel_rms(pcm, 2, 0, pcm.size() / 2 - 48000);
    EXPECT_NEAR(rms, 0.5 * 0.25 / std::sqrt(2.0), 0.01);
}

TEST(AudioLoopbackCapture, SinkRefusalEndsTheRunAndStartBeginsANewOne) {
    FakeAudioTiming timing;
    auto device = tone_device();
    Received received;
    // The sink refuses its third packet; the run then ends with no error, and its device is
    // stopped and destroyed.
    received.stopAfter = 3;
    AudioLoopbackCapture capture(received.sink(timing), u"{usb}", 1.0f, false, 2,
                                 fake_loopback_environment(device, timing));
    capture.start();
    ASSERT_TRUE(wait_inactive_and_ended(capture, *device));
    EXPECT_EQ(received.count(), 3u);
    EXPECT_TRUE(device->stopped);
    EXPECT_EQ(capture.lastError(), "");
    {
        // destroyed is reset so that the next wait sees the second run's teardown and not the
        // first one's.
        std::lock_guard<std::mutex> l(device->lock);
        device->destroyed = false;
    }
    // Changed while no run is active. The limit counts all packets, so the second run delivers two
    // packets and frames[3] is its first.
    received.stopAfter = 5;
    capture.start();
    ASSERT_TRUE(wait_inactive_and_ended(capture, *device));
    ASSERT_EQ(received.count(), 5u);
    EXPECT_EQ(received.frames[3].sequence, 0u) << "a new run counts from 0";
    // An explicit device id is opened as given on every run.
    EXPECT_EQ(device->openedIds, (std::vector<std::u16string>{u"{usb}", u"{usb}"}));
}

TEST(AudioLoopbackCapture, StopEndsARunningCapture) {
    FakeAudioTiming timing;
    auto device = tone_device();
    Received received;
    AudioLoopbackCapture capture(received.sink(timing), u"", 1.0f, false, 8,
                                 fake_loopback_environment(device, timing));
    capture.start();
    ASSERT_TRUE(eventually([&] { return capture.isActive() && received.count() > 10; }, 20000));
    capture.start();  // running already: nothing happens
    capture.stop();
    // Checked right after stop() with no waiting: stop() returns only once the run is inactive and
    // its device is destroyed.
    EXPECT_FALSE(capture.isActive());
    EXPECT_TRUE(device->destroyed);
    EXPECT_EQ(device->runs, 1);
    EXPECT_EQ(capture.lastError(), "");
}

// Each case makes one step of the fake device fail and expects the run to end with exactly that
// text in lastError() and then go inactive.
TEST(AudioLoopbackCapture, FailuresEndTheRunWithTheirText) {
    struct Case {
        const char* what;
        std::function<void(FakeLoopbackDevice&)> setup;
        std::string error;
    } cases[] = {
        {"COM", [](auto& d) { d.enterThreadFails = true; },
         "COM initialization for desktop audio failed"},
        {"8-bit PCM",
         [](auto& d) {
             d.format = {44100, 2, 8, 2, 0, SampleEncoding::Integer};
             // The tone fill writes 8 bytes per frame, more than a 2-byte 8-bit stereo frame
             // holds, so it is turned off.
             d.fill = nullptr;
         },
         "Unsupported Windows audio sample format"},
        {"not PCM", [](auto& d) { d.format.encoding = SampleEncoding::Other; },
         "Windows mix format is not PCM"},
        {"block alignment",
         [](auto& d) {
             d.format.blockAlign = 4;
             // The tone's 8 bytes would also overrun a 4-byte block.
             d.fill = nullptr;
         },
         "Windows audio mix format has an invalid block alignment"},
        {"open",
         [](auto& d) {
             d.failingStep = "open";
             // hresult_text gives the code as a signed 32-bit number, so 0x80070490 appears as
             // -2147023728.
             d.failureText = hresult_text("Get default audio output", 0x80070490);
         },
         "Get default audio output failed: HRESULT -2147023728"},
        {"mix format",
         [](auto& d) {
             d.failingStep = "mixFormat";
             d.failureText = hresult_text("Read audio mix format", 0x88890001);
         },
         "Read audio mix format failed: HRESULT -2004287487"},
        {"start",
         [](auto& d) {
             d.failingStep = "start";
             d.failureText = "Start WASAPI loopback failed: HRESULT -1";
         },
         "Start WASAPI loopback failed: HRESULT -1"},
        {"packet size",
         [](auto& d) {
             d.failingStep = "nextPacketFrames";
             d.failureText = "Read WASAPI packet size failed: HRESULT -5";
         },
         "Read WASAPI packet size failed: HRESULT -5"},
        {"acquire",
         [](auto& d) {
             d.failingStep = "acquire";
             d.failureText = "Acquire WASAPI packet failed: HRESULT -6";
         },
         "Acquire WASAPI packet failed: HRESULT -6"},
        {"release",
         [](auto& d) {
             d.failingStep = "release";
             d.failureText = "Release WASAPI packet failed: HRESULT -7";
         },
         "Release WASAPI packet failed: HRESULT -7"},
    };
    for (const auto& c : cases) {
        FakeAudioTiming timing;
        auto device = tone_device();
        c.setup(*device);
        Received received;
        AudioLoopbackCapture capture(received.sink(timing), u"", 1.0f, false, 2,
                                     fake_loopback_environment(device, timing));
        capture.start();
        ASSERT_TRUE(eventually([&] { return capture.lastError() != ""; }, 20000)) << c.what;
        EXPECT_EQ(capture.lastError(), c.error) << c.what;
        ASSERT_TRUE(eventually([&] { return !capture.isActive(); }, 20000)) << c.what;
    }
}

// Following the default output: a new default ends the run within 500 ms;
// the session's next start() opens the new default from sequence 0, even
// when it comes while the old run is still letting go of its device.
TEST(AudioLoopbackCapture, DefaultOutputChangeEndsTheRunAndARestartFollowsIt) {
    FakeAudioTiming timing;
    auto device = tone_device();
    // The old run takes 300 ms to let go of its device, so the restart below can come while that
    // release is still going on.
    device->releaseTime = std::chrono::milliseconds(300);
    Received received;
    AudioLoopbackCapture capture(received.sink(timing), u"", 1.0f, false, 2,
                                 fake_loopback_environment(device, timing));
    capture.start();
    ASSERT_TRUE(eventually([&] { return received.count() >= 100; }, 20000));
    const uint64_t changedAt = timing.nowNs();
    device->setDefault(u"{headphones}");
    ASSERT_TRUE(
        eventually([&] { return !capture.isActive() && capture.lastError() != ""; }, 20000));
    EXPECT_EQ(capture.lastError(), "Default audio output changed; reopening loopback");
    const size_t firstRun = received.count();
    // The first run's last packet reached the sink at most 500 ms, plus one 10 ms packet, after
    // the change.
    EXPECT_LE(received.atNs.back() - changedAt, 510'000'000u);

    capture.start();
    ASSERT_TRUE(eventually([&] { return received.count() > firstRun + 5; }, 20000));
    capture.stop();
    // frames[firstRun] is the second run's first packet. After that run, lastError() is empty and
    // deviceName() names the new default.
    EXPECT_EQ(received.frames[firstRun].sequence, 0u);
    EXPECT_EQ(capture.deviceName(), "Fake {headphones}");
    EXPECT_EQ(capture.lastError(), "");
}

TEST(AudioOutputsJson, EscapesAndMarksTheDefault) {
    // An empty list gives []. In the second entry the quote and backslash are escaped, the tab
    // becomes \t, the non-ASCII character passes through unescaped and the 0x01 control character
    // is absent from the output.
    EXPECT_EQ(audio_outputs_json({}), "[]");
    EXPECT_EQ(audio_outputs_json({{u"{0.0.0}.{a\"b}", u"Speakers\t(Realtek\u00ae)\\\x01", true},
                                  {u"x", u"Monitor", false}}),
              "[{\"id\":\"{0.0.0}.{a\\\"b}\",\"name\":\"Speakers\\t(Realtek\u00ae)\\\\\","
              "\"default\":true},"
              "{\"id\":\"x\",\"name\":\"Monitor\",\"default\":false}]");
}

}  // namespace
}  // namespace zel
