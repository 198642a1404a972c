// The compatibility converter on a real Direct3D 11 device (Wine's under
// Wine): staging copy, mapping, and the portable pixel maths.
#include "engine/video/win/compatibility_nv12_converter.h"

#include <gtest/gtest.h>

#include "base/engine_error.h"
#include "engine/video/nv12_convert.h"
#include "tests/support/d3d_test_device.h"

namespace zel {
namespace {

// A picture with every channel varying, so a swapped channel or a wrong row
// shows.
std::vector<uint32_t> known_picture(uint32_t width, uint32_t height) {
    // Each channel follows its own formula of x and y, so no two channels are equal across the
    // picture.
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t b = (x * 7 + y * 3) & 0xFF, g = (x * 13 + 40) & 0xFF,
                           r = (y * 11 + x) & 0xFF;
            // Packed as 0xAARRGGBB. In little-endian memory that is B, G, R, A, the byte order of
            // a BGRA texture.
            pixels[size_t(y) * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return pixels;
}

// What the portable maths give for the top-left width x height of picture.
std::vector<uint8_t> expected_nv12(const std::vector<uint32_t>& picture, uint32_t stride,
                                   uint32_t width, uint32_t height, uint32_t alignedWidth,
                                   uint32_t alignedHeight) {
    std::vector<uint8_t> out(size_t(alignedWidth) * alignedHeight * 3 / 2);
    const Nv12Target target{out.data(), out.data() + size_t(alignedWidth) * alignedHeight,
                            alignedWidth, alignedHeight};
    // The stride is in pixels, so rows are stride x 4 bytes. The reference maths are the yardstick
    // the converter's bgra_to_nv12 must match byte for byte.
    bgra_to_nv12_reference(reinterpret_cast<const uint8_t*>(picture.data()), stride * 4, width,
                           height, target);
    return out;
}

class CompatibilityNv12ConverterTest : public ::testing::Test {
  protected:
    CompatibilityNv12ConverterTest() : d3d(test_d3d_device()) {}
    D3DDevice d3d;
};

TEST_F(CompatibilityNv12ConverterTest, GivesExactlyThePortableMathsBytes) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        uint32_t sourceWidth, sourceHeight;  // the texture
        uint32_t width, height;              // the picture converted
        uint32_t alignedWidth, alignedHeight;
    } cases[] = {
        {64, 32, 64, 32, 64, 32},
        {64, 32, 64, 32, 80, 48},  // black padding right and below
        {70, 40, 64, 32, 64, 32},  // the top-left corner of a larger texture
    };
    for (const auto& c : cases) {
        const auto picture = known_picture(c.sourceWidth, c.sourceHeight);
        // Each case fills the whole source texture, which may be larger than the converted
        // picture.
        const auto source = make_texture(d3d.device.get(), c.sourceWidth, c.sourceHeight, picture);
        CompatibilityNv12Converter converter(d3d.device.get(), source.get(), c.width, c.height,
                                             c.alignedWidth, c.alignedHeight);
        const auto expected = expected_nv12(picture, c.sourceWidth, c.width, c.height,
                                            c.alignedWidth, c.alignedHeight);
        // The whole buffer is compared, padding included, so the black fill beyond the picture is
        // checked too.
        EXPECT_EQ(converter.convert(), expected) << c.sourceWidth << " " << c.alignedWidth;

        // The next picture of the same texture is read again.
        const auto white =
            std::vector<uint32_t>(size_t(c.sourceWidth) * c.sourceHeight, 0xFFFFFFFFu);
        const D3D11_BOX all{0, 0, 0, c.sourceWidth, c.sourceHeight, 1};
        // Overwrites the whole texture with white after the first conversion.
        d3d.context->UpdateSubresource(source.get(), 0, &all, white.data(), c.sourceWidth * 4, 0);
        const auto& again = converter.convert();
        // The second convert must show white's values, which proves each call copies the source
        // again and does not reuse the earlier staging content.
        EXPECT_EQ(again[0], 235);
        EXPECT_EQ(again[size_t(c.alignedWidth) * c.alignedHeight], 127) << "U of white";
    }
}

// Bad dimensions are category Unsupported, and an unusable source is Unavailable.
TEST_F(CompatibilityNv12ConverterTest, RefusesBadDimensionsAndSources) {
    ASSERT_TRUE(d3d.device);
    const auto bgra = make_texture(d3d.device.get(), 64, 32, known_picture(64, 32));
    const auto rgba =
        make_texture(d3d.device.get(), 64, 32, known_picture(64, 32), DXGI_FORMAT_R8G8B8A8_UNORM);
    const std::string badDimensions = "Invalid dimensions for compatibility NV12 conversion";
    const std::string notBgra = "Compatibility encoder requires a BGRA desktop texture";
    struct Case {
        ID3D11Texture2D* source;
        uint32_t width, height, alignedWidth, alignedHeight;
        std::string text;
        ErrorCategory category;
    } cases[] = {
        {bgra.get(), 63, 32, 64, 32, badDimensions, ErrorCategory::Unsupported},
        {bgra.get(), 64, 31, 64, 32, badDimensions, ErrorCategory::Unsupported},
        {bgra.get(), 0, 32, 64, 32, badDimensions, ErrorCategory::Unsupported},
        {bgra.get(), 64, 32, 62, 32, badDimensions, ErrorCategory::Unsupported},
        {bgra.get(), 64, 32, 65, 32, badDimensions, ErrorCategory::Unsupported},
        {bgra.get(), 64, 32, 64, 33, badDimensions, ErrorCategory::Unsupported},
        {nullptr, 64, 32, 64, 32, badDimensions, ErrorCategory::Unsupported},
        {rgba.get(), 64, 32, 64, 32, notBgra, ErrorCategory::Unavailable},
        {bgra.get(), 66, 32, 66, 32, notBgra, ErrorCategory::Unavailable},
        {bgra.get(), 64, 34, 64, 34, notBgra, ErrorCategory::Unavailable},
    };
    for (const auto& c : cases) {
        try {
            // A temporary is enough: a case passes only by throwing here, and any instance that is
            // built counts as a failure.
            CompatibilityNv12Converter(d3d.device.get(), c.source, c.width, c.height,
                                       c.alignedWidth, c.alignedHeight);
            ADD_FAILURE() << c.width << "x" << c.height << " accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.what(), c.text) << c.width << "x" << c.height;
            EXPECT_EQ(e.category(), c.category);
        }
    }
}

}  // namespace
}  // namespace zel
