/*
 * Binds the probe interface to the platform: most ProbeEnvironment methods forward straight to the
 * matching platform function for displays, audio outputs, window lookup, capture, scaling, color
 * conversion and encoder creation, plus the steady clock and console output. The software H.264
 * and hardware HEVC methods instead take their constructor from the platform backend table and
 * turn an empty slot into an Unavailable error. One instance is handed out by
 * platform_probe_environment, so the probe jobs depend only on the interface.
 */
#include "base/engine_error.h"
#include "engine/audio/audio_loopback_capture.h"
#include "engine/core/console.h"
#include "engine/core/probes.h"
#include "engine/video/encoder_selection.h"

namespace zel {

namespace {

// When the backend slot is empty, throws an Unavailable EngineError carrying missingText instead
// of calling it; otherwise returns what the constructor builds from device, input and settings.
std::unique_ptr<VideoEncoder> construct(const EncoderBackends::Constructor& constructor,
                                        const char* missingText, VideoDevice* device,
                                        VideoTexture* input, const EncoderSettings& settings) {
    if (!constructor) throw EngineError(ErrorCategory::Unavailable, missingText);
    return constructor(device, input, settings);
}

class PlatformProbeEnvironment final : public ProbeEnvironment {
  public:
    std::vector<DisplayInfo> listDisplays() override { return zel::listDisplays(); }
    std::string audioOutputsJson() override { return audio_outputs_json(listAudioOutputs()); }
    DisplaySelection selectDisplay(const std::u16string& name) override {
        return zel::selectDisplay(name);
    }
    DisplaySelection selectPrimaryDisplay() override { return zel::selectPrimaryDisplay(); }
    uint64_t findApplicationWindow(const std::u16string& application,
                                   const std::u16string& title) override {
        return find_application_window(application, title);
    }
    std::unique_ptr<VideoCaptureSource> createDesktopCapture(const DisplaySelection& display,
                                                             bool drawPointer,
                                                             const CaptureRegion& region) override {
        return create_desktop_capture(display, drawPointer, region);
    }
    std::unique_ptr<VideoCaptureSource> createWindowCapture(const DisplaySelection& display,
                                                            uint64_t window,
                                                            bool drawPointer) override {
        return create_window_capture(display, window, drawPointer);
    }
    std::unique_ptr<VideoScaler> createScaler(VideoDevice* device, VideoTexture* source,
                                              uint32_t width, uint32_t height,
                                              uint32_t fps) override {
        return create_video_scaler(device, source, width, height, fps);
    }
    std::unique_ptr<ColorConverter> createColorConverter(VideoDevice* device, VideoTexture* source,
                                                         uint32_t width, uint32_t height,
                                                         uint32_t fps, uint32_t alignedWidth,
                                                         uint32_t alignedHeight) override {
        return create_color_converter(device, source, width, height, fps, alignedWidth,
                                      alignedHeight);
    }
    TextureSize textureSize(VideoTexture* texture) override { return texture_size(texture); }
    std::unique_ptr<VideoEncoder> createEncoder(VideoDevice* device, VideoTexture* input,
                                                const EncoderSettings& settings,
                                                uint32_t vendorId) override {
        // Unlike the two methods below, this goes through encoder selection and passes the
        // display's vendor id along.
        return createVideoEncoder(device, input, settings, vendorId);
    }
    // The backend table's own slots: a build whose table leaves them empty
    // (Linux has no hardware HEVC) fails these probes with the texts below.
    std::unique_ptr<VideoEncoder> createSoftwareH264Encoder(
        VideoDevice* device, VideoTexture* input, const EncoderSettings& settings) override {
        return construct(platform_encoder_backends().cpuSoftwareH264,
                         "CPU software H.264 encoder is not available in this build", device, input,
                         settings);
    }
    std::unique_ptr<VideoEncoder> createHardwareHevcEncoder(
        VideoDevice* device, VideoTexture* input, const EncoderSettings& settings) override {
        return construct(platform_encoder_backends().hardwareHevc,
                         "Hardware HEVC encoder is not available in this build", device, input,
                         settings);
    }
    // Probes measure all their deadlines against this process-wide steady clock.
    const SteadyClock& clock() override { return system_steady_clock(); }
    void printLine(std::string_view line) override { console_out(line); }
    void printError(std::string_view line) override { console_err(line); }
};

}  // namespace

// Function-local static: built on the first call, and the same object is returned to every later
// caller; the class holds no state of its own.
ProbeEnvironment& platform_probe_environment() {
    static PlatformProbeEnvironment environment;
    return environment;
}

}  // namespace zel
