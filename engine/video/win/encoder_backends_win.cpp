/*
 * Builds the Windows table of encoder factories. Each slot is a lambda that holds its own copy of
 * the runtimes and, when called with a device, an input texture and settings, constructs one
 * concrete encoder. The vendor encoders take the copied runtime loader, and oneVPL also takes the
 * NV12 converter factory. The three Media Foundation slots come from one helper that fixes the
 * hardware and HEVC flags. No runtime is touched until a slot is called.
 */
#include "engine/video/win/encoder_backends_win.h"

#include "engine/video/win/amf_encoder.h"
#include "engine/video/win/nvenc_encoder.h"

namespace zel {

EncoderBackends windows_encoder_backends(const WindowsEncoderRuntimes& r) {
    EncoderBackends b;
    b.nvenc = [r](VideoDevice* device, VideoTexture* texture,
                  const EncoderSettings& s) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<NvEncoder>(device, texture, s, r.loader);
    };
    b.amf = [r](VideoDevice* device, VideoTexture* texture,
                const EncoderSettings& s) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<AmfEncoder>(device, texture, s, r.loader);
    };
    b.vpl = [r](VideoDevice* device, VideoTexture* texture,
                const EncoderSettings& s) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<VplEncoder>(device, texture, s, r.loader, r.gpuConverter);
    };
    b.legacyMfx = [r](VideoDevice* device, VideoTexture* texture,
                      const EncoderSettings& s) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<LegacyMfxEncoder>(device, texture, s, r.loader);
    };
    // Each call returns a factory with both flags bound. The mediaFoundation pointer is only
    // dereferenced when that factory runs, so the platform it points to must still exist then.
    auto mediaFoundation = [r](bool hardware, bool hevc) {
        return [r, hardware, hevc](VideoDevice* device, VideoTexture* texture,
                                   const EncoderSettings& s) -> std::unique_ptr<VideoEncoder> {
            return std::make_unique<MfH264Encoder>(device, texture, s, hardware, hevc,
                                                   *r.mediaFoundation);
        };
    };
    b.gpuH264 = mediaFoundation(true, false);
    b.cpuSoftwareH264 = mediaFoundation(false, false);
    b.hardwareHevc = mediaFoundation(true, true);
    return b;
}

EncoderBackends platform_encoder_backends() {
    // Uses the defaults from the header: the system loader, the system Media Foundation and the
    // GPU NV12 converter.
    return windows_encoder_backends();
}

}  // namespace zel
