#pragma once

#include <d3d11.h>

#include <cstdint>
#include <vector>

#include "base/win/com_ptr.h"

namespace zel {

// BGRA texture to NV12 in memory, for encoders that only take system memory:
// each picture is copied to a CPU-readable staging texture and converted
// with the integer BT.709 studio-range maths of nv12_convert.h. Session
// thread only.
class CompatibilityNv12Converter {
  public:
    // width and height: the visible picture (even, non-zero), read from the
    // top-left corner of source; alignedWidth and alignedHeight: the buffer's
    // planes (even, at least the picture). Throws EngineError: category 4 for
    // bad dimensions, category 1 when source is not a large enough BGRA
    // texture or the staging texture cannot be made.
    CompatibilityNv12Converter(ID3D11Device* device, ID3D11Texture2D* source, uint32_t width,
                               uint32_t height, uint32_t alignedWidth, uint32_t alignedHeight);

    // The source's current picture: the Y plane (pitch alignedWidth,
    // alignedHeight rows) then the interleaved UV plane (alignedHeight / 2
    // rows); padding is black. Valid until the next call. Category 2 when the
    // staging texture cannot be mapped.
    const std::vector<uint8_t>& convert();
    // The same into planes of the caller's, sized here to the buffer's
    // size; for callers that hand the planes on and must not have them
    // overwritten by the next picture.
    void convertInto(std::vector<uint8_t>& planes);

  private:
    void convertTo(uint8_t* planes);

    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<ID3D11Texture2D> staging_;
    ID3D11Texture2D* source_;  // not owned
    uint32_t width_, height_, alignedWidth_, alignedHeight_;
    std::vector<uint8_t> buffer_;
};

}  // namespace zel
