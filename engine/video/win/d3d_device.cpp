/*
 * Direct3D 11 helpers for capture: making the device, turning on multithread protection for a
 * context, a default texture description, and reading a texture's size.
 */
#include "engine/video/win/d3d_device.h"

#include "engine/video/video_types.h"

namespace zel {

HRESULT create_capture_device(IDXGIAdapter* adapter, D3DDevice& out) {
    // Feature level 11.1 is tried first, then 11.0.
    static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL reached{};
    // The output is reset first, so a failed call leaves no earlier device or context behind.
    out = {};
    return ::D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, kCaptureDeviceFlags,
                               levels, 2, D3D11_SDK_VERSION, out.device.put(), &reached,
                               out.context.put());
}

// Does nothing when the context is null or lacks ID3D10Multithread.
void protect_multithreaded(ID3D11DeviceContext* context) {
    ComPtr<ID3D10Multithread> multithread;
    if (context &&
        SUCCEEDED(context->QueryInterface(__uuidof(ID3D10Multithread), multithread.putVoid()))) {
        multithread->SetMultithreadProtected(TRUE);
    }
}

D3D11_TEXTURE2D_DESC texture_desc(UINT width, UINT height, DXGI_FORMAT format) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_DEFAULT;
    return desc;
}

TextureSize texture_size(VideoTexture* texture) {
    // A null texture gives a zero size.
    if (!texture) return {};
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    return {desc.Width, desc.Height};
}

}  // namespace zel
