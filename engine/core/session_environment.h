#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/net.h"
#include "engine/audio/audio_capture.h"
#include "engine/audio/loopback_pipeline.h"
#include "engine/input/input_injection.h"
#include "engine/video/capture_sources.h"
#include "engine/video/color_converter.h"
#include "engine/video/video_scaler.h"

namespace zel {

// Everything OS-facing that one streaming session uses, made in one place:
// displays and windows, the capture source, the scaler and colour converter,
// the encoder, the PC-sound capture, the input injector, and the clock and
// sleeper that pace the session. The accept loop hands every session the
// platform's; tests hand it fakes. Called from the session's thread only.
class SessionEnvironment {
  public:
    virtual ~SessionEnvironment() = default;

    // Throws DisplayNotFound for a name that is not attached.
    virtual DisplaySelection selectDisplay(const std::u16string& name) = 0;
    virtual DisplaySelection selectPrimaryDisplay() = 0;
    // 0 when there is no such window now.
    virtual uint64_t findApplicationWindow(const std::u16string& application,
                                           const std::u16string& title) = 0;
    virtual uint64_t findProcessWindow(uint32_t processId) = 0;

    // drawPointer: the source may draw the mouse pointer into the picture.
    virtual std::unique_ptr<VideoCaptureSource> createDesktopCapture(
        const DisplaySelection& display, bool drawPointer, const CaptureRegion& region) = 0;
    virtual std::unique_ptr<VideoCaptureSource> createWindowCapture(const DisplaySelection& display,
                                                                    uint64_t window,
                                                                    bool drawPointer) = 0;
    virtual std::unique_ptr<VideoScaler> createScaler(VideoDevice* device, VideoTexture* source,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t fps) = 0;
    virtual std::unique_ptr<ColorConverter> createColorConverter(VideoDevice* device,
                                                                 VideoTexture* source,
                                                                 uint32_t width, uint32_t height,
                                                                 uint32_t fps) = 0;
    // The backend selection for the adapter's vendor.
    virtual std::unique_ptr<VideoEncoder> createEncoder(VideoDevice* device, VideoTexture* input,
                                                        const EncoderSettings& settings,
                                                        uint32_t vendorId) = 0;
    // channels: the stream's layout, 2, 6 or 8.
    virtual std::unique_ptr<AudioCapture> createAudioCapture(AudioFrameSink sink,
                                                             const std::u16string& deviceId,
                                                             float volume, bool muted,
                                                             uint8_t channels) = 0;

    virtual InputInjector& inputInjector() = 0;
    virtual const SteadyClock& clock() = 0;
    virtual Sleeper& sleeper() = 0;
    // Waits up to ms for something to read on one of the sockets, as the
    // session does between frames; true when there is. The platform's waits
    // on the sockets; this one only sleeps (fake time cannot wait on a
    // socket) and reports nothing, and so does the platform's without any.
    virtual bool waitReadable(const std::vector<const net::Socket*>& sockets, uint32_t ms);
};

// This platform's parts and the real clock.
SessionEnvironment& platform_session_environment();

}  // namespace zel
