/*
 * Encodes fixed blocks of interleaved float audio to Opus at a constant bitrate. Two channels use
 * a plain Opus encoder. Any other count goes through the surround multistream encoder with mapping
 * family 1, which fills streams_, coupledStreams_ and mapping_ so a receiver can build a matching
 * decoder. Construction either leaves one encoder set or throws, and encodeBlock picks its path by
 * which one is set.
 */
#include "engine/audio/opus_audio_encoder.h"

#include <opus.h>
#include <opus_multistream.h>

#include <string>

#include "base/engine_error.h"
#include "engine/audio/encoded_audio_frame.h"

namespace zel {

namespace {

// Output buffer ceiling per packet. The tests' stereo packets of 480 frames at 160 kbit/s come to
// about 200 bytes.
constexpr int kMaxPacketBytes = 1100;

// Six channels get 384 kbit/s; every count other than two or six gets 512 kbit/s.
int bitrate_for(int channels) {
    if (channels == 2) return 160000;
    if (channels == 6) return 384000;
    return 512000;
}

}  // namespace

OpusAudioEncoder::OpusAudioEncoder(int channels) : channels_(channels) {
    int error = OPUS_OK;
    if (channels == 2) {
        stereoEncoder_ =
            opus_encoder_create(kAudioSampleRate, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    } else {
        // The surround create call writes one mapping entry per channel into this buffer, so it is
        // sized first.
        mapping_.assign(static_cast<size_t>(channels > 0 ? channels : 0), 0);
        surroundEncoder_ = opus_multistream_surround_encoder_create(
            kAudioSampleRate, channels, 1, &streams_, &coupledStreams_, mapping_.data(),
            OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    }
    // A null encoder and a non-OK error code are both treated as failure, and both pointers are
    // cleared before the throw.
    if ((stereoEncoder_ == nullptr && surroundEncoder_ == nullptr) || error != OPUS_OK) {
        opus_encoder_destroy(stereoEncoder_);
        opus_multistream_encoder_destroy(surroundEncoder_);
        stereoEncoder_ = nullptr;
        surroundEncoder_ = nullptr;
        throw EngineError(ErrorCategory::EncoderFailed, "Unable to create Opus encoder");
    }

    const int bitrate = bitrate_for(channels);
    // Constant bitrate with VBR off and complexity 5. Only the stereo encoder is also told the
    // signal is music.
    bool configured;
    if (stereoEncoder_ != nullptr) {
        configured =
            opus_encoder_ctl(stereoEncoder_, OPUS_SET_BITRATE(bitrate)) == OPUS_OK &&
            opus_encoder_ctl(stereoEncoder_, OPUS_SET_COMPLEXITY(5)) == OPUS_OK &&
            opus_encoder_ctl(stereoEncoder_, OPUS_SET_VBR(0)) == OPUS_OK &&
            opus_encoder_ctl(stereoEncoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)) == OPUS_OK;
    } else {
        configured =
            opus_multistream_encoder_ctl(surroundEncoder_, OPUS_SET_BITRATE(bitrate)) == OPUS_OK &&
            opus_multistream_encoder_ctl(surroundEncoder_, OPUS_SET_COMPLEXITY(5)) == OPUS_OK &&
            opus_multistream_encoder_ctl(surroundEncoder_, OPUS_SET_VBR(0)) == OPUS_OK;
    }
    if (!configured) {
        opus_encoder_destroy(stereoEncoder_);
        opus_multistream_encoder_destroy(surroundEncoder_);
        stereoEncoder_ = nullptr;
        surroundEncoder_ = nullptr;
        throw EngineError(ErrorCategory::EncoderFailed, "Unable to configure Opus encoder");
    }
}

OpusAudioEncoder::~OpusAudioEncoder() {
    opus_encoder_destroy(stereoEncoder_);
    opus_multistream_encoder_destroy(surroundEncoder_);
}

// Returns a fresh packet trimmed to the encoded length. A negative library code is thrown with its
// number in the text.
std::vector<uint8_t> OpusAudioEncoder::encodeBlock(const float* interleaved) {
    std::vector<uint8_t> packet(kMaxPacketBytes, 0);
    const int n =
        stereoEncoder_ != nullptr
            ? opus_encode_float(stereoEncoder_, interleaved, kAudioBlockFrames, packet.data(),
                                kMaxPacketBytes)
            : opus_multistream_encode_float(surroundEncoder_, interleaved, kAudioBlockFrames,
                                            packet.data(), kMaxPacketBytes);
    if (n < 0)
        throw EngineError(ErrorCategory::EncoderFailed,
                          "Opus encoding failed: " + std::to_string(n));
    packet.resize(static_cast<size_t>(n));
    return packet;
}

}  // namespace zel
