#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "engine/core/engine_settings.h"
#include "engine/video/capture_sources.h"
#include "engine/video/color_converter.h"
#include "engine/video/video_scaler.h"

namespace zel {

// Everything OS-facing that the listings and self-tests use, made in one
// place so that their rules and texts run with fakes. The platform's calls
// the factory functions of engine/video and engine/audio and writes to the
// console.
class ProbeEnvironment {
  public:
    virtual ~ProbeEnvironment() = default;

    virtual std::vector<DisplayInfo> listDisplays() = 0;
    // The audio output list as its one JSON line.
    virtual std::string audioOutputsJson() = 0;
    // An empty name selects the primary display. Throws DisplayNotFound.
    virtual DisplaySelection selectDisplay(const std::u16string& name) = 0;
    virtual DisplaySelection selectPrimaryDisplay() = 0;
    // 0 when the application has no window now.
    virtual uint64_t findApplicationWindow(const std::u16string& application,
                                           const std::u16string& title) = 0;

    virtual std::unique_ptr<VideoCaptureSource> createDesktopCapture(
        const DisplaySelection& display, bool drawPointer, const CaptureRegion& region) = 0;
    // A default display selection stands for the default adapter.
    virtual std::unique_ptr<VideoCaptureSource> createWindowCapture(const DisplaySelection& display,
                                                                    uint64_t window,
                                                                    bool drawPointer) = 0;
    virtual std::unique_ptr<VideoScaler> createScaler(VideoDevice* device, VideoTexture* source,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t fps) = 0;
    virtual std::unique_ptr<ColorConverter> createColorConverter(
        VideoDevice* device, VideoTexture* source, uint32_t width, uint32_t height, uint32_t fps,
        uint32_t alignedWidth, uint32_t alignedHeight) = 0;
    virtual TextureSize textureSize(VideoTexture* texture) = 0;

    // The backend selection for the adapter's vendor.
    virtual std::unique_ptr<VideoEncoder> createEncoder(VideoDevice* device, VideoTexture* input,
                                                        const EncoderSettings& settings,
                                                        uint32_t vendorId) = 0;
    // The software H.264 backend and the hardware HEVC backend on their own.
    // Throw category 1 when this build has no such backend.
    virtual std::unique_ptr<VideoEncoder> createSoftwareH264Encoder(
        VideoDevice* device, VideoTexture* input, const EncoderSettings& settings) = 0;
    virtual std::unique_ptr<VideoEncoder> createHardwareHevcEncoder(
        VideoDevice* device, VideoTexture* input, const EncoderSettings& settings) = 0;

    virtual const SteadyClock& clock() = 0;
    // One line of the job's result / of its failure.
    virtual void printLine(std::string_view line) = 0;
    virtual void printError(std::string_view line) = 0;
};

// This platform's parts, the real clock and the console.
ProbeEnvironment& platform_probe_environment();

// Runs the listing or self-test the command line asked for (the first of them
// in the fixed order) and returns its exit code; nullopt when none was asked
// for. Failures are reported on the environment's error output.
std::optional<int> run_requested_job(const EngineSettings& settings, ProbeEnvironment& environment);
// The same with the platform's environment.
std::optional<int> run_requested_job(const EngineSettings& settings);

// Which HEVC parameter sets the Annex-B bytes carry.
struct HevcParameterSets {
    bool vps = false;
    bool sps = false;
    bool pps = false;
};
HevcParameterSets hevc_parameter_sets(const std::vector<uint8_t>& annexB);

}  // namespace zel
