#pragma once

#include <cstdint>

#include "engine/input/gamepad_report.h"
#include "engine/input/vigem_bus_protocol.h"
#include "engine/input/win/win32_device_calls.h"

namespace zel {

// The device interface class under which ViGEmBus appears:
// {96E42B22-F5E9-42F8-B043-ED0F932F014F}.
extern const GUID kVigemBusInterface;

// One virtual Xbox 360 controller as the client knows it.
struct Xbox360Target {
    enum State : uint8_t { kNone = 0, kInitialised = 1, kPluggedIn = 2, kRemoved = 3 };
    State state = kInitialised;
    uint32_t serial = 0;  // 0 until plugged in
    uint16_t vendorId = vigem::kXbox360VendorId;
    uint16_t productId = vigem::kXbox360ProductId;
    uint32_t type = vigem::kXbox360WiredType;
};

// The engine's own client of the ViGEmBus driver. Every request goes
// overlapped to the bus handle with a fresh auto-reset event and is waited
// for; every operation answers with a vigem::BusResult. Not thread-safe: the
// backend that owns it serialises.
class ViGEmBusClient {
  public:
    explicit ViGEmBusClient(Win32DeviceCalls& calls) : calls_(calls) {}
    ~ViGEmBusClient() { disconnect(); }
    ViGEmBusClient(const ViGEmBusClient&) = delete;
    ViGEmBusClient& operator=(const ViGEmBusClient&) = delete;

    // Opens the first present bus interface, in index order, that opens and
    // accepts our version. Already connected: kBusAlreadyConnected; no
    // interface: kBusNotFound; else the last interface's failure
    // (kBusAccessFailed when it did not open, kBusVersionMismatch).
    uint32_t connect();
    bool connected() const { return bus_ != INVALID_HANDLE_VALUE; }
    // Plugs the target in under the first serial from 1 that the bus takes
    // and waits until the controller is ready (a bus that does not know that
    // request is taken as ready). A controller that then does not come up is
    // unplugged again and the add fails with kBusAccessFailed.
    uint32_t add(Xbox360Target* target);
    // Fails only when the bus denies the request (kInvalidTarget); any other
    // outcome counts as delivered.
    uint32_t submit(const Xbox360Target* target, const Xbox360Report& report);
    uint32_t unplug(Xbox360Target* target);
    // Cancels outstanding requests and closes the bus handle.
    void disconnect();

  private:
    struct Outcome {
        bool ok = false;
        DWORD error = 0;
    };
    Outcome request(DWORD code, const void* in, DWORD size);

    Win32DeviceCalls& calls_;
    HANDLE bus_ = INVALID_HANDLE_VALUE;
};

}  // namespace zel
