/*
 * Captures what the PC plays, in loopback, on a worker thread and hands it through a
 * LoopbackPipeline to the session's sink. start launches run on a new worker. run makes a client
 * from the environment, enters its thread state, calls capture, and turns any exception text into
 * lastError before marking the run finished and inactive. capture opens the chosen or default
 * output, refuses non-PCM mixes, then loops while running_ is set: it drains packets with the
 * current volume or mute gain and pumps the pipeline. stateLock_ guards lastError_ and
 * deviceName_; the flags are atomics shared with the worker.
 */
#include "engine/audio/audio_loopback_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "base/clock.h"
#include "base/engine_error.h"
#include "base/text.h"

namespace zel {

namespace {

// Durations are kept in steady-clock nanoseconds, so one millisecond is 1,000,000.
constexpr uint64_t kMillisecondNs = 1'000'000;
// While following the default output, capture checks every 500,000,000 ns (half a second) whether
// the default has moved.
constexpr uint64_t kDefaultCheckNs = 500 * kMillisecondNs;

class SystemAudioTiming : public AudioTiming {
  public:
    uint64_t nowNs() const override { return steady_now_ns(); }
    // A target already in the past returns at once; without the check, the unsigned ns - now would
    // wrap to a huge sleep.
    void sleepUntil(uint64_t ns) const override {
        const uint64_t now = steady_now_ns();
        if (ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(ns - now));
    }
};

float clamp_volume(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// One shared instance for the whole process, built on first call; a function-local static is
// initialised once even across threads.
const AudioTiming& system_audio_timing() {
    static const SystemAudioTiming timing;
    return timing;
}

AudioLoopbackCapture::AudioLoopbackCapture(AudioFrameSink sink, std::u16string deviceId,
                                           float volume, bool muted, uint8_t channels,
                                           LoopbackEnvironment environment)
    : sink_(std::move(sink)),
      deviceId_(std::move(deviceId)),
      followDefault_(deviceId_.empty() || deviceId_ == u"default"),
      volume_(std::isnan(volume) ? 1.0f : clamp_volume(volume)),
      muted_(muted),
      channels_(channels),
      environment_(std::move(environment)) {}

AudioLoopbackCapture::~AudioLoopbackCapture() {
    // Joins the worker, so run never outlives the members it reads.
    stop();
}

void AudioLoopbackCapture::start() {
    if (worker_.joinable()) {
        // A run that is still opening or capturing goes on; one that has
        // ended (it said why) is joined and replaced at once.
        if (!finished_.load()) return;
        worker_.join();
    }
    // finished_ is cleared before the thread exists, so a start() straight after sees the new run
    // as still going; running_ is set first, or the capture loop could exit before its first pass.
    finished_.store(false);
    running_.store(true);
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        // Cleared so the reason from an earlier run is not reported against this one.
        lastError_.clear();
    }
    worker_ = std::thread([this] { run(); });
}

void AudioLoopbackCapture::stop() {
    running_.store(false);
    if (worker_.joinable()) worker_.join();
    // Also covers the case where no worker ran, so isActive is false after every stop.
    active_.store(false);
}

void AudioLoopbackCapture::setVolume(float volume) {
    if (!std::isnan(volume)) volume_.store(clamp_volume(volume), std::memory_order_relaxed);
}

void AudioLoopbackCapture::setMuted(bool muted) {
    muted_.store(muted, std::memory_order_relaxed);
}

std::string AudioLoopbackCapture::lastError() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return lastError_;
}

std::string AudioLoopbackCapture::deviceName() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return deviceName_;
}

void AudioLoopbackCapture::run() {
    // Why a run ended is in place before it stops counting as active, so
    // whoever sees it inactive also sees the reason.
    auto ended = [this](const std::string& error) {
        if (!error.empty()) {
            std::lock_guard<std::mutex> lock(stateLock_);
            lastError_ = error;
        }
        finished_.store(true);
        active_.store(false);
    };
    try {
        std::unique_ptr<LoopbackCaptureClient> client = environment_.createClient();
        // When the thread state cannot be entered, capture is never called and the run ends with
        // that message.
        if (!client->enterThread()) {
            ended("COM initialization for desktop audio failed");
        } else {
            std::string error;
            try {
                capture(*client);
            } catch (const std::exception& e) {
                error = e.what();
            }
            ended(error);
            // ended has already run, so finished_ is true while the client is still being torn
            // down; a later start joins the thread before replacing it.
            client.reset();  // leaves the thread state the client entered
        }
    } catch (const std::exception& e) {
        ended(e.what());
    }
}

