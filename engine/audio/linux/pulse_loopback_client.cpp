// Loopback capture on Linux: the chosen (or default) PulseAudio sink is
// recorded through its monitor source. Works with PipeWire's Pulse server.
#include <algorithm>
#include <memory>
#include <utility>

#include "base/engine_error.h"
#include "base/text.h"
#include "engine/audio/audio_loopback_capture.h"
#include "engine/audio/linux/pulse_connection.h"
#include "engine/audio/loopback_client.h"

namespace zel {

namespace {

// Deadline for a new record stream to reach READY in start().
constexpr int kStreamTimeoutMs = 5000;

// Pairs a Pulse channel position with its speaker-mask bit. record_format walks kSpeakers from the
// first entry, so the table's order sets the channel order of the recording map.
struct SpeakerPosition {
    pa_channel_position_t position;
    uint32_t bit;
};
constexpr SpeakerPosition kSpeakers[] = {
    {PA_CHANNEL_POSITION_FRONT_LEFT, kSpeakerFrontLeft},
    {PA_CHANNEL_POSITION_FRONT_RIGHT, kSpeakerFrontRight},
    {PA_CHANNEL_POSITION_FRONT_CENTER, kSpeakerFrontCenter},
    {PA_CHANNEL_POSITION_LFE, kSpeakerLfe},
    {PA_CHANNEL_POSITION_REAR_LEFT, kSpeakerBackLeft},
    {PA_CHANNEL_POSITION_REAR_RIGHT, kSpeakerBackRight},
    {PA_CHANNEL_POSITION_SIDE_LEFT, kSpeakerSideLeft},
    {PA_CHANNEL_POSITION_SIDE_RIGHT, kSpeakerSideRight},
};

// The recording format: the sink's own rate and sample type when the
// converter reads it (else float), and its known speakers in mask order, so
// the frames look like a Windows mix format with a channel mask. Pulse
// remaps the monitor's channels into that order.
struct RecordFormat {
    pa_sample_spec sampleFormat{};
    pa_channel_map map{};
    DeviceFormat device;
};

// Example: a stereo S16LE sink at 48000 Hz gives a 48000 Hz S16LE spec and a
// front-left/front-right map. That means two channels, blockAlign 2 * 16 / 8 = 4, and mask
// FrontLeft|FrontRight. Any sample type outside the three integer cases, such as 8-bit or
// big-endian, is recorded as 32-bit float.
RecordFormat record_format(const PulseSink& sink) {
    RecordFormat r;
    r.sampleFormat.rate = sink.sampleSpec.rate;
    switch (sink.sampleSpec.format) {
        case PA_SAMPLE_S16LE:
            r.sampleFormat.format = PA_SAMPLE_S16LE;
            r.device.encoding = SampleEncoding::Integer;
            r.device.bitsPerSample = 16;
            break;
        case PA_SAMPLE_S24LE:
            r.sampleFormat.format = PA_SAMPLE_S24LE;
            r.device.encoding = SampleEncoding::Integer;
            r.device.bitsPerSample = 24;
            break;
        case PA_SAMPLE_S32LE:
            r.sampleFormat.format = PA_SAMPLE_S32LE;
            r.device.encoding = SampleEncoding::Integer;
            r.device.bitsPerSample = 32;
            break;
        default:
            r.sampleFormat.format = PA_SAMPLE_FLOAT32LE;
            r.device.encoding = SampleEncoding::Float;
            r.device.bitsPerSample = 32;
            break;
    }

    // Builds the mask from the sink's own positions. Positions missing from kSpeakers are dropped,
    // a mono position counts as front centre, and repeated positions collapse into one bit.
    uint32_t mask = 0;
    for (unsigned c = 0; c < sink.channelMap.channels; ++c) {
        const pa_channel_position_t p = sink.channelMap.map[c];
        if (p == PA_CHANNEL_POSITION_MONO) mask |= kSpeakerFrontCenter;
        for (const auto& s : kSpeakers) {
            if (s.position == p) mask |= s.bit;
        }
    }
    // Mono is chosen by the channel count in the sample spec, not by the map.
    if (sink.sampleSpec.channels == 1) {
        pa_channel_map_init_mono(&r.map);
        mask = 0;  // mono: front centre by count
    } else {
        // A sink whose positions are all unknown is recorded as plain stereo.
        if (mask == 0) mask = kSpeakerFrontLeft | kSpeakerFrontRight;
        pa_channel_map_init(&r.map);
        for (const auto& s : kSpeakers) {
            // Each set bit adds one channel, so the channel count equals the number of distinct
            // known speakers, at most eight.
            if (mask & s.bit) r.map.map[r.map.channels++] = s.position;
        }
    }
    r.sampleFormat.channels = r.map.channels;
    r.device.sampleRate = r.sampleFormat.rate;
    r.device.channels = r.map.channels;
    // Example: six channels of 24-bit samples give 6 * 3 = 18 bytes per frame. nextPacketFrames
    // divides each peeked byte count by this value.
    r.device.blockAlign = static_cast<uint16_t>(r.map.channels * (r.device.bitsPerSample / 8));
    r.device.channelMask = mask;
    return r;
}

// Capture client that owns its own connection and one record stream. open() picks the sink and
// fixes the format, and start() creates and connects the stream. The packet calls then alternate,
// and nextPacketFrames also pumps the connection's loop. At most one peeked fragment is held at a
// time, and peeked_ tracks it.
class PulseLoopbackClient : public LoopbackCaptureClient {
  public:
    // Drops a fragment that was peeked but not released before disconnecting, as stop() does.
    ~PulseLoopbackClient() override {
        if (stream_ != nullptr) {
            if (peeked_) pa_stream_drop(stream_);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

    // No per-thread setup is done; the Pulse main loop is created in open() on whichever thread
    // calls it.
    bool enterThread() override { return true; }

    void open(const std::u16string& deviceId) override {
        connection_ = std::make_unique<PulseConnection>("ZEL Stream loopback");
        // An empty id means the client follows the default output. This also picks the error text
        // raised later when the stream stops being READY.
        followsDefault_ = deviceId.empty();
        std::string name;
        if (followsDefault_) {
            name = connection_->defaultSinkName("Get default audio output");
            // An empty default name and a name that no longer resolves are both reported as no
            // default output.
            if (name.empty() || !connection_->sink(name, sink_, "Get default audio output")) {
                throw EngineError(ErrorCategory::SourceChanged,
                                  "Get default audio output failed: no default output");
            }
        } else if (!connection_->sink(utf16_to_utf8(deviceId), sink_, "Open audio output")) {
            throw EngineError(ErrorCategory::SourceChanged,
                              "Selected audio output is unavailable; waiting to reconnect");
        }
        // The format is fixed here. Both mixFormat() and start() read it, so the stream records
        // exactly what mixFormat() reported.
        format_ = record_format(sink_);
    }

    std::u16string openedId() const override { return utf8_to_utf16(sink_.name); }
    std::string friendlyName() const override { return sink_.description; }
    DeviceFormat mixFormat() override { return format_.device; }

    void start() override {
        stream_ = pa_stream_new(connection_->context(), "ZEL Stream loopback",
                                &format_.sampleFormat, &format_.map);
        if (stream_ == nullptr)
            throw EngineError(ErrorCategory::SourceChanged,
                              connection_->failure("Create PulseAudio stream"));
        // Each -1 leaves the value to the server. Only fragsize is set, to 10 ms of audio: 48000
        // Hz stereo float is 480 frames * 8 bytes = 3840 bytes.
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &format_.sampleFormat));
        // Pinned to the sink's monitor: a vanished sink ends the stream
        // rather than moving it to some other source.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        const bool ok =
            pa_stream_connect_record(stream_, sink_.monitorSource.c_str(), &attr, flags) >= 0 &&
            connection_->runUntil(
                [&] {
                    // Waits while the stream is being created. A failed or terminated stream ends
                    // the wait early and fails the READY check.
                    const pa_stream_state_t s = pa_stream_get_state(stream_);
                    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
                },
                kStreamTimeoutMs) &&
            pa_stream_get_state(stream_) == PA_STREAM_READY;
        if (!ok)
            throw EngineError(ErrorCategory::SourceChanged,
                              connection_->failure("Start PulseAudio loopback"));
    }

