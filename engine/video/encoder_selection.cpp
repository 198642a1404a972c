/*
 * Builds a video encoder by calling backend constructors in a fixed order until one returns. When
 * HEVC is preferred, NVENC (NVIDIA only) and then the hardware HEVC slot go first, and requireHevc
 * stops the search there. After that the vendor's H.264 list is walked with preferHevc cleared.
 * Each EngineError is recorded in two strings, attempted and failures, which make up the final
 * error text. Any other exception passes straight out.
 */
#include "engine/video/encoder_selection.h"

#include <string>
#include <vector>

#include "base/engine_error.h"

namespace zel {

namespace {

using Kind = EncoderBackendKind;

// Each list puts the vendor's own backend first, then the GPU H.264 transform, then software as
// the last resort. Intel gets two vendor paths, and any other vendor gets only the generic two.
std::vector<Kind> h264_order(uint32_t vendorId) {
    switch (vendorId) {
        case kVendorNvidia:
            return {Kind::Nvenc, Kind::LegacyGpuH264, Kind::CpuSoftwareH264};
        case kVendorAmd:
            return {Kind::Amf, Kind::LegacyGpuH264, Kind::CpuSoftwareH264};
        case kVendorIntel:
            return {Kind::Vpl, Kind::LegacyMfx, Kind::LegacyGpuH264, Kind::CpuSoftwareH264};
        default:
            return {Kind::LegacyGpuH264, Kind::CpuSoftwareH264};
    }
}

std::unique_ptr<VideoEncoder> construct(const EncoderBackends::Constructor& constructor,
                                        const std::string& missingText, VideoDevice* device,
                                        VideoTexture* texture, const EncoderSettings& s) {
    // An empty slot throws the same kind of EngineError as a failing backend, so it is recorded
    // the same way.
    if (!constructor) throw EngineError(ErrorCategory::Unavailable, missingText);
    return constructor(device, texture, s);
}

std::string not_available(Kind kind) {
    return std::string(encoder_backend_display_name(kind)) + " is not available on this platform";
}

std::string message_of(const EngineError& e) {
    // An empty message becomes "Unknown exception", so every failure entry has some text.
    const std::string m = e.what();
    return m.empty() ? "Unknown exception" : m;
}

}  // namespace

// Maps a kind to its member. CpuSoftwareH264, and any value not listed, reach cpuSoftwareH264.
// hardwareHevc has no kind and is only used by name.
const EncoderBackends::Constructor& EncoderBackends::slot(EncoderBackendKind kind) const {
    switch (kind) {
        case Kind::Nvenc:
            return nvenc;
        case Kind::Amf:
            return amf;
        case Kind::Vpl:
            return vpl;
        case Kind::LegacyMfx:
            return legacyMfx;
        case Kind::LegacyGpuH264:
            return gpuH264;
        case Kind::CpuSoftwareH264:
            break;
    }
    return cpuSoftwareH264;
}

std::unique_ptr<VideoEncoder> select_video_encoder(const EncoderBackends& backends,
                                                   VideoDevice* device, VideoTexture* inputTexture,
                                                   const EncoderSettings& settings,
                                                   uint32_t vendorId) {
    std::string attempted;
    std::string failures;

    if (settings.preferHevc) {
        // NVENC's HEVC attempt is not listed among the attempts; only its failure is.
        if (vendorId == kVendorNvidia) {
            try {
                return construct(backends.nvenc, not_available(Kind::Nvenc), device, inputTexture,
                                 settings);
            } catch (const EngineError& e) {
                // This entry ends in "; " because a hardware HEVC failure always follows it.
                failures += "NVENC HEVC: " + message_of(e) + "; ";
            }
        }
        attempted += "hardware HEVC";
        try {
            return construct(backends.hardwareHevc,
                             "Hardware HEVC encoding is not available on this platform", device,
                             inputTexture, settings);
        } catch (const EngineError& e) {
            // This entry has no trailing separator. The H.264 loop adds "; " before its first
            // entry when failures is not empty.
            failures += "hardware HEVC: " + message_of(e);
        }
    }
    // requireHevc without preferHevc throws here with empty failures, having tried nothing.
    if (settings.requireHevc) {
        throw EngineError(ErrorCategory::Unavailable,
                          "Receiver requires HEVC for this profile; " + failures);
    }

    EncoderSettings h264 = settings;
    // H.264 attempts get a copy with preferHevc cleared, and the caller's settings stay untouched.
    h264.preferHevc = false;
    for (const Kind kind : h264_order(vendorId)) {
        const std::string name = encoder_backend_display_name(kind);
        // attempted already holds "hardware HEVC" when HEVC was preferred, so names are joined
        // with ", ".
        if (!attempted.empty()) attempted += ", ";
        attempted += name;
        try {
            return construct(backends.slot(kind), not_available(kind), device, inputTexture, h264);
        } catch (const EngineError& e) {
            if (!failures.empty()) failures += "; ";
            failures += name + ": " + message_of(e);
        }
    }
    // Example: vendor 0 with every slot failing gives "attempted: legacy GPU H.264, CPU software
    // H.264. legacy GPU H.264: …; CPU software H.264: …".
    std::string text = "No compatible encoder is available; attempted: " + attempted;
    if (!failures.empty()) text += ". " + failures;
    throw EngineError(ErrorCategory::Unavailable, text);
}

std::unique_ptr<VideoEncoder> createVideoEncoder(VideoDevice* device, VideoTexture* inputTexture,
                                                 const EncoderSettings& settings,
                                                 uint32_t vendorId) {
    return select_video_encoder(platform_encoder_backends(), device, inputTexture, settings,
                                vendorId);
}

}  // namespace zel