void AudioLoopbackCapture::capture(LoopbackCaptureClient& client) {
    const AudioTiming& timing = *environment_.timing;
    // Following the default passes an empty id. The id actually opened is kept, so the periodic
    // check can compare the current default against it.
    client.open(followDefault_ ? std::u16string() : deviceId_);
    const std::u16string openedId = client.openedId();
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        deviceName_ = client.friendlyName();
    }
    const DeviceFormat format = client.mixFormat();
    print_line("Audio mix: " + std::to_string(format.sampleRate) + " Hz, " +
               std::to_string(format.channels) + " channels, " +
               std::to_string(format.bitsPerSample) + " bits");
    if (format.encoding == SampleEncoding::Other) {
        // Thrown here, the error reaches run's handler and its text becomes lastError.
        throw EngineError(ErrorCategory::Unsupported, "Windows mix format is not PCM");
    }
    client.start();
    // Set only after the client has started, so isActive stays false while the device opens.
    active_.store(true);

    LoopbackPipeline pipeline(format, channels_, timing.nowNs());
    uint64_t nextDefaultCheck = timing.nowNs() + kDefaultCheckNs;
    while (running_.load()) {
        if (followDefault_ && timing.nowNs() >= nextDefaultCheck) {
            std::u16string currentDefault;
            // A failed lookup counts as a change too. Either way, throwing ends the run with this
            // message, and the session starts a new run on the new default.
            if (!client.defaultOutputId(currentDefault) || currentDefault != openedId) {
                throw EngineError(ErrorCategory::SourceChanged,
                                  "Default audio output changed; reopening loopback");
            }
            nextDefaultCheck = timing.nowNs() + kDefaultCheckNs;
        }
        uint32_t frames = client.nextPacketFrames(false);
        // Nothing is waiting: the pipeline is still pumped with the current time, then the loop
        // sleeps about 1 ms before polling again.
        if (frames == 0) {
            pipeline.pump(timing.nowNs(), running_, sink_);
            timing.sleepUntil(timing.nowNs() + kMillisecondNs);
            continue;
        }
        while (frames != 0) {
            const LoopbackPacket packet = client.acquirePacket();
            // Checked on each packet, which is released before throwing so the client is not left
            // holding it. For example, 16-bit stereo needs a blockAlign of at least 2 × (16 / 8) =
            // 4.
            if (format.bitsPerSample < 8 || format.channels < 1 ||
                format.blockAlign < format.channels * (format.bitsPerSample / 8)) {
                client.releasePacket(packet.frames);
                throw EngineError(ErrorCategory::Unsupported,
                                  "Windows audio mix format has an invalid block alignment");
            }
            // Read once per packet: the session may change them at any time.
            const float gain = muted_.load(std::memory_order_relaxed)
                                   ? 0.0f
                                   : volume_.load(std::memory_order_relaxed);
            pipeline.addPacket(packet.data, packet.frames, packet.silent, gain);
            client.releasePacket(packet.frames);
            frames = client.nextPacketFrames(true);
        }
        // After the queue is drained, one pump. It is given running_, so it can see a stop
        // request.
        pipeline.pump(timing.nowNs(), running_, sink_);
    }
    client.stop();
}

// Builds a JSON array of {id, name, default} objects, with ids and names converted from UTF-16 to
// UTF-8 and escaped; an empty list gives "[]".
std::string audio_outputs_json(const std::vector<AudioDeviceInfo>& outputs) {
    std::string json = "[";
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"id\":\"" + json_escape(utf16_to_utf8(outputs[i].id)) + "\",\"name\":\"" +
                json_escape(utf16_to_utf8(outputs[i].name)) +
                "\",\"default\":" + (outputs[i].isDefault ? "true" : "false") + "}";
    }
    return json + "]";
}

}  // namespace zel
