#pragma once

// A real Direct3D 11 device for tests of the Windows video code (Wine's,
// when the tests run under Wine), and helpers to fill and read BGRA
// textures. Windows only.

#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <vector>

#include "base/win/com_ptr.h"
#include "engine/video/win/d3d_device.h"
#include "tests/support/under_wine.h"

namespace zel {

// The device the engine would make on the first adapter; empty (with a test
// failure) when there is none.
inline D3DDevice test_d3d_device() {
    D3DDevice d3d;
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.putVoid())) ||
        FAILED(factory->EnumAdapters1(0, adapter.put()))) {
        ADD_FAILURE() << "no DXGI adapter";
        return d3d;
    }
    const HRESULT hr = create_capture_device(adapter.get(), d3d);
    if (FAILED(hr)) ADD_FAILURE() << "D3D11CreateDevice: " << hr;
    return d3d;
}

// A pixel value that names its position: x in the low 12 bits, y above.
inline uint32_t position_pixel(uint32_t x, uint32_t y) {
    return 0xFF000000u | (y << 12) | x;
}

inline std::vector<uint32_t> position_picture(uint32_t width, uint32_t height) {
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) pixels[size_t(y) * width + x] = position_pixel(x, y);
    return pixels;
}

// A default-usage texture holding pixels (width x height, rows packed).
inline ComPtr<ID3D11Texture2D> make_texture(ID3D11Device* device, uint32_t width, uint32_t height,
                                            const std::vector<uint32_t>& pixels,
                                            DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
    const D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, format);
    const D3D11_SUBRESOURCE_DATA data{pixels.data(), width * 4, 0};
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr = device->CreateTexture2D(&desc, &data, texture.put());
    if (FAILED(hr)) ADD_FAILURE() << "CreateTexture2D: " << hr;
    return texture;
}

// The texture's pixels (rows packed), through a staging copy.
inline std::vector<uint32_t> read_texture(const D3DDevice& d3d, ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC stagingDesc = texture_desc(desc.Width, desc.Height, desc.Format);
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(d3d.device->CreateTexture2D(&stagingDesc, nullptr, staging.put()))) {
        ADD_FAILURE() << "staging texture";
        return {};
    }
    d3d.context->CopyResource(staging.get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(d3d.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped))) {
        ADD_FAILURE() << "Map";
        return {};
    }
    std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch);
        std::copy(row, row + desc.Width, pixels.begin() + size_t(y) * desc.Width);
    }
    d3d.context->Unmap(staging.get(), 0);
    return pixels;
}

// An object that answers for IUnknown only: a desktop image that is not a
// texture, a surface without the interface asked for.
class PlainUnknown final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    ULONG references_ = 1;
};

}  // namespace zel
