/*
 * Resizes a BGRA texture on the CPU with bilinear filtering, into a BGRA image the scaler owns.
 * The constructor builds per-column and per-row source indices and 8-bit weights from the source's
 * size at that moment. scale() then blends the four neighbours of every output pixel from the
 * source's current contents. The tables are never rebuilt, so they assume the source keeps its
 * construction size.
 */
#include <algorithm>
#include <vector>

#include "base/engine_error.h"
#include "engine/video/video_scaler.h"

namespace zel {

namespace {

// Bilinear BGRA resize with 16.16 fixed-point source positions; the tables of
// positions and weights are built once, so a frame costs only the blend.
class CpuScaler final : public VideoScaler {
  public:
    CpuScaler(VideoTexture* source, uint32_t width, uint32_t height) : source_(source) {
        if (!source || source->format != PixelFormat::Bgra || width == 0 || height == 0) {
            throw EngineError(ErrorCategory::Unavailable,
                              "Scale desktop frame failed: unsupported source");
        }
        out_.format = PixelFormat::Bgra;
        out_.width = width;
        out_.height = height;
        out_.stride = width * 4;
        out_.planeHeight = height;
        // Output rows are tightly packed at width * 4 bytes.
        out_.pixels.assign(size_t(out_.stride) * height, 0);
        build(source->width, width, xIndex_, xWeight_);
        build(source->height, height, yIndex_, yWeight_);
    }

    void scale() override {
        const CpuImage& src = *source_;
        for (uint32_t y = 0; y < out_.height; ++y) {
            const uint8_t* r0 = src.row(yIndex_[y]);
            // The row below is clamped to the last row, so the bottom edge blends with itself.
            const uint8_t* r1 = src.row(std::min(yIndex_[y] + 1, src.height - 1));
            const uint32_t wy = yWeight_[y];
            uint8_t* out = out_.row(y);
            for (uint32_t x = 0; x < out_.width; ++x) {
                const uint32_t i0 = xIndex_[x] * 4;
                // The right neighbour is clamped the same way at the last column.
                const uint32_t i1 = std::min(xIndex_[x] + 1, src.width - 1) * 4;
                const uint32_t wx = xWeight_[x];
                for (int c = 0; c < 4; ++c) {
                    // Weights are out of 256. top and bottom are each at most 255 × 256, and the
                    // vertical blend is at most 255 × 65536. Adding 32768 and shifting by 16 then
                    // rounds to the nearest byte within 32 bits.
                    const uint32_t top = r0[i0 + c] * (256 - wx) + r0[i1 + c] * wx;
                    const uint32_t bottom = r1[i0 + c] * (256 - wx) + r1[i1 + c] * wx;
                    out[x * 4 + c] = uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
                }
            }
        }
    }

    VideoTexture* outputTexture() override { return &out_; }

  private:
    static void build(uint32_t from, uint32_t to, std::vector<uint32_t>& index,
                      std::vector<uint32_t>& weight) {
        index.resize(to);
        weight.resize(to);
        for (uint32_t i = 0; i < to; ++i) {
            // Pixel centres map onto pixel centres.
            int64_t pos = ((int64_t(2 * i + 1) * from << 16) / (2 * int64_t(to))) - 32768;
            // When enlarging, the first output centres fall left of source pixel 0's centre.
            // Clamping makes them copy pixel 0.
            if (pos < 0) pos = 0;
            // The clamp keeps the index on the last source pixel at the far edge.
            index[i] = std::min<uint32_t>(uint32_t(pos >> 16), from - 1);
            // Only the top 8 bits of the fraction are kept, to match the 256-based blend in
            // scale().
            weight[i] = uint32_t((pos & 0xFFFF) >> 8);
        }
    }

    VideoTexture* source_;
    CpuImage out_;
    std::vector<uint32_t> xIndex_, xWeight_, yIndex_, yWeight_;
};

}  // namespace

std::unique_ptr<VideoScaler> create_video_scaler(VideoDevice*, VideoTexture* source,
                                                 uint32_t outputWidth, uint32_t outputHeight,
                                                 uint32_t) {
    return std::make_unique<CpuScaler>(source, outputWidth, outputHeight);
}

}  // namespace zel
