#pragma once

#include <mutex>
#include <string>

#include "engine/input/gamepad_manager.h"
#include "engine/input/gamepad_report.h"
#include "engine/input/win/win32_device_calls.h"

namespace zel {

constexpr const wchar_t* kZelGamepadDevice = L"\\\\.\\ZelStreamVirtualGamepad";
// CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_WRITE_ACCESS)
constexpr DWORD kZelGamepadReportCode = 0x22A000;

// The system's own virtual gamepad driver: the whole 15-byte report of a
// player per request. The device is opened at most once a second (by
// refresh, submit or resetAll) and closed again when a send fails.
class ZelGamepadBackend final : public GamepadBackend {
  public:
    explicit ZelGamepadBackend(Win32DeviceCalls& calls);
    ~ZelGamepadBackend() override;

    void refresh() override;
    bool submit(const RemoteInputEvent& event) override;
    // When the device opens: players 1..4 in order go neutral and are sent,
    // up to the first failed send.
    void resetAll() override;
    bool isAvailable() override;
    std::string statusMessage() override;
    const char* name() override { return "zel"; }

  private:
    bool openLocked();
    bool sendLocked(size_t index);

    std::mutex lock_;  // guards everything below
    Win32DeviceCalls& calls_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    ULONGLONG nextOpenTick_ = 0;
    PlayerReports reports_;
    std::string status_;
};

}  // namespace zel
