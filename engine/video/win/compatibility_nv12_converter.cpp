/*
 * Copies the visible top-left of a BGRA source texture into a CPU-readable staging texture, maps
 * it, and converts it to NV12 in memory with bgra_to_nv12. The constructor checks the dimensions
 * and the source, then makes the staging texture and the output buffer once, both sized from the
 * constructor's arguments. convert and convertInto both go through convertTo and differ only in
 * whose memory receives the planes. Each call copies the source again, so a later call sees
 * whatever the texture holds by then.
 */
#include "engine/video/win/compatibility_nv12_converter.h"

#include "base/engine_error.h"
#include "engine/video/nv12_convert.h"
#include "engine/video/win/d3d_device.h"

namespace zel {

CompatibilityNv12Converter::CompatibilityNv12Converter(ID3D11Device* device,
                                                       ID3D11Texture2D* source, uint32_t width,
                                                       uint32_t height, uint32_t alignedWidth,
                                                       uint32_t alignedHeight)
    : source_(source),
      width_(width),
      height_(height),
      alignedWidth_(alignedWidth),
      alignedHeight_(alignedHeight) {
    // NV12 keeps one UV pair per 2x2 block, so every dimension must be even. For example, a
    // 63-pixel width would leave a column with no chroma.
    if (!device || !source || width == 0 || height == 0 || width % 2 || height % 2 ||
        alignedWidth < width || alignedHeight < height || alignedWidth % 2 || alignedHeight % 2) {
        throw EngineError(ErrorCategory::Unsupported,
                          "Invalid dimensions for compatibility NV12 conversion");
    }
    D3D11_TEXTURE2D_DESC sourceDesc{};
    source->GetDesc(&sourceDesc);
    // The source may be larger than the picture, because only the top-left width x height is read.
    // A 70x40 texture serves a 64x32 picture, but a 64-wide texture cannot serve 66.
    if (sourceDesc.Format != DXGI_FORMAT_B8G8R8A8_UNORM || sourceDesc.Width < width ||
        sourceDesc.Height < height) {
        throw EngineError(ErrorCategory::Unavailable,
                          "Compatibility encoder requires a BGRA desktop texture");
    }
    // The staging texture has the picture's size, not the source's, which is why convertTo copies
    // a box instead of the whole resource.
    D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, staging_.put()))) {
        throw EngineError(ErrorCategory::Unavailable,
                          "Could not create compatibility encoder staging texture");
    }
    device->GetImmediateContext(context_.put());
    // Holds the full Y plane plus the half-height UV plane, for example 80 x 48 = 3840 Y bytes and
    // 1920 UV bytes, 5760 in all.
    buffer_.resize(size_t(alignedWidth) * alignedHeight * 3 / 2);
}

const std::vector<uint8_t>& CompatibilityNv12Converter::convert() {
    convertTo(buffer_.data());
    return buffer_;
}

void CompatibilityNv12Converter::convertInto(std::vector<uint8_t>& planes) {
    // Resized on every call, so a caller's vector of any size, empty included, ends up exactly the
    // buffer's size before it is written.
    planes.resize(buffer_.size());
    convertTo(planes.data());
}

void CompatibilityNv12Converter::convertTo(uint8_t* planes) {
    // A box rather than CopyResource: the source may be larger than the
    // picture, and a whole-resource copy between textures of different sizes
    // does nothing.
    const D3D11_BOX box{0, 0, 0, width_, height_, 1};
    context_->CopySubresourceRegion(staging_.get(), 0, 0, 0, 0, source_, 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Mapping for read comes after the copy on the same immediate context, so the bytes read are
    // the picture just copied.
    const HRESULT hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        throw EngineError(ErrorCategory::EncoderFailed,
                          hresult_text("Map compatibility encoder staging texture", hr));
    }
    uint8_t* y = planes;
    // The UV plane starts right after alignedWidth x alignedHeight Y bytes, matching the size the
    // buffer was given.
    const Nv12Target target{y, y + size_t(alignedWidth_) * alignedHeight_, alignedWidth_,
                            alignedHeight_};
    // The mapped row pitch is passed because the driver may pad staging rows beyond width x 4
    // bytes.
    bgra_to_nv12(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch, width_, height_,
                 target);
    context_->Unmap(staging_.get(), 0);
}

}  // namespace zel
