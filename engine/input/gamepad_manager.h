#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zel {

struct RemoteInputEvent;

// A driver that presents virtual game controllers to the system. Every
// operation takes the backend's own mutex for its whole duration, so the
// session thread, the main thread and the status writer may call it.
class GamepadBackend {
  public:
    virtual ~GamepadBackend() = default;
    // Tries to reach the driver now, subject to the backend's own retry rules.
    virtual void refresh() = 0;
    // Applies a gamepad event (kinds 4..6) to its player's report and sends
    // the report. False when the event breaks a rule or the driver did not
    // take the report; statusMessage() then says why.
    virtual bool submit(const RemoteInputEvent& event) = 0;
    // Neutral reports for the players the driver knows.
    virtual void resetAll() = 0;
    // Whether the driver is reachable now.
    virtual bool isAvailable() = 0;
    // What the status file shows as "gamepadMessage" (UTF-8).
    virtual std::string statusMessage() = 0;
    // "zel", "vigem" or "uinput".
    virtual const char* name() = 0;
};

// Which backend a process starts with, and the one it switches to once at
// start when the first is not reachable (empty: no fallback).
struct GamepadBackendChoice {
    std::string backend;
    std::string fallback;
    bool operator==(const GamepadBackendChoice&) const = default;
};

// The setting read from "ZEL_GAMEPAD_BACKEND": the value lower-cased when it
// is set, non-empty and shorter than 32 characters, else `defaultName`.
std::string gamepad_backend_setting(const char* value, const char* defaultName);

// Windows (default "vigem"): "zel" is the own driver and is never replaced;
// any other value is ViGEmBus, which falls back to the own driver only when
// the setting is "vigem" (an unknown value means ViGEmBus without fallback).
GamepadBackendChoice windows_gamepad_choice(const std::string& setting);
// Linux (default "uinput"): uinput is the only backend, whatever the value.
GamepadBackendChoice linux_gamepad_choice(const std::string& setting);

// Makes a backend by its name(); this platform's in the process-wide manager.
using GamepadBackendMaker = std::function<std::unique_ptr<GamepadBackend>(const std::string&)>;

// The owner of the gamepad backend: one per process (instance()), which
// lives for the whole engine run; sessions only reset its pads.
class GamepadManager {
  public:
    // The process's manager, made on first use (thread-safe) from the
    // platform's backends and the environment's "ZEL_GAMEPAD_BACKEND".
    static GamepadManager& instance();

    GamepadManager(const GamepadBackendChoice& choice, GamepadBackendMaker make);

    // Brings the backend up at engine start, before any session exists:
    // refresh(), and when the backend is still unreachable and the choice
    // names a fallback, a refreshed fallback that is reachable replaces it.
    // Only the first call does anything.
    void initialise();
    bool submit(const RemoteInputEvent& event);
    // Neutral reports for every pad; called when a receiver connection ends.
    void resetAll();
    bool isAvailable();
    std::string statusMessage();
    // The current backend's name().
    std::string backendName();

  private:
    std::mutex lock_;  // guards backend_ and initialised_
    std::unique_ptr<GamepadBackend> backend_;
    std::string fallback_;
    GamepadBackendMaker make_;
    bool initialised_ = false;
};

}  // namespace zel
