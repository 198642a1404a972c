#pragma once

#include "engine/video/encoder_selection.h"
#include "engine/video/win/intel_encoders.h"
#include "engine/video/win/mf_encoder.h"
#include "engine/video/win/runtime_library.h"

namespace zel {

// What the Windows backends are built from: the system's by default; tests
// put fake runtimes there.
struct WindowsEncoderRuntimes {
    RuntimeLoader loader = system_runtime_loader();
    MediaFoundationPlatform* mediaFoundation = &system_media_foundation();
    Nv12ConverterFactory gpuConverter = gpu_nv12_converter_factory();
};

// Every slot filled: NVENC, AMF, oneVPL and the Media SDK from their vendor
// runtimes, the GPU and software kinds and the hardware HEVC attempt from
// Media Foundation transforms.
EncoderBackends windows_encoder_backends(const WindowsEncoderRuntimes& runtimes = {});

}  // namespace zel
