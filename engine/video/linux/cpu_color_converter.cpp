/*
 * Converts BGRA to NV12 on the CPU. The constructor checks the sizes and allocates an NV12 image
 * of the aligned size once. Each convert() writes the source's current picture into that image
 * through bgra_to_nv12. The output object never changes, so a consumer can keep the pointer from
 * outputTexture(). The source is held by a raw pointer and must outlive the converter.
 */
#include "base/engine_error.h"
#include "engine/video/color_converter.h"
#include "engine/video/nv12_convert.h"

namespace zel {

namespace {

class CpuColorConverter final : public ColorConverter {
  public:
    CpuColorConverter(VideoTexture* source, uint32_t width, uint32_t height, uint32_t alignedWidth,
                      uint32_t alignedHeight)
        : source_(source) {
        // A zero aligned size falls back to the picture's size.
        const uint32_t alignedW = alignedWidth ? alignedWidth : width;
        const uint32_t alignedH = alignedHeight ? alignedHeight : height;
        // This check runs first, so a surface that is too small is reported as Unsupported even
        // when the picture is also odd-sized.
        if (alignedW < width || alignedH < height) {
            throw EngineError(ErrorCategory::Unsupported,
                              "NV12 surface cannot be smaller than its visible crop");
        }
        // The pixel maths work on 2 x 2 blocks.
        if (!source || source->format != PixelFormat::Bgra || width == 0 || height == 0 ||
            width % 2 || height % 2 || alignedW % 2 || alignedH % 2 || source->width < width ||
            source->height < height) {
            throw EngineError(ErrorCategory::Unavailable,
                              "NV12 conversion requires an even-sized BGRA picture");
        }
        // width and height are the visible picture. stride and planeHeight describe the aligned
        // luma plane at one byte per pixel, which texture_size reports as the surface size.
        out_.format = PixelFormat::Nv12;
        out_.width = width;
        out_.height = height;
        out_.stride = alignedW;
        out_.planeHeight = alignedH;
        out_.pixels.assign(out_.byteSize(), 0);
    }

    void convert() override {
        uint8_t* y = out_.data();
        // The interleaved chroma plane starts right after the whole aligned luma plane, stride ×
        // planeHeight bytes in. For a 48 x 32 surface that is byte 1536.
        const Nv12Target target{y, y + size_t(out_.stride) * out_.planeHeight, out_.stride,
                                out_.planeHeight};
        // Only width x height of the source is read, using the source's own stride. The
        // constructor has checked that the source is at least that large.
        bgra_to_nv12(source_->data(), source_->stride, out_.width, out_.height, target);
    }

    VideoTexture* outputTexture() override { return &out_; }

  private:
    VideoTexture* source_;
    CpuImage out_;
};

}  // namespace

std::unique_ptr<ColorConverter> create_color_converter(VideoDevice*, VideoTexture* source,
                                                       uint32_t width, uint32_t height, uint32_t,
                                                       uint32_t alignedWidth,
                                                       uint32_t alignedHeight) {
    return std::make_unique<CpuColorConverter>(source, width, height, alignedWidth, alignedHeight);
}

}  // namespace zel