    // Holds at most one peeked fragment until releasePacket, so a repeat call while one is held
    // returns the same frame count without pumping the loop. Each fresh call first dispatches
    // pending events, which is where a stream that left READY is noticed. That case is reported
    // with the text for the default or the selected output.
    uint32_t nextPacketFrames(bool afterPacket) override {
        if (!peeked_) {
            if (!connection_->dispatch()) {
                throw EngineError(ErrorCategory::SourceChanged,
                                  connection_->failure(afterPacket ? "Read next audio packet size"
                                                                   : "Read audio packet size"));
            }
            if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
                throw EngineError(
                    ErrorCategory::SourceChanged,
                    followsDefault_ ? "Default audio output changed; reopening loopback"
                                    : "Selected audio output is unavailable; waiting to reconnect");
            }
            // Nothing has arrived yet; returning 0 lets the caller wait and ask again.
            if (pa_stream_readable_size(stream_) == 0) return 0;
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) {
                throw EngineError(ErrorCategory::SourceChanged,
                                  connection_->failure("Acquire audio packet"));
            }
            // An empty peek is not dropped, so peeked_ stays false.
            if (bytes == 0) return 0;
            peeked_ = true;
            packet_.data = static_cast<const uint8_t*>(data);
            packet_.frames = static_cast<uint32_t>(bytes / format_.device.blockAlign);
            // For a hole, data is null but bytes still gives its length, so the frame count is
            // real and only the content is missing.
            packet_.silent = data == nullptr;  // a hole in the recording
            // A fragment shorter than one frame is dropped at once and reported as no frames.
            if (packet_.frames == 0) {
                releasePacket(0);
                return 0;
            }
        }
        return packet_.frames;
    }

