/*
 * Checks the CPU converter against bgra_to_nv12_reference, using a source with padded rows and an
 * output larger than the picture. It also checks that a surface smaller than the picture is
 * refused.
 */
#include <gtest/gtest.h>

#include "base/engine_error.h"
#include "engine/video/color_converter.h"
#include "engine/video/nv12_convert.h"

namespace zel {
namespace {

CpuImage gradient(uint32_t width, uint32_t height) {
    CpuImage image;
    image.width = width;
    image.height = height;
    image.stride = width * 4 + 8;  // rows with padding, as capture sources give
    image.planeHeight = height;
    image.pixels.assign(size_t(image.stride) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = image.row(y) + x * 4;
            // Each channel is a different function of x and y, so swapped channels or rows would
            // change the result. Alpha is opaque.
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 5), p[2] = uint8_t(x + y), p[3] = 255;
        }
    return image;
}

TEST(CpuColorConverter, GivesTheReferenceNv12OnAnAlignedSurface) {
    CpuImage picture = gradient(38, 22);
    // A 38 x 22 picture on a 48 x 32 surface leaves 10 spare columns and 10 spare rows.
    auto converter = create_color_converter(nullptr, &picture, 38, 22, 60, 48, 32);
    converter->convert();
    const CpuImage& out = *converter->outputTexture();
    ASSERT_EQ(out.format, PixelFormat::Nv12);
    EXPECT_EQ(out.stride, 48u);
    EXPECT_EQ(out.planeHeight, 32u);
    std::vector<uint8_t> want(48 * 32 * 3 / 2);
    // The reference writes the same layout: luma at 48 x 32, then chroma at byte 48 * 32, in 2304
    // bytes in all.
    bgra_to_nv12_reference(picture.data(), picture.stride, 38, 22,
                           {want.data(), want.data() + 48 * 32, 48, 32});
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + want.size()), want);
    // Byte 47 is the last of the first luma row, past the 38 visible columns. 16 is studio-range
    // black luma.
    EXPECT_EQ(out.data()[47], 16) << "padding is black";
}

TEST(CpuColorConverter, RefusesASurfaceSmallerThanThePicture) {
    CpuImage picture = gradient(64, 64);
    try {
        // 62 is narrower than the 64-pixel picture, while a 64 x 64 surface would be accepted.
        create_color_converter(nullptr, &picture, 64, 64, 60, 62, 64);
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::Unsupported);
        EXPECT_STREQ(e.what(), "NV12 surface cannot be smaller than its visible crop");
    }
}

}  // namespace
}  // namespace zel
