#pragma once

#include <windows.h>
// SetupAPI after windows.h.
#include <setupapi.h>

namespace zel {

// The Win32 and SetupAPI calls of the gamepad backends, one method per call
// with the same arguments (minus those the backends always pass as null), so
// their rules are checked against fake drivers.
class Win32DeviceCalls {
  public:
    virtual ~Win32DeviceCalls() = default;
    virtual HANDLE createFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                               DWORD flags) = 0;
    virtual HANDLE createFileA(const char* path, DWORD access, DWORD share, DWORD disposition,
                               DWORD flags) = 0;
    virtual BOOL deviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                                 DWORD outSize, DWORD* bytes, OVERLAPPED* overlapped) = 0;
    virtual BOOL getOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytes,
                                     BOOL wait) = 0;
    virtual HANDLE createEventW(BOOL manualReset, BOOL initialState) = 0;
    virtual DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
    virtual BOOL cancelIo(HANDLE device) = 0;
    virtual BOOL cancelIoEx(HANDLE device, OVERLAPPED* overlapped) = 0;
    virtual BOOL closeHandle(HANDLE handle) = 0;
    virtual DWORD lastError() = 0;
    virtual ULONGLONG tickCount64() = 0;
    virtual HDEVINFO setupDiGetClassDevsW(const GUID* interfaceClass, DWORD flags) = 0;
    virtual BOOL setupDiEnumDeviceInterfaces(HDEVINFO set, const GUID* interfaceClass, DWORD index,
                                             SP_DEVICE_INTERFACE_DATA* data) = 0;
    virtual BOOL setupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                                  SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
                                                  DWORD detailSize, DWORD* requiredSize) = 0;
    virtual BOOL setupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
};

// The system's.
Win32DeviceCalls& system_win32_device_calls();

}  // namespace zel
