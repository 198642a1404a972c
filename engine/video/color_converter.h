#pragma once

#include <cstdint>
#include <memory>

#include "engine/video/video_types.h"

namespace zel {

// Turns the BGRA picture into NV12 in front of an encoder that takes NV12
// (BT.709, studio range). On Windows a Direct3D 11 video processor; on Linux
// the same pixel maths on the CPU. The output may be an aligned surface larger
// than the picture, which then sits in its top-left corner.
class ColorConverter {
  public:
    virtual ~ColorConverter() = default;
    // Converts the source texture's current picture into the output texture.
    virtual void convert() = 0;
    // The NV12 texture: the same object for the converter's life.
    virtual VideoTexture* outputTexture() = 0;
};

// alignedWidth and alignedHeight 0 mean the picture's own size. Throws
// EngineError: category 4 when the aligned size is smaller than the picture,
// category 1 when a resource cannot be created.
std::unique_ptr<ColorConverter> create_color_converter(VideoDevice* device, VideoTexture* source,
                                                       uint32_t width, uint32_t height,
                                                       uint32_t fps, uint32_t alignedWidth = 0,
                                                       uint32_t alignedHeight = 0);

}  // namespace zel
