/*
 * Forwards each Win32DeviceCalls method to the Win32 or SetupAPI function of the same name. The
 * arguments the interface leaves out, such as security attributes, template files and device info
 * data, are passed as nullptr. system_win32_device_calls hands out one shared instance.
 */
#include "engine/input/win/win32_device_calls.h"

namespace zel {

namespace {

// Holds no state; results and the thread's last error come straight from the system.
class SystemDeviceCalls final : public Win32DeviceCalls {
  public:
    HANDLE createFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags) override {
        // Passes no security attributes and no template file; the W and A forms differ only in the
        // path's character type.
        return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    }
    HANDLE createFileA(const char* path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags) override {
        return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
    }
    BOOL deviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                         DWORD outSize, DWORD* bytes, OVERLAPPED* overlapped) override {
        // DeviceIoControl takes its input buffer as a non-const pointer, while the interface keeps
        // it const, hence the cast.
        return DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, bytes,
                               overlapped);
    }
    BOOL getOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytes,
                             BOOL wait) override {
        // With wait TRUE, this blocks until the overlapped operation finishes.
        return GetOverlappedResult(device, overlapped, bytes, wait);
    }
    HANDLE createEventW(BOOL manualReset, BOOL initialState) override {
        // Creates an unnamed event with default security.
        return CreateEventW(nullptr, manualReset, initialState, nullptr);
    }
    DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds) override {
        return WaitForSingleObject(handle, milliseconds);
    }
    BOOL cancelIo(HANDLE device) override { return CancelIo(device); }
    BOOL cancelIoEx(HANDLE device, OVERLAPPED* overlapped) override {
        return CancelIoEx(device, overlapped);
    }
    BOOL closeHandle(HANDLE handle) override { return CloseHandle(handle); }
    DWORD lastError() override { return GetLastError(); }
    // The backends compare their retry deadlines against this count of milliseconds since boot;
    // being 64-bit, it does not wrap the way GetTickCount does.
    ULONGLONG tickCount64() override { return GetTickCount64(); }
    HDEVINFO setupDiGetClassDevsW(const GUID* interfaceClass, DWORD flags) override {
        // Passes no enumerator and no parent window; the caller's flags decide which devices are
        // listed.
        return SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr, flags);
    }
    BOOL setupDiEnumDeviceInterfaces(HDEVINFO set, const GUID* interfaceClass, DWORD index,
                                     SP_DEVICE_INTERFACE_DATA* data) override {
        // With no device info data, interfaces are enumerated across every device in the set.
        return SetupDiEnumDeviceInterfaces(set, nullptr, interfaceClass, index, data);
    }
    BOOL setupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                          SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
                                          DWORD detailSize, DWORD* requiredSize) override {
        // The trailing nullptr means no SP_DEVINFO_DATA is returned alongside the interface
        // detail.
        return SetupDiGetDeviceInterfaceDetailA(set, data, detail, detailSize, requiredSize,
                                                nullptr);
    }
    BOOL setupDiDestroyDeviceInfoList(HDEVINFO set) override {
        return SetupDiDestroyDeviceInfoList(set);
    }
};

}  // namespace

Win32DeviceCalls& system_win32_device_calls() {
    // A function-local static, built on first use and shared by every caller until the program
    // exits.
    static SystemDeviceCalls calls;
    return calls;
}

}  // namespace zel
