#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/input/remote_input_event.h"

namespace zel {

constexpr size_t kGamepadPlayers = 4;
constexpr size_t kPlayerReportSize = 15;
constexpr int kGamepadButtons = 15;

// One player's controller as both Windows gamepad drivers take it, little-endian:
//   0 player 1..4, fixed at creation    7  right stick X
//   1 buttons, bit n-1 = button n       9  right stick Y (positive = down)
//   3 left stick X                      11 left trigger 0..65535
//   5 left stick Y (positive = down)    13 right trigger 0..65535
using PlayerReport = std::array<uint8_t, kPlayerReportSize>;

// The fields of a report, read back.
struct PlayerState {
    uint8_t player = 0;
    uint16_t buttons = 0;
    int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
    uint16_t leftTrigger = 0, rightTrigger = 0;
    bool operator==(const PlayerState&) const = default;
};
PlayerState read_player_report(const PlayerReport& report);

// Button numbers as the receiver sends them (1..15) and what they mean on an
// Xbox 360 controller.
enum GamepadButton : uint8_t {
    kPadA = 1,
    kPadB,
    kPadX,
    kPadY,
    kPadLeftShoulder,
    kPadRightShoulder,
    kPadBack,
    kPadStart,
    kPadGuide,
    kPadLeftStick,
    kPadRightStick,
    kPadDpadUp,
    kPadDpadDown,
    kPadDpadLeft,
    kPadDpadRight,
};

// Axis numbers of gamepad axis events (action 1): sticks take x in
// -32767..32767, triggers 0..65535.
enum GamepadAxis : uint16_t {
    kAxisLeftX = 1,
    kAxisLeftY,
    kAxisRightX,
    kAxisRightY,
    kAxisLeftTrigger,
    kAxisRightTrigger,
};

// The four players' reports. Not thread-safe: each backend keeps its own
// under its mutex.
class PlayerReports {
  public:
    PlayerReports();
    // Applies a gamepad event (button, axis or neutral) to its player's
    // report: player 0 means player 1. The index 0..3 of the report to send,
    // or nothing, with every report unchanged, when the event breaks a rule
    // (player above 4, unknown kind, button, axis or action, value out of
    // range).
    std::optional<size_t> apply(const RemoteInputEvent& event);
    // Everything but the player byte back to 0.
    void neutral(size_t index);
    const PlayerReport& report(size_t index) const { return reports_[index]; }

  private:
    std::array<PlayerReport, kGamepadPlayers> reports_{};
};

// The 12-byte report of a virtual Xbox 360 controller.
struct Xbox360Report {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
    bool operator==(const Xbox360Report&) const = default;
};

// The Xbox 360 button bit of button n (1..15) is kXbox360ButtonBits[n - 1].
extern const std::array<uint16_t, kGamepadButtons> kXbox360ButtonBits;

// 0..65535 to 0..255, rounded to the nearest.
constexpr uint8_t xbox360_trigger(uint16_t value) {
    return uint8_t((uint32_t(value) + 128) / 257);
}

// Buttons through the table, triggers rounded, Y axes negated (the Xbox 360
// reports up as positive). The report's stick values are never -32768, so
// the negation cannot overflow.
Xbox360Report to_xbox360(const PlayerReport& report);

}  // namespace zel