    LoopbackPacket acquirePacket() override { return packet_; }

    // The frame count is ignored because the whole peeked fragment is dropped. A call with nothing
    // peeked does nothing.
    void releasePacket(uint32_t) override {
        if (!peeked_) return;
        peeked_ = false;
        if (pa_stream_drop(stream_) < 0)
            throw EngineError(ErrorCategory::SourceChanged,
                              connection_->failure("Release audio packet"));
    }

    // Queries the server on each call; any query failure reads as no default instead of throwing.
    bool defaultOutputId(std::u16string& id) override {
        try {
            const std::string name = connection_->defaultSinkName("Get default audio output");
            if (name.empty()) return false;
            id = utf8_to_utf16(name);
            return true;
        } catch (const EngineError&) {
            return false;
        }
    }

    // Returns at once when no stream exists, so it may be called before start() or twice. The
    // connection stays open, so a later start() creates a new stream on it.
    void stop() override {
        if (stream_ == nullptr) return;
        if (peeked_) releasePacket(0);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

  private:
    std::unique_ptr<PulseConnection> connection_;
    bool followsDefault_ = true;
    PulseSink sink_;
    RecordFormat format_;
    pa_stream* stream_ = nullptr;
    bool peeked_ = false;
    LoopbackPacket packet_;
};

}  // namespace

std::unique_ptr<LoopbackCaptureClient> create_loopback_capture_client() {
    return std::make_unique<PulseLoopbackClient>();
}

// Uses a short-lived connection of its own. An entry is marked default only when the server named
// a default and the names match, so an empty default marks nothing.
std::vector<AudioDeviceInfo> listAudioOutputs() {
    PulseConnection connection("ZEL Stream audio devices");
    const std::string defaultName = connection.defaultSinkName("Get default audio output");
    std::vector<AudioDeviceInfo> outputs;
    for (const PulseSink& sink : connection.sinks("Enumerate audio outputs")) {
        outputs.push_back({utf8_to_utf16(sink.name), utf8_to_utf16(sink.description),
                           !defaultName.empty() && sink.name == defaultName});
    }
    return outputs;
}

}  // namespace zel
