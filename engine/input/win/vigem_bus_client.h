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

// How long the session's thread waits for the bus to finish one request.
// The bus answers at once, but for wait-until-ready, which lasts until
// Windows has set the new controller up (tens of milliseconds); a request
// still open after this is cancelled and the bus taken as gone.
inline constexpr DWORD kBusRequestLimitMs = 500;
// After the cancel, how long the bus has to give the request back.
inline constexpr DWORD kBusCancelLimitMs = 100;
// Serials one add tries; the next add goes on from there. A bus that
// refuses every plug-in would otherwise cost 65 535 requests per add.
inline constexpr uint32_t kSerialsPerAdd = 64;

// The engine's own client of the ViGEmBus driver. Every request goes
// overlapped to the bus handle with a fresh auto-reset event and is waited
// for, kBusRequestLimitMs at most; every operation answers with a
// vigem::BusResult. A request the bus does not finish in time disconnects
// the client (its controllers go with the bus handle). Not thread-safe: the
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
    // Plugs the target in under the first serial that the bus takes and
    // waits until the controller is ready (a bus that does not know that
    // request is taken as ready). The search starts from 1, or after a
    // failed add where that add stopped, and tries kSerialsPerAdd serials
    // (kNoFreeSlot when none is taken). A controller that then does not come
    // up is unplugged again and the add fails with kBusAccessFailed, as it
    // does when the bus did not answer in time.
    uint32_t add(Xbox360Target* target);
    // Fails when the bus denies the request (kInvalidTarget) or did not
    // answer in time (kBusNotFound, disconnected); any other outcome counts
    // as delivered.
    uint32_t submit(const Xbox360Target* target, const Xbox360Report& report);
    uint32_t unplug(Xbox360Target* target);
    // Cancels outstanding requests and closes the bus handle.
    void disconnect();

  private:
    struct Outcome {
        bool ok = false;
        DWORD error = 0;
        bool timedOut = false;  // the client has disconnected
    };
    Outcome request(DWORD code, const void* in, DWORD size);

    Win32DeviceCalls& calls_;
    HANDLE bus_ = INVALID_HANDLE_VALUE;
    uint32_t nextSerial_ = 1;
};

}  // namespace zel
