#include "base/engine_error.h"
#include "engine/video/color_converter.h"

namespace zel {

// The Direct3D 11 video processor plugs in here.
std::unique_ptr<ColorConverter> create_color_converter(VideoDevice*, VideoTexture*, uint32_t,
                                                       uint32_t, uint32_t, uint32_t, uint32_t) {
    throw EngineError(ErrorCategory::Unavailable,
                      "D3D11 BGRA-to-NV12 conversion is not available in this build");
}

}  // namespace zel
