#pragma once

// Input devices and a gamepad backend that write what they are asked to do
// into a list of lines, for tests of the input rules.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/gamepad_manager.h"
#include "engine/input/gamepad_report.h"
#include "engine/input/input_devices.h"

namespace zel {

inline const char* button_name(MouseButton b) {
    return b == MouseButton::Left ? "left" : b == MouseButton::Right ? "right" : "middle";
}
inline const char* phase_name(TouchPhase p) {
    return p == TouchPhase::Down ? "down" : p == TouchPhase::Move ? "move" : "up";
}

// Each call becomes one line: "key 65 down", "absolute 65535 0", "relative
// -5 3", "button left up", "wheel -120", "touch 1 down 100 200". `result`
// decides what each call returns (the line is recorded either way).
class FakeInputDevices : public InputDevices {
  public:
    bool key(uint8_t vk, bool down) override {
        return call("key " + std::to_string(vk) + (down ? " down" : " up"));
    }
    bool moveAbsolute(uint16_t x, uint16_t y) override {
        return call("absolute " + std::to_string(x) + " " + std::to_string(y));
    }
    bool moveRelative(int32_t dx, int32_t dy) override {
        return call("relative " + std::to_string(dx) + " " + std::to_string(dy));
    }
    bool button(MouseButton b, bool down) override {
        return call(std::string("button ") + button_name(b) + (down ? " down" : " up"));
    }
    bool wheel(int32_t delta) override { return call("wheel " + std::to_string(delta)); }
    bool touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y) override {
        return call("touch " + std::to_string(contact) + " " + phase_name(phase) + " " +
                    std::to_string(x) + " " + std::to_string(y));
    }

    std::vector<std::string> calls;
    std::function<bool(const std::string&)> result = [](const std::string&) { return true; };

  private:
    bool call(std::string line) {
        calls.push_back(line);
        return result(line);
    }
};

// A gamepad backend that keeps real player reports and writes its calls to
// a shared log: "<name> refresh", "<name> send <player> <buttons hex>",
// "<name> resetAll". reachable: whether refresh() makes it available.
class FakeGamepadBackend : public GamepadBackend {
  public:
    FakeGamepadBackend(std::string name, bool reachable, std::vector<std::string>& log)
        : name_(std::move(name)), reachable_(reachable), log_(log) {}
    ~FakeGamepadBackend() override { log_.push_back(name_ + " destroyed"); }
    void refresh() override {
        log_.push_back(name_ + " refresh");
        available_ = reachable_;
    }
    bool submit(const RemoteInputEvent& event) override {
        const auto index = reports.apply(event);
        if (!index) return false;
        char buttons[8];
        std::snprintf(buttons, sizeof buttons, "%04x",
                      unsigned(read_player_report(reports.report(*index)).buttons));
        log_.push_back(name_ + " send " + std::to_string(*index + 1) + " " + buttons);
        return available_;
    }
    void resetAll() override {
        log_.push_back(name_ + " resetAll");
        for (size_t i = 0; i < kGamepadPlayers; ++i) reports.neutral(i);
    }
    bool isAvailable() override { return available_; }
    std::string statusMessage() override { return name_ + (available_ ? " ready" : " missing"); }
    const char* name() override { return name_.c_str(); }

    PlayerReports reports;

  private:
    std::string name_;
    bool reachable_;
    bool available_ = false;
    std::vector<std::string>& log_;
};

}  // namespace zel
