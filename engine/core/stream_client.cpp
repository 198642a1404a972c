/*
 * Runs one receiver session end to end: handshake, receiver facts, video chain, metadata, first
 * status, audio, and a wait for the first picture. It then runs the session loop until it ends,
 * then stops audio and flushes the encoder. Releasing input is tied to a guard made before
 * anything else, so pressed input is released whichever step throws. Metadata uses the built
 * chain's output size and codec. The session start time is taken only after the first picture, so
 * the 4K decoder check measures session age without the startup wait.
 */
#include "engine/core/stream_client.h"

#include <cstdio>
#include <string>

#include "base/engine_error.h"
#include "base/text.h"
#include "engine/core/console.h"
#include "engine/core/session_loop.h"
#include "engine/core/session_setup.h"
#include "engine/core/session_status.h"
#include "engine/core/status_file.h"
#include "engine/protocol/receiver_connection.h"

namespace zel {

namespace {

// Clock values are nanoseconds.
constexpr uint64_t kSecondNs = 1'000'000'000ull;

// Releases what the session's input pressed when the session ends, also when
// it ends by an exception.
class InputRelease {
  public:
    // Copying is deleted so that releaseAll runs once, from the single guard.
    explicit InputRelease(InputInjector& injector) : injector_(injector) {}
    ~InputRelease() { injector_.releaseAll(); }
    InputRelease(const InputRelease&) = delete;
    InputRelease& operator=(const InputRelease&) = delete;

  private:
    InputInjector& injector_;
};

// Lower-case hex with no prefix or padding; for example, 255 gives "ff". Sixteen bytes hold the
// eight digits of any uint32_t plus the terminator.
std::string hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", v);
    return buffer;
}

// Collects what the status file and console show about a session. It takes the backend and codec
// from the encoder, converts the GPU and display names from UTF-16, uses the chain's output size
// (the one sent in metadata), takes fps from settings and takes capabilities from the receiver.
SessionFacts session_facts(const VideoChain& video, const EngineSettings& settings,
                           const ReceiverFacts& receiver) {
    const EncoderInfo& info = video.encoder->info();
    SessionFacts facts;
    facts.backend = info.backendName;
    facts.gpu = utf16_to_utf8(video.display.info.gpuName);
    facts.display = utf16_to_utf8(video.display.info.displayName);
    facts.codec = info.bitstreamFormat;
    facts.width = video.outputWidth;
    facts.height = video.outputHeight;
    facts.fps = settings.fps;
    facts.receiverHevcCapable = receiver.hevcCapable;
    facts.audioChannels = audio_layout(receiver.sessionChannels);
    return facts;
}

// Prints two console lines: GPU and output identity, then backend and mode (for example,
// "1920x1080@60").
void announce_session(const SessionFacts& facts, const DisplayInfo& display) {
    console_out("GPU: " + facts.gpu + " vendor=0x" + hex(display.vendorId) + " device=0x" +
                hex(display.deviceId) + " output=" + facts.display);
    console_out("Session: " + facts.backend + " " + std::to_string(facts.width) + "x" +
                std::to_string(facts.height) + "@" + std::to_string(facts.fps));
}

// A receiver that leaves a 4K 60 fps session within 10 seconds without ever
// reporting its decoder started could not decode it: the user must be told.
void check_decoder_started(const VideoChain& video, const EngineSettings& settings,
                           const StatusAccumulator& status, bool endedByReceiver,
                           uint64_t sessionAgeNs) {
    // All three conditions must hold. For example, 3840x2160 at 60 qualifies, while 2560x1440 at
    // 60 and 3840x2160 at 30 do not.
    const bool fourK =
        video.outputWidth >= 3840 && video.outputHeight >= 2160 && settings.fps >= 60;
    // The session fails only when it was not ended by the receiver, lasted under ten seconds from
    // startNs, and saw no decoder-start report.
    if (fourK && !status.decoderStarted() && !endedByReceiver && sessionAgeNs < 10 * kSecondNs) {
        throw EngineError(
            ErrorCategory::Unsupported,
            "Receiver tidak dapat memulai decoder 4K 60 FPS dengan codec aktif. Pilih "
            "kualitas 1440p atau 1080p, lalu jalankan Uji Receiver.");
    }
}

}  // namespace

StreamClientResult stream_client(net::Socket& socket, const EngineSettings& settings,
                                 SessionEnvironment& environment) {
    // Reads the capability packet from the socket first, then continues as the overload below.
    return stream_client(socket, receive_capability(socket), settings, environment);
}

StreamClientResult stream_client(net::Socket& socket, const CapabilityBytes& capability,
                                 const EngineSettings& settings, SessionEnvironment& environment) {
    // Constructed first, so it is destroyed last, after the loop, audio and video objects,
    // including when an exception unwinds the stack.
    const InputRelease releaseInput(environment.inputInjector());
    const SteadyClock& clock = environment.clock();

    ReceiverConnection connection(socket, settings.sessionToken, clock);
    connection.handshake(capability);
    // settings.audioChannels is passed as the engine's request; the negotiated result comes back
    // as receiver.sessionChannels.
    const ReceiverFacts receiver = receiver_facts(connection, settings.audioChannels);

    // The engine draws the pointer into the video only when the user wants a cursor and the
    // receiver does not draw its own.
    const bool drawPointer = settings.showCursor && !receiver.drawsPointer;
    VideoChain video = build_video_chain(settings, receiver, drawPointer, environment);
    const SessionFacts facts = session_facts(video, settings, receiver);
    // The metadata fields are 16-bit, so size and fps are narrowed to uint16_t.
    connection.sendMetadata(uint16_t(video.outputWidth), uint16_t(video.outputHeight),
                            uint16_t(settings.fps), receiver.sessionChannels,
                            video.encoder->info().codecId);

    // Written before audio starts and before the first picture, so the status file already shows
    // the session during startup.
    writeStatus(settings.statusFile, first_streaming_status(facts));
    SessionAudio audio(connection, environment, settings, receiver, facts.audioChannels);
    wait_for_first_picture(video, clock);
    announce_session(facts, video.display.info);

    // Taken after the first picture is ready; both the status accumulator and the decoder check
    // measure from here.
    const uint64_t startNs = clock.nowNs();
    StatusAccumulator status(facts, startNs);
    SessionLoop loop(connection, settings, receiver, video, audio, status, environment, startNs);
    loop.run();

    // Audio stops and the encoder flushes before the decoder check, so both happen even when that
    // check throws.
    audio.stop();
    video.encoder->flush();
    check_decoder_started(video, settings, status, loop.endedByReceiver(), clock.nowNs() - startNs);
    StreamClientResult result;
    result.endedByReceiver = loop.endedByReceiver();
    // True only when a drop interval is configured and the loop actually began impairing.
    result.testImpairmentApplied = settings.testDropEvery != 0 && loop.impairmentStarted();
    return result;
}

}  // namespace zel
