/*
 * Runs at most one diagnostic job, chosen by the settings' request flags, and turns its outcome
 * into an exit code. kJobs pairs each flag with a job function and a failure code.
 * run_requested_job walks that table in order and runs the first requested job; it returns 0 once
 * the job has printed its result, or prints the exception text and returns the job's code. Jobs
 * reach hardware, clock and console only through ProbeEnvironment. The two encoder self-tests
 * share open_encoder_run and encode_frames.
 */
#include "engine/core/probes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/engine_error.h"
#include "base/text.h"

namespace zel {

namespace {

constexpr uint64_t kSecondNs = 1'000'000'000ull;
// Longest wait for a single acquireFrame call; the loops call it repeatedly until their own
// deadline.
constexpr uint32_t kProbeAcquireMs = 100;
// The window probe gives up after 3 seconds without a new frame, about 30 acquires if each waits
// its full 100 ms.
constexpr uint64_t kWindowProbeLimitNs = 3 * kSecondNs;
// How long the desktop probes wait for their first picture: a source that
// stays silent this long is broken, and a probe must end.
constexpr uint64_t kFirstPictureLimitNs = 10 * kSecondNs;

std::string size_text(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Rounds up to a multiple of 16: 1366 becomes (1366 + 15) & ~15 = 1376, 1080 becomes 1088, 1920
// stays 1920.
uint32_t align16(uint32_t value) {
    return (value + 15u) & ~15u;
}

// Prints one JSON array with an object per display; names are converted from UTF-16 and escaped,
// and no displays gives [].
void list_displays_job(const EngineSettings&, ProbeEnvironment& env) {
    std::string line = "[";
    bool first = true;
    for (const DisplayInfo& d : env.listDisplays()) {
        if (!first) line += ",";
        first = false;
        line += "{\"id\":\"" + json_escape(utf16_to_utf8(d.displayName)) + "\",\"gpu\":\"" +
                json_escape(utf16_to_utf8(d.gpuName)) +
                "\",\"primary\":" + (d.primary ? "true" : "false") + "}";
    }
    env.printLine(line + "]");
}

void list_audio_devices_job(const EngineSettings&, ProbeEnvironment& env) {
    env.printLine(env.audioOutputsJson());
}

void window_capture_job(const EngineSettings& s, ProbeEnvironment& env) {
    // A named application wins over a window handle; its lookup may return 0, which is refused
    // below like a missing handle.
    const uint64_t window =
        s.captureApplication.empty()
            ? s.captureWindow
            : env.findApplicationWindow(s.captureApplication, s.captureWindowTitle);
    if (window == 0) {
        throw EngineError(ErrorCategory::Unsupported,
                          "Window capture probe requires a live --capture-window or "
                          "--capture-application");
    }
    const auto source = env.createWindowCapture(DisplaySelection{}, window, true);
    const SteadyClock& clock = env.clock();
    const uint64_t deadline = clock.nowNs() + kWindowProbeLimitNs;
    // The deadline is checked before each acquire, so one started just before it may run up to 100
    // ms past.
    while (clock.nowNs() < deadline) {
        if (source->acquireFrame(kProbeAcquireMs).isNew) {
            env.printLine("Window capture probe passed: " +
                          size_text(source->width(), source->height()));
            return;
        }
    }
    throw EngineError(ErrorCategory::SourceChanged, "Window capture probe received no frame");
}

// At least one acquire is always made; the deadline is checked only after an acquire returns no
// new picture.
void wait_for_picture(VideoCaptureSource& source, const SteadyClock& clock) {
    const uint64_t deadline = clock.nowNs() + kFirstPictureLimitNs;
    while (!source.acquireFrame(kProbeAcquireMs).isNew) {
        if (clock.nowNs() >= deadline) {
            throw EngineError(ErrorCategory::SourceChanged,
                              "Capture source delivered no picture within 10 seconds");
        }
    }
}

// Captures the display named by captureOutput with the configured region and no pointer, then
// converts one picture into a 16-aligned surface. The output must be exactly the aligned size,
// e.g. 1376x768 for a 1366x768 crop.
void color_converter_job(const EngineSettings& s, ProbeEnvironment& env) {
    const DisplaySelection display = env.selectDisplay(s.captureOutput);
    const auto source = env.createDesktopCapture(display, false, s.region);
    const uint32_t width = source->width();
    const uint32_t height = source->height();
    const uint32_t alignedWidth = align16(width);
    const uint32_t alignedHeight = align16(height);
    const auto converter = env.createColorConverter(source->device(), source->texture(), width,
                                                    height, 60, alignedWidth, alignedHeight);
    wait_for_picture(*source, env.clock());
    converter->convert();
    if (env.textureSize(converter->outputTexture()) != TextureSize{alignedWidth, alignedHeight}) {
        throw EngineError(ErrorCategory::EncoderFailed,
                          "D3D11 NV12 probe returned an unexpected aligned surface size");
    }
    env.printLine("D3D11 BGRA-to-NV12 aligned-surface probe passed on " +
                  utf16_to_utf8(display.info.gpuName) + " surface=" +
                  size_text(alignedWidth, alignedHeight) + " crop=" + size_text(width, height));
}

// A refusal that is the probe's answer rather than a failure of its parts;
// it still ends the job with the job's exit code.
class ProbeRefusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Opens a 60 fps, 20 Mbps, profile 7 encoder on the primary display, lowers it to 12 Mbps and
// restores it; if either setBitrate call returns false, the job refuses with the backend's name.
void bitrate_reconfigure_job(const EngineSettings&, ProbeEnvironment& env) {
    const DisplaySelection display = env.selectPrimaryDisplay();
    const auto source = env.createDesktopCapture(display, false, {});
    EncoderSettings settings;
    settings.width = source->width();
    settings.height = source->height();
    settings.fps = 60;
    settings.bitrate = 20'000'000;
    settings.visualProfile = 7;
    const auto encoder =
        env.createEncoder(source->device(), source->texture(), settings, display.info.vendorId);
    const bool lowered = encoder->setBitrate(12'000'000);
    const bool restored = encoder->setBitrate(20'000'000);
    const std::string& backend = encoder->info().backendName;
    if (!lowered || !restored) throw ProbeRefusal("Bitrate reconfigure was rejected by " + backend);
    env.printLine("Bitrate reconfigure probe passed on " + backend);
}

// The primary display, scaled down to at most maxWidth x maxHeight (even),
// feeding an encoder; what the two encoder self-tests share.
struct EncoderRun {
    DisplaySelection display;
    std::unique_ptr<VideoCaptureSource> source;
    std::unique_ptr<VideoScaler> scaler;
    VideoTexture* input = nullptr;
    EncoderSettings settings;
};

EncoderRun open_encoder_run(ProbeEnvironment& env, uint32_t maxWidth, uint32_t maxHeight,
                            uint32_t fps) {
    EncoderRun run;
    run.display = env.selectPrimaryDisplay();
    run.source = env.createDesktopCapture(run.display, false, {});
    VideoCaptureSource& source = *run.source;
    // Clamped to the limit, then made even by clearing the low bit: a 2560x1440 source with a
    // 1280x720 limit gives 1280x720 and a scaler, and a 1279-wide source gives 1278 and also needs
    // one. When both sides match, the capture texture is encoded directly.
    const uint32_t width = std::min(source.width(), maxWidth) & ~1u;
    const uint32_t height = std::min(source.height(), maxHeight) & ~1u;
    run.input = source.texture();
    if (width != source.width() || height != source.height()) {
        run.scaler = env.createScaler(source.device(), source.texture(), width, height, fps);
        run.input = run.scaler->outputTexture();
    }
    run.settings.width = width;
    run.settings.height = height;
    run.settings.fps = fps;
    return run;
}

// Encodes frames pictures (a new one or not), a key frame first; fn sees
// every output with bytes. Throws emptyText for an output without bytes.
template <typename Fn>
void encode_frames(EncoderRun& run, VideoEncoder& encoder, uint32_t frames, const char* emptyText,
                   Fn fn) {
    // frames counts acquires, not new pictures: a timed-out acquire still encodes the current
    // input texture. Each call passes i, asking for a key frame only when i is 0.
    for (uint32_t i = 0; i < frames; ++i) {
        const CapturedFrame captured = run.source->acquireFrame(kProbeAcquireMs);
        if (run.scaler) run.scaler->scale();
        const CapturedFrame frame{run.input, captured.timestampUs, captured.isNew};
        const EncodedVideoFrame out = encoder.encode(frame, i, i == 0);
        // An encoder may produce nothing for a call; only an output that exists but has no bytes
        // is an error.
        if (!out.hasOutput) continue;
        if (out.data.empty()) throw EngineError(ErrorCategory::EncoderFailed, emptyText);
        fn(out);
    }
}

void software_encoder_job(const EngineSettings&, ProbeEnvironment& env) {
    EncoderRun run = open_encoder_run(env, 1280, 720, 30);
    run.settings.bitrate = 5'000'000;
    const auto encoder =
        env.createSoftwareH264Encoder(run.source->device(), run.input, run.settings);
    uint32_t outputs = 0;
    uint32_t firstSequence = 0;
    encode_frames(run, *encoder, 30, "CPU H.264 probe produced an empty frame",
                  [&](const EncodedVideoFrame& out) {
                      // The post-increment test is true only for the first output, so
                      // firstSequence keeps that output's sequence.
                      if (outputs++ == 0) firstSequence = out.sequence;
                  });
    if (outputs == 0)
        throw EngineError(ErrorCategory::EncoderFailed, "CPU H.264 probe produced no output");
    env.printLine("CPU H.264 compatibility probe passed: " + std::to_string(outputs) +
                  " frames, first output sequence " + std::to_string(firstSequence));
}

void hevc_encoder_job(const EngineSettings&, ProbeEnvironment& env) {
    EncoderRun run = open_encoder_run(env, 1920, 1080, 60);
    run.settings.bitrate = 20'000'000;
    run.settings.preferHevc = true;
    run.settings.requireHevc = true;
    const auto encoder =
        env.createHardwareHevcEncoder(run.source->device(), run.input, run.settings);
    uint32_t outputs = 0;
    HevcParameterSets seen;
    // Flags are ORed across all outputs, so VPS, SPS and PPS may arrive in different frames.
    encode_frames(run, *encoder, 60, "HEVC probe produced an empty frame",
                  [&](const EncodedVideoFrame& out) {
                      ++outputs;
                      const HevcParameterSets sets = hevc_parameter_sets(out.data);
                      seen.vps |= sets.vps;
                      seen.sps |= sets.sps;
                      seen.pps |= sets.pps;
                  });
    if (outputs == 0)
        throw EngineError(ErrorCategory::EncoderFailed, "HEVC probe produced no output");
    if (!seen.vps || !seen.sps || !seen.pps) {
        throw EngineError(ErrorCategory::EncoderFailed,
                          "HEVC output is not Annex-B or lacks VPS/SPS/PPS parameter sets");
    }
    env.printLine("Hardware HEVC compatibility probe passed on " +
                  utf16_to_utf8(run.display.info.gpuName) + ": " + std::to_string(outputs) +
                  " frames");
}

// requested points to a bool member of EngineSettings, read as settings.*requested; failureCode is
// what run_requested_job returns when run throws.
struct Job {
    bool EngineSettings::*requested;
    int failureCode;
    // Returns normally on success (after printing its result); throws on failure.
    void (*run)(const EngineSettings&, ProbeEnvironment&);
};

// Table order is priority: only the first requested job runs, so "--probe-hevc-encoder
// --list-displays" lists displays and skips the HEVC probe.
const Job kJobs[] = {
    {&EngineSettings::probeWindowCapture, 15, window_capture_job},
    {&EngineSettings::listDisplays, 14, list_displays_job},
    {&EngineSettings::listAudioDevices, 7, list_audio_devices_job},
    {&EngineSettings::probeColorConverter, 4, color_converter_job},
    {&EngineSettings::probeBitrateReconfigure, 5, bitrate_reconfigure_job},
    {&EngineSettings::probeSoftwareEncoder, 6, software_encoder_job},
    {&EngineSettings::probeHevcEncoder, 12, hevc_encoder_job},
};

}  // namespace

HevcParameterSets hevc_parameter_sets(const std::vector<uint8_t>& annexB) {
    HevcParameterSets sets;
    // A four-byte start code ends in the three-byte one, so looking for
    // 00 00 01 finds both.
    for (size_t i = 0; i + 3 < annexB.size(); ++i) {
        // The bound i + 3 < size guarantees the NAL header byte after the start code exists.
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) continue;
        // The HEVC NAL unit type occupies bits 1 to 6 of the first header byte, so the 0x7E mask
        // keeps it shifted left by one: 0x40 is type 32 (VPS), 0x42 is 33 (SPS), 0x44 is 34 (PPS);
        // other types are ignored.
        switch (annexB[i + 3] & 0x7E) {
            case 0x40:
                sets.vps = true;
                break;
            case 0x42:
                sets.sps = true;
                break;
            case 0x44:
                sets.pps = true;
                break;
        }
    }
    return sets;
}

// Exceptions not derived from std::exception pass through; nullopt means no job flag was set, so
// nothing ran or printed.
std::optional<int> run_requested_job(const EngineSettings& settings,
                                     ProbeEnvironment& environment) {
    for (const Job& job : kJobs) {
        if (!(settings.*job.requested)) continue;
        try {
            job.run(settings, environment);
            return 0;
        } catch (const std::exception& e) {
            environment.printError(e.what());
            return job.failureCode;
        }
    }
    return std::nullopt;
}

// Same, run against the process-wide platform environment.
std::optional<int> run_requested_job(const EngineSettings& settings) {
    return run_requested_job(settings, platform_probe_environment());
}

}  // namespace zel
