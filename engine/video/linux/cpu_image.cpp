#include "engine/video/video_types.h"

namespace zel {

TextureSize texture_size(VideoTexture* texture) {
    if (!texture) return {};
    // An NV12 image's rows are one byte per pixel; a BGRA image's four.
    const uint32_t bytesPerPixel = texture->format == PixelFormat::Nv12 ? 1 : 4;
    return {texture->stride / bytesPerPixel, texture->planeHeight};
}

}  // namespace zel
