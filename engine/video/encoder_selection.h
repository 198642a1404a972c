#pragma once

#include <functional>
#include <memory>

#include "engine/video/video_types.h"

namespace zel {

inline constexpr uint32_t kVendorNvidia = 0x10DE;
inline constexpr uint32_t kVendorAmd = 0x1002;
inline constexpr uint32_t kVendorIntel = 0x8086;

// The constructors the selection may call: one slot per backend kind, and the
// hardware HEVC attempt that any vendor's adapter gets. A slot left empty
// stands for a backend this build does not have; trying it fails like a
// backend whose runtime is missing.
struct EncoderBackends {
    using Constructor = std::function<std::unique_ptr<VideoEncoder>(VideoDevice*, VideoTexture*,
                                                                    const EncoderSettings&)>;
    Constructor nvenc;            // NVIDIA NVENC, H.264 and HEVC
    Constructor amf;              // AMD AMF
    Constructor vpl;              // Intel oneVPL
    Constructor legacyMfx;        // Intel Media SDK
    Constructor gpuH264;          // the GPU's H.264 transform
    Constructor cpuSoftwareH264;  // the last resort: a software H.264 encoder
    Constructor hardwareHevc;     // the GPU's HEVC transform

    // The slot of a kind of the H.264 order.
    const Constructor& slot(EncoderBackendKind kind) const;
};

// Builds the first backend that comes up for the adapter's vendor, HEVC first
// when asked. Throws EngineError category 1 naming every attempt and why it
// failed when none does.
std::unique_ptr<VideoEncoder> select_video_encoder(const EncoderBackends& backends,
                                                   VideoDevice* device, VideoTexture* inputTexture,
                                                   const EncoderSettings& settings,
                                                   uint32_t vendorId);

// The selection over this platform's real backends.
std::unique_ptr<VideoEncoder> createVideoEncoder(VideoDevice* device, VideoTexture* inputTexture,
                                                 const EncoderSettings& settings,
                                                 uint32_t vendorId);

// This platform's backend table (defined once per OS).
EncoderBackends platform_encoder_backends();

}  // namespace zel
