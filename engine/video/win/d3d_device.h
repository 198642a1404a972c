#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include "base/win/com_ptr.h"

namespace zel {

// BGRA support (GDI drawing, BGRA textures) and video support (the video
// processor and the hardware encoders): 0x820.
inline constexpr UINT kCaptureDeviceFlags =
    D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

// The engine's one Direct3D 11 device and its immediate context.
struct D3DDevice {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
};

// D3D11CreateDevice on adapter (driver type unknown) with the capture flags
// and feature levels 11.1 then 11.0. The HRESULT of the call.
HRESULT create_capture_device(IDXGIAdapter* adapter, D3DDevice& out);

// Switches on Direct3D multithread protection when the context offers it;
// every later stage shares the device. Absence is ignored.
void protect_multithreaded(ID3D11DeviceContext* context);

// A plain description of a 2-D texture with one mip level, one array slice
// and one sample; callers set usage, bind, CPU and misc flags as they need.
D3D11_TEXTURE2D_DESC texture_desc(UINT width, UINT height, DXGI_FORMAT format);

}  // namespace zel
