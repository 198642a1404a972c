/*
 * Checks rotate_pixels against hand-worked results. It then checks that unrotated_box and
 * rotate_pixels together recover every listed desktop region from an unrotated image built with
 * the inverse mapping. One pixel is one uint32_t, so byte copies compare as whole values.
 */
#include "engine/video/desktop_rotation.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel {
namespace {

using Pixels = std::vector<uint32_t>;

// Runs rotate_pixels on a tightly packed image. The output pitch uses the turned width, so for 90
// and 270 degrees each output row is height pixels long.
Pixels rotate(const Pixels& src, uint32_t width, uint32_t height, DesktopRotation rotation) {
    Pixels out(src.size());
    const bool turned =
        rotation == DesktopRotation::Clockwise90 || rotation == DesktopRotation::Clockwise270;
    rotate_pixels(reinterpret_cast<const uint8_t*>(src.data()), width * 4, width, height, rotation,
                  reinterpret_cast<uint8_t*>(out.data()), (turned ? height : width) * 4);
    return out;
}

TEST(DesktopRotation, TheUnrotatedImageIsTurnedClockwise) {
    // 3 x 2: 1 2 3 / 4 5 6.
    const Pixels image = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(rotate(image, 3, 2, DesktopRotation::None), image);
    // Worked example: a quarter turn of 1 2 3 / 4 5 6 is 2 wide and 3 tall, giving rows 4 1, 5 2
    // and 6 3. The first column is read from the bottom up.
    EXPECT_EQ(rotate(image, 3, 2, DesktopRotation::Clockwise90), (Pixels{4, 1, 5, 2, 6, 3}));
    EXPECT_EQ(rotate(image, 3, 2, DesktopRotation::Clockwise180), (Pixels{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(rotate(image, 3, 2, DesktopRotation::Clockwise270), (Pixels{3, 6, 2, 5, 1, 4}));
}

// A 7 x 5 desktop whose pixels name their own position, its unrotated image
// built from the other side, and regions of it found back through the box
// and the rotation.
TEST(DesktopRotation, ARegionOfTheDesktopComesBackFromItsBox) {
    const uint32_t dw = 7, dh = 5;
    // Each desktop pixel holds its x shifted up 8 bits and its y in the low byte, so a wrong pixel
    // shows where it came from.
    const auto desktop = [](uint32_t x, uint32_t y) { return (x << 8) | y; };
    struct Region {
        uint32_t x, y, w, h;
    } regions[] = {{0, 0, 7, 5}, {0, 0, 1, 1}, {4, 3, 3, 2}, {1, 2, 4, 1}, {6, 0, 1, 5}};
    for (const auto rotation : {DesktopRotation::None, DesktopRotation::Clockwise90,
                                DesktopRotation::Clockwise180, DesktopRotation::Clockwise270}) {
        const bool turned =
            rotation == DesktopRotation::Clockwise90 || rotation == DesktopRotation::Clockwise270;
        const uint32_t uw = turned ? dh : dw;
        const uint32_t uh = turned ? dw : dh;
        Pixels unrotated(uw * uh);
        for (uint32_t y = 0; y < dh; ++y) {
            for (uint32_t x = 0; x < dw; ++x) {
                uint32_t ux = x, uy = y;
                // This places desktop (x, y) at unrotated (ux, uy), with the same mapping as the
                // comments in unrotated_box.
                if (rotation == DesktopRotation::Clockwise90) ux = y, uy = dw - 1 - x;
                if (rotation == DesktopRotation::Clockwise180) ux = dw - 1 - x, uy = dh - 1 - y;
                if (rotation == DesktopRotation::Clockwise270) ux = dh - 1 - y, uy = x;
                unrotated[uy * uw + ux] = desktop(x, y);
            }
        }
        for (const Region& r : regions) {
            const PixelBox box = unrotated_box(rotation, dw, dh, r.x, r.y, r.w, r.h);
            const uint32_t bw = box.right - box.left, bh = box.bottom - box.top;
            // The box must fit inside the unrotated image and hold exactly as many pixels as the
            // region.
            ASSERT_LE(box.right, uw);
            ASSERT_LE(box.bottom, uh);
            EXPECT_EQ(bw * bh, r.w * r.h);
            Pixels got(r.w * r.h);
            // The source starts at the box's top-left with the unrotated image's full row pitch.
            // Output rows are r.w pixels, the region's width on the desktop.
            rotate_pixels(reinterpret_cast<const uint8_t*>(&unrotated[box.top * uw + box.left]),
                          uw * 4, bw, bh, rotation, reinterpret_cast<uint8_t*>(got.data()),
                          r.w * 4);
            // want lists the region's pixels row by row in desktop order, which is what
            // rotate_pixels must produce.
            Pixels want;
            for (uint32_t y = r.y; y < r.y + r.h; ++y)
                for (uint32_t x = r.x; x < r.x + r.w; ++x) want.push_back(desktop(x, y));
            EXPECT_EQ(got, want) << int(rotation) << " region " << r.x << "," << r.y << " " << r.w
                                 << "x" << r.h;
        }
    }
}

}  // namespace
}  // namespace zel
