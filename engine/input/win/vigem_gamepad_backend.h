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
// neutralises). The two makers stand for the allocations the backend makes
// (the client, a controller record); null means it failed.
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

    std::mutex lock_;  // guards everything below
    ClientMaker makeClient_;
    TargetMaker makeTarget_;
    std::unique_ptr<ViGEmBusClient> client_;
    bool connected_ = false;
    std::array<std::unique_ptr<Xbox360Target>, kGamepadPlayers> targets_;
    PlayerReports reports_;
    std::string status_;
};

}  // namespace zel
