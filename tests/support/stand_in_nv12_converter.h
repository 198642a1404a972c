#pragma once

// Stands for the GPU BGRA-to-NV12 converter in front of oneVPL, which needs
// the Direct3D 11 video processor that Wine lacks: an NV12 texture of the
// aligned size, counting conversions. Windows only.

#include <gtest/gtest.h>

#include <memory>

#include "engine/video/win/d3d_device.h"
#include "engine/video/win/intel_encoders.h"

namespace zel {

class StandInNv12Converter final : public ColorConverter {
  public:
    StandInNv12Converter(ID3D11Device* device, uint32_t width, uint32_t height) {
        const D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, DXGI_FORMAT_NV12);
        if (FAILED(device->CreateTexture2D(&desc, nullptr, output_.put())))
            ADD_FAILURE() << "NV12 texture";
    }
    void convert() override { ++converts; }
    VideoTexture* outputTexture() override { return output_.get(); }
    int converts = 0;

  private:
    ComPtr<ID3D11Texture2D> output_;
};

inline Nv12ConverterFactory stand_in_nv12_converter() {
    return [](ID3D11Device* device, ID3D11Texture2D*, uint32_t, uint32_t, uint32_t,
              uint32_t alignedWidth, uint32_t alignedHeight) -> std::unique_ptr<ColorConverter> {
        return std::make_unique<StandInNv12Converter>(device, alignedWidth, alignedHeight);
    };
}

}  // namespace zel
