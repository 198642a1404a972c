#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// How a display's desktop, as the user sees it, is turned from the image the
// display is scanned out from (what desktop duplication hands over):
// clockwise by this much. A portrait desktop on a landscape panel is turned
// by 90 or 270 degrees, so its duplicated image is as tall as the desktop is
// wide.
enum class DesktopRotation : uint8_t { None, Clockwise90, Clockwise180, Clockwise270 };

// A rectangle of pixels: right and bottom are one past the last.
struct PixelBox {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    bool operator==(const PixelBox&) const = default;
};

// The box of the unrotated image that shows the desktop rectangle (x, y,
// width, height) of a desktop of desktopWidth x desktopHeight as the user
// sees it. The rectangle lies inside the desktop.
PixelBox unrotated_box(DesktopRotation rotation, uint32_t desktopWidth, uint32_t desktopHeight,
                       uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Turns boxWidth x boxHeight pixels of 4 bytes of the unrotated image (rows
// srcPitch bytes apart) into the desktop's orientation at dst (rows dstPitch
// bytes apart): boxWidth x boxHeight pixels for None and Clockwise180,
// boxHeight x boxWidth for Clockwise90 and Clockwise270.
void rotate_pixels(const uint8_t* src, size_t srcPitch, uint32_t boxWidth, uint32_t boxHeight,
                   DesktopRotation rotation, uint8_t* dst, size_t dstPitch);

}  // namespace zel
