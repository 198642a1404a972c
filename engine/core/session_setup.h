#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine_settings.h"
#include "engine/core/session_environment.h"
#include "engine/protocol/receiver_connection.h"

namespace zel {

// What the handshake told about the receiver, as the session uses it.
struct ReceiverFacts {
    bool versionAtLeast2 = false;
    bool wantsAudio = false;   // version 2 and asked for audio
    bool hevcCapable = false;  // version 2 and can decode HEVC
    bool requiresHevc = false;
    bool drawsPointer = false;  // version 2 and draws its own pointer
    // The receiver's channel capability, reduced to the requested count when
    // that is smaller.
    uint8_t sessionChannels = 2;
};
ReceiverFacts receiver_facts(const ReceiverConnection& connection, uint8_t requestedChannels);

// The stream's audio layout for the session's channel count: 2, 6 or 8.
uint8_t audio_layout(uint8_t sessionChannels);

struct CodecChoice {
    bool preferHevc = false;
    bool requireHevc = false;
};
// The encoder's codec flags for the "--video-codec" request; throws category 4
// for a request the receiver cannot play.
CodecChoice negotiate_codec(const std::string& codec, const ReceiverFacts& receiver, uint32_t width,
                            uint32_t height);

// The NV12 converter goes in front of the encoder only on NVIDIA adapters
// with visual profile C.
bool wants_color_converter(uint32_t vendorId, uint8_t visualProfile);

// The window to capture: the application's (retried while it is not there,
// each miss reported as "reconnecting"), the process's, or the given handle;
// 0 for the desktop. Throws category 0 when an application or process was
// named and has no window.
uint64_t find_target_window(const EngineSettings& settings, SessionEnvironment& environment);

// The session's video chain: source -> (scaler) -> (converter) -> encoder.
struct VideoChain {
    DisplaySelection display;
    std::unique_ptr<VideoCaptureSource> source;
    std::unique_ptr<VideoScaler> scaler;
    std::unique_ptr<ColorConverter> converter;
    std::unique_ptr<VideoEncoder> encoder;
    VideoTexture* encoderInput = nullptr;  // what every encode call carries
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;

    // Runs the scaler and the converter on a picture the source just renewed.
    void processNewPicture();
};

// Finds the target and opens the source (falling back to the primary display
// when the named one is not attached), then adds the scaler, the converter and
// the encoder the receiver can play.
VideoChain build_video_chain(const EngineSettings& settings, const ReceiverFacts& receiver,
                             bool drawPointer, SessionEnvironment& environment);

// Polls the source until it delivers its first picture and processes it.
// Throws category 0 when none arrives within 10 seconds.
void wait_for_first_picture(VideoChain& video, const SteadyClock& clock);

}  // namespace zel
