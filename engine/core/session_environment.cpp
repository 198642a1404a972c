/*
 * Binds the SessionEnvironment interface to this platform. PlatformSessionEnvironment forwards
 * each lookup and factory call to the matching free function, except audio, which it builds
 * directly as an AudioLoopbackCapture. platform_session_environment hands out one function-local
 * static instance, so every caller shares the same object, built on the first call. The base
 * waitReadable is the fallback that only sleeps and reports nothing. The platform override uses
 * that fallback when it has no sockets, and otherwise waits on the sockets themselves.
 */
#include "engine/core/session_environment.h"

#include "engine/audio/audio_loopback_capture.h"
#include "engine/video/encoder_selection.h"

namespace zel {

namespace {

class PlatformSessionEnvironment final : public SessionEnvironment {
  public:
    DisplaySelection selectDisplay(const std::u16string& name) override {
        return zel::selectDisplay(name);
    }
    DisplaySelection selectPrimaryDisplay() override { return zel::selectPrimaryDisplay(); }
    uint64_t findApplicationWindow(const std::u16string& application,
                                   const std::u16string& title) override {
        return find_application_window(application, title);
    }
    uint64_t findProcessWindow(uint32_t processId) override {
        return find_process_window(processId);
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
                                                         uint32_t fps) override {
        return create_color_converter(device, source, width, height, fps);
    }
    std::unique_ptr<VideoEncoder> createEncoder(VideoDevice* device, VideoTexture* input,
                                                const EncoderSettings& settings,
                                                uint32_t vendorId) override {
        return createVideoEncoder(device, input, settings, vendorId);
    }
    std::unique_ptr<AudioCapture> createAudioCapture(AudioFrameSink sink,
                                                     const std::u16string& deviceId, float volume,
                                                     bool muted, uint8_t channels) override {
        // The sink is moved into the capture object, and the caller receives sole ownership
        // through the unique_ptr.
        return std::make_unique<AudioLoopbackCapture>(std::move(sink), deviceId, volume, muted,
                                                      channels);
    }
    InputInjector& inputInjector() override { return platform_input_injector(); }
    const SteadyClock& clock() override { return system_steady_clock(); }
    Sleeper& sleeper() override { return system_sleeper(); }
    bool waitReadable(const std::vector<const net::Socket*>& sockets, uint32_t ms) override {
        // With no sockets there is nothing to wait on, so the base version still spends the full
        // ms. The caller's wait loop therefore sleeps instead of spinning.
        if (sockets.empty()) return SessionEnvironment::waitReadable(sockets, ms);
        std::vector<bool> ready;
        // Only the count of ready sockets matters here; the per-socket flags written into ready
        // are discarded.
        return net::wait_any_readable(sockets, int(ms), ready) > 0;
    }
};

}  // namespace

// Ignores the sockets and always returns false. A caller such as SessionLoop::waitForNextFrame
// then rereads the clock, and with a fake sleeper that clock has moved by ms.
bool SessionEnvironment::waitReadable(const std::vector<const net::Socket*>&, uint32_t ms) {
    sleeper().sleepMs(ms);
    return false;
}

SessionEnvironment& platform_session_environment() {
    // A function-local static is initialised exactly once, on the first call, even when several
    // threads make that call.
    static PlatformSessionEnvironment environment;
    return environment;
}

}  // namespace zel
