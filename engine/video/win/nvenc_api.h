#pragma once

// The NVIDIA encode interface as the engine speaks it: the published header
// with its version macros set to API 10.0, so that every structure version
// the engine sends (and the API version of the encode session) is a 10.0
// one, which every driver from 10.0 on accepts. The structures kept their
// 10.0 layout in the later header; the fields added since sit in what 10.0
// reserved, and the engine leaves them zero.
#include <nvEncodeAPI.h>

#undef NVENCAPI_MAJOR_VERSION
#undef NVENCAPI_MINOR_VERSION
#define NVENCAPI_MAJOR_VERSION 10
#define NVENCAPI_MINOR_VERSION 0
