#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/input/gamepad_manager.h"
#include "engine/input/win/vigem_bus_client.h"

namespace zel {

// Virtual Xbox 360 controllers on ViGEmBus: the bus is connected once and
// kept for the process; each player's controller is plugged in at that
// player's first event and stays until the backend ends (resetAll only
// neutralises). Connecting, and plugging in each player's controller, are
// tried at most once a second: events arrive on the session's thread, which
// must not search for a missing or refusing bus at every one of them. A bus
// that stops answering is dropped with its controllers and connected again
// later. The two makers stand for the allocations the backend makes (the
// client, a controller record); null means it failed.
class VigemGamepadBackend final : public GamepadBackend {
  public:
    using ClientMaker = std::function<std::unique_ptr<ViGEmBusClient>()>;
    using TargetMaker = std::function<std::unique_ptr<Xbox360Target>()>;

    explicit VigemGamepadBackend(Win32DeviceCalls& calls, ClientMaker makeClient = nullptr,
                                 TargetMaker makeTarget = nullptr);
    // Unplugs every controller while the bus is connected, then disconnects.
    ~VigemGamepadBackend() override;

    void refresh() override;
    bool submit(const RemoteInputEvent& event) override;
    // Every report goes neutral; each plugged-in controller gets its neutral
    // report (failures ignored).
    void resetAll() override;
    bool isAvailable() override;
    std::string statusMessage() override;
    const char* name() override { return "vigem"; }

  private:
    bool connectLocked();
    bool sendLocked(size_t index);
    // After a failed request: a client that disconnected took the bus's
    // controllers with it.
    void noticeLostBusLocked();

    Win32DeviceCalls& calls_;
    std::mutex lock_;  // guards everything below
    ClientMaker makeClient_;
    TargetMaker makeTarget_;
    std::unique_ptr<ViGEmBusClient> client_;
    bool connected_ = false;
    std::array<std::unique_ptr<Xbox360Target>, kGamepadPlayers> targets_;
    // GetTickCount64 values before which no new attempt is made.
    ULONGLONG nextConnectTick_ = 0;
    std::array<ULONGLONG, kGamepadPlayers> nextAddTick_{};
    PlayerReports reports_;
    std::string status_;
};

}  // namespace zel
