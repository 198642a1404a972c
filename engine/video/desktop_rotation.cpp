/*
 * Maps desktop rectangles and pixels from a display's unrotated scan-out image into the desktop's
 * orientation. unrotated_box gives the rectangle of the unrotated image that shows a desktop
 * region. rotate_pixels then reads that rectangle and writes its pixels in desktop order. A caller
 * passes the box's width and height as rotate_pixels' boxWidth and boxHeight, with the same
 * rotation for both calls.
 */
#include "engine/video/desktop_rotation.h"

#include <cstring>

namespace zel {

PixelBox unrotated_box(DesktopRotation rotation, uint32_t desktopWidth, uint32_t desktopHeight,
                       uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    // For 90 and 270 degrees the box's width is the region's height and its height the region's
    // width, because the unrotated image is as tall as the desktop is wide.
    switch (rotation) {
        case DesktopRotation::Clockwise90:
            // Desktop (dx, dy) shows unrotated (dy, desktopWidth - 1 - dx).
            return {y, desktopWidth - x - width, y + height, desktopWidth - x};
        case DesktopRotation::Clockwise180:
            // A half turn mirrors both axes, so the region's far corner becomes the box's near
            // one.
            return {desktopWidth - x - width, desktopHeight - y - height, desktopWidth - x,
                    desktopHeight - y};
        case DesktopRotation::Clockwise270:
            // Desktop (dx, dy) shows unrotated (desktopHeight - 1 - dy, dx).
            return {desktopHeight - y - height, x, desktopHeight - y, x + width};
        case DesktopRotation::None:
            break;
    }
    // None, and any value outside the enum, keeps the rectangle as given.
    return {x, y, x + width, y + height};
}

void rotate_pixels(const uint8_t* src, size_t srcPitch, uint32_t boxWidth, uint32_t boxHeight,
                   DesktopRotation rotation, uint8_t* dst, size_t dstPitch) {
    const bool turned =
        rotation == DesktopRotation::Clockwise90 || rotation == DesktopRotation::Clockwise270;
    const uint32_t outWidth = turned ? boxHeight : boxWidth;
    const uint32_t outHeight = turned ? boxWidth : boxHeight;
    for (uint32_t oy = 0; oy < outHeight; ++oy) {
        uint8_t* out = dst + size_t(oy) * dstPitch;
        // Without rotation each row is copied whole, at 4 bytes per pixel.
        if (rotation == DesktopRotation::None) {
            std::memcpy(out, src + size_t(oy) * srcPitch, size_t(outWidth) * 4);
            continue;
        }
        for (uint32_t ox = 0; ox < outWidth; ++ox) {
            uint32_t sx = ox, sy = oy;
            switch (rotation) {
                case DesktopRotation::Clockwise90:
                    // Output (ox, oy) reads box column oy, counting rows from the bottom. For a 3
                    // x 2 box, output (0,0) reads sx 0, sy 1, which is the bottom-left pixel.
                    sx = oy;
                    sy = boxHeight - 1 - ox;
                    break;
                case DesktopRotation::Clockwise180:
                    sx = boxWidth - 1 - ox;
                    sy = boxHeight - 1 - oy;
                    break;
                case DesktopRotation::Clockwise270:
                    // A quarter turn the other way reads from the right end of the row. For a 3 x
                    // 2 box, output (0,0) reads sx 2, sy 0.
                    sx = boxWidth - 1 - oy;
                    sy = ox;
                    break;
                case DesktopRotation::None:
                    break;
            }
            // Each pixel is moved as 4 raw bytes, so the channel order never matters.
            std::memcpy(out + size_t(ox) * 4, src + size_t(sy) * srcPitch + size_t(sx) * 4, 4);
        }
    }
}

}  // namespace zel
