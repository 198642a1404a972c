/*
 * Builds a session's video chain before the loop starts and derives the choices that depend on the
 * receiver. find_target_window resolves the window to capture, and open_capture picks a display
 * and opens a window or desktop source on it. build_video_chain then adds a scaler when the output
 * size differs, a colour converter for one vendor and profile pair, and the encoder. Each stage
 * reads the previous stage's output texture. receiver_facts, audio_layout and negotiate_codec turn
 * the connection's capabilities into session choices. wait_for_first_picture runs after the chain
 * is built and pushes one picture through it.
 */
#include "engine/core/session_setup.h"

#include "base/engine_error.h"
#include "engine/core/status_file.h"
#include "engine/video/encoder_selection.h"

namespace zel {

namespace {

constexpr uint64_t kSecondNs = 1'000'000'000ull;
// The first picture normally arrives within a frame or two; a source that
// stays silent this long is broken rather than slow.
constexpr uint64_t kFirstPictureLimitNs = 10 * kSecondNs;
// Only this profile, and only on kVendorNvidia adapters, adds the colour converter.
constexpr uint8_t kVisualProfileC = 3;

[[noreturn]] void no_capturable_window() {
    throw EngineError(ErrorCategory::SourceChanged,
                      "Selected application has no capturable window");
}

std::unique_ptr<VideoCaptureSource> open_source(SessionEnvironment& environment,
                                                const DisplaySelection& display, uint64_t window,
                                                bool drawPointer, const CaptureRegion& region) {
    // A non-zero window selects window capture, and the capture region is then not used.
    if (window != 0) return environment.createWindowCapture(display, window, drawPointer);
    return environment.createDesktopCapture(display, drawPointer, region);
}

// The display by its name, or the primary one. A named display that is not
// attached, when it is selected or when its capture opens, gives way to the
// primary display without the region; every other failure is the session's.
void open_capture(const EngineSettings& settings, SessionEnvironment& environment, uint64_t window,
                  bool drawPointer, VideoChain& video) {
    // Only DisplayNotFound, whether from selecting the display or from opening its source, leads
    // to the primary display. The fallback passes an empty region, so a region chosen for the
    // named display is not applied to a different one.
    if (!settings.captureOutput.empty()) {
        try {
            video.display = environment.selectDisplay(settings.captureOutput);
            video.source =
                open_source(environment, video.display, window, drawPointer, settings.region);
            return;
        } catch (const DisplayNotFound&) {
            writeStatus(settings.statusFile,
                        idle_status("reconnecting",
                                    "Monitor pilihan tidak tersedia; memakai monitor utama"));
        }
        video.display = environment.selectPrimaryDisplay();
        video.source = open_source(environment, video.display, window, drawPointer, {});
        return;
    }
    video.display = environment.selectPrimaryDisplay();
    video.source = open_source(environment, video.display, window, drawPointer, settings.region);
}

}  // namespace

ReceiverFacts receiver_facts(const ReceiverConnection& connection, uint8_t requestedChannels) {
    ReceiverFacts r;
    r.versionAtLeast2 = connection.versionAtLeast2();
    // Audio, HEVC capability and receiver-drawn pointer count only for version 2 or later
    // receivers. requiresHevc is taken regardless of version.
    r.wantsAudio = r.versionAtLeast2 && connection.wantsAudio();
    r.hevcCapable = r.versionAtLeast2 && connection.hevcCapable();
    r.requiresHevc = connection.requiresHevc();
    r.drawsPointer = r.versionAtLeast2 && connection.drawsPointer();
    const uint8_t capability = connection.receiverChannels();
    // Examples: a request of 6 against a capability of 8 gives 6. A request of 8 against 2 gives
    // 2. A request of 0 takes the capability.
    r.sessionChannels =
        requestedChannels != 0 && requestedChannels < capability ? requestedChannels : capability;
    return r;
}

// Rounds down to a supported layout: 10 gives 8, 7 gives 6, and 5 gives 2.
uint8_t audio_layout(uint8_t sessionChannels) {
    if (sessionChannels >= 8) return 8;
    if (sessionChannels < 6) return 2;
    return 6;
}

CodecChoice negotiate_codec(const std::string& codec, const ReceiverFacts& receiver, uint32_t width,
                            uint32_t height) {
    // Only an explicit codec that conflicts with the receiver throws. Any other string falls
    // through to the rules below.
    if ((codec == "hevc" && !receiver.hevcCapable) || (codec == "h264" && receiver.requiresHevc)) {
        throw EngineError(ErrorCategory::Unsupported,
                          "Requested codec is not supported by receiver at this resolution/FPS");
    }
    CodecChoice c;
    // Example: for any codec other than "h264", with an HEVC-capable receiver, 2560x1440 prefers
    // HEVC. 1920x1080 prefers it only when "hevc" was asked for or the receiver requires it.
    // Without HEVC capability the preference stays false.
    c.preferHevc = codec != "h264" && receiver.hevcCapable &&
                   (codec == "hevc" || receiver.requiresHevc || width >= 2560 || height >= 1440);
    c.requireHevc = codec == "hevc" || receiver.requiresHevc;
    return c;
}

bool wants_color_converter(uint32_t vendorId, uint8_t visualProfile) {
    return vendorId == kVendorNvidia && visualProfile == kVisualProfileC;
}

uint64_t find_target_window(const EngineSettings& s, SessionEnvironment& environment) {
    if (!s.captureApplication.empty()) {
        // Five lookups with 7.5 s of sleep in total. An idle status is written after each miss,
        // and the last miss throws.
        constexpr uint32_t kWaitsMs[] = {0, 500, 1000, 2000, 4000};
        for (const uint32_t wait : kWaitsMs) {
            if (wait) environment.sleeper().sleepMs(wait);
            const uint64_t window =
                environment.findApplicationWindow(s.captureApplication, s.captureWindowTitle);
            if (window) return window;
            writeStatus(s.statusFile,
                        idle_status("reconnecting",
                                    "Sumber belum tersedia; mencoba menemukan aplikasi kembali"));
        }
        no_capturable_window();
    }
    // A process lookup gets a single try, with no retries.
    if (s.captureProcess != 0) {
        if (const uint64_t window = environment.findProcessWindow(s.captureProcess)) return window;
        no_capturable_window();
    }
    // With neither an application nor a process set, the configured handle is used as is; 0 leads
    // open_source to the desktop.
    return s.captureWindow;
}

void VideoChain::processNewPicture() {
    // The order follows the chain: the converter reads the scaler's output when both exist.
    if (scaler) scaler->scale();
    if (converter) converter->convert();
}

VideoChain build_video_chain(const EngineSettings& settings, const ReceiverFacts& receiver,
                             bool drawPointer, SessionEnvironment& environment) {
    VideoChain video;
    const uint64_t window = find_target_window(settings, environment);
    open_capture(settings, environment, window, drawPointer, video);
    VideoCaptureSource& source = *video.source;

    // A configured width or height of 0 keeps the source's size.
    video.outputWidth = settings.width ? settings.width : source.width();
    video.outputHeight = settings.height ? settings.height : source.height();
    video.encoderInput = source.texture();
    if (video.outputWidth != source.width() || video.outputHeight != source.height()) {
        video.scaler = environment.createScaler(
            source.device(), source.texture(), video.outputWidth, video.outputHeight, settings.fps);
        video.encoderInput = video.scaler->outputTexture();
    }
    // The converter reads whatever the encoder would otherwise read: the scaler's output if
    // present, else the source texture.
    if (wants_color_converter(video.display.info.vendorId, settings.visualProfile)) {
        video.converter =
            environment.createColorConverter(source.device(), video.encoderInput, video.outputWidth,
                                             video.outputHeight, settings.fps);
        video.encoderInput = video.converter->outputTexture();
    }

    const CodecChoice codec =
        negotiate_codec(settings.videoCodec, receiver, video.outputWidth, video.outputHeight);
    EncoderSettings encoderSettings;
    encoderSettings.width = video.outputWidth;
    encoderSettings.height = video.outputHeight;
    encoderSettings.fps = settings.fps;
    encoderSettings.bitrate = settings.bitrate;
    encoderSettings.visualProfile = settings.visualProfile;
    encoderSettings.preferHevc = codec.preferHevc;
    encoderSettings.requireHevc = codec.requireHevc;
    // The encoder backend is chosen from the vendor of the selected display's adapter.
    video.encoder = environment.createEncoder(source.device(), video.encoderInput, encoderSettings,
                                              video.display.info.vendorId);
    return video;
}

void wait_for_first_picture(VideoChain& video, const SteadyClock& clock) {
    const uint64_t deadline = clock.nowNs() + kFirstPictureLimitNs;
    // The deadline is checked only after an acquire that brings no new picture, so the last call
    // may finish a little after the 10 s limit.
    while (!video.source->acquireFrame(100).isNew) {
        if (clock.nowNs() >= deadline) {
            throw EngineError(ErrorCategory::SourceChanged,
                              "Capture source delivered no picture within 10 seconds");
        }
    }
    // Running the first picture through the chain fills encoderInput before the first turn encodes
    // it.
    video.processNewPicture();
}

}  // namespace zel
