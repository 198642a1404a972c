/*
 * Builds the error raised when a requested display is gone, with its UTF-16 name converted to
 * UTF-8 for the message. It also maps each encoder backend kind to the name the selection texts
 * show.
 */
#include "engine/video/video_types.h"

#include "base/text.h"
#include "engine/video/capture_sources.h"

namespace zel {

DisplayNotFound::DisplayNotFound(const std::u16string& name)
    : EngineError(ErrorCategory::SourceChanged,
                  "Requested display is no longer attached: " + utf16_to_utf8(name)) {}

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
    // Reached only for a value outside the listed kinds, which an int-based enum can hold.
    return "unknown";
}

}  // namespace zel
