#include "engine/video/encoder_selection.h"
#include "engine/video/linux/x264_encoder.h"

namespace zel {

// On Linux the software H.264 kind is x264; the GPU kinds have no backend and
// report themselves unavailable.
EncoderBackends platform_encoder_backends() {
    EncoderBackends b;
    b.cpuSoftwareH264 = [](VideoDevice* device, VideoTexture* texture,
                           const EncoderSettings& settings) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<X264Encoder>(device, texture, settings);
    };
    return b;
}

}  // namespace zel
