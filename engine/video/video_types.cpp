#include "engine/video/video_types.h"

namespace zel {

const char* encoder_backend_display_name(EncoderBackendKind kind) {
    switch (kind) {
        case EncoderBackendKind::Nvenc:
            return "NVIDIA NVENC";
        case EncoderBackendKind::Amf:
            return "AMD AMF";
        case EncoderBackendKind::Vpl:
            return "Intel oneVPL";
        case EncoderBackendKind::LegacyMfx:
            return "Intel Quick Sync legacy";
        case EncoderBackendKind::LegacyGpuH264:
            return "legacy GPU H.264";
        case EncoderBackendKind::CpuSoftwareH264:
            return "CPU software H.264";
    }
    return "unknown";
}

}  // namespace zel
