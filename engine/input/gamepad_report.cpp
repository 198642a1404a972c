/*
 * Keeps one fixed-size report per player, updates it from remote gamepad events, and converts a
 * report to the Xbox360Report layout. Byte 0 holds the 1-based player number, set in the
 * constructor and never cleared. Buttons, four stick axes and two triggers follow as 16-bit
 * little-endian words. apply checks each event and returns the index of the report it changed, or
 * nothing when it rejected the event, so the caller knows which report to send.
 */
#include "engine/input/gamepad_report.h"

namespace zel {

namespace {

// Every field starts after byte 0, so axis_offset can use 0 to mean an unknown axis.
constexpr size_t kButtonsAt = 1;
constexpr size_t kLeftXAt = 3;
constexpr size_t kLeftYAt = 5;
constexpr size_t kRightXAt = 7;
constexpr size_t kRightYAt = 9;
constexpr size_t kLeftTriggerAt = 11;
constexpr size_t kRightTriggerAt = 13;

// Sticks stop at ±32767, while triggers span the full unsigned 16-bit range.
constexpr int32_t kStickLimit = 32767;
constexpr int32_t kTriggerLimit = 65535;

// The low byte comes first, so the bytes 0x34, 0x12 read as 0x1234.
uint16_t get_u16_le(const PlayerReport& r, size_t at) {
    return uint16_t(r[at] | (r[at + 1] << 8));
}
void put_u16_le(PlayerReport& r, size_t at, uint16_t v) {
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}

size_t axis_offset(uint16_t axis) {
    switch (axis) {
        case kAxisLeftX:
            return kLeftXAt;
        case kAxisLeftY:
            return kLeftYAt;
        case kAxisRightX:
            return kRightXAt;
        case kAxisRightY:
            return kRightYAt;
        case kAxisLeftTrigger:
            return kLeftTriggerAt;
        case kAxisRightTrigger:
            return kRightTriggerAt;
        default:
            return 0;
    }
}

}  // namespace

// Entry n gives the output bit for button code n+1, which is bit n of the report's button word.
const std::array<uint16_t, kGamepadButtons> kXbox360ButtonBits = {
    0x1000, 0x2000, 0x4000, 0x8000,  // A B X Y
    0x0100, 0x0200,                  // shoulders
    0x0020, 0x0010, 0x0400,          // back, start, guide
    0x0040, 0x0080,                  // stick presses
    0x0001, 0x0002, 0x0004, 0x0008,  // d-pad up, down, left, right
};

PlayerState read_player_report(const PlayerReport& r) {
    PlayerState s;
    s.player = r[0];
    s.buttons = get_u16_le(r, kButtonsAt);
    // The stored word is reinterpreted as signed, so a stick value of -100 stored as 0xFF9C reads
    // back as -100.
    s.leftX = int16_t(get_u16_le(r, kLeftXAt));
    s.leftY = int16_t(get_u16_le(r, kLeftYAt));
    s.rightX = int16_t(get_u16_le(r, kRightXAt));
    s.rightY = int16_t(get_u16_le(r, kRightYAt));
    s.leftTrigger = get_u16_le(r, kLeftTriggerAt);
    s.rightTrigger = get_u16_le(r, kRightTriggerAt);
    return s;
}

PlayerReports::PlayerReports() {
    // Stamps player numbers 1 through kGamepadPlayers into byte 0 of each report.
    for (size_t i = 0; i < kGamepadPlayers; ++i) reports_[i][0] = uint8_t(i + 1);
}

void PlayerReports::neutral(size_t index) {
    PlayerReport& r = reports_[index];
    // Starts at byte 1, so the player number survives a reset.
    for (size_t i = 1; i < kPlayerReportSize; ++i) r[i] = 0;
}

std::optional<size_t> PlayerReports::apply(const RemoteInputEvent& e) {
    // Player 0 is treated as player 1, and numbers above kGamepadPlayers are rejected.
    const size_t player = e.player == 0 ? 1 : e.player;
    if (player > kGamepadPlayers) return std::nullopt;
    const size_t index = player - 1;
    PlayerReport& r = reports_[index];
    switch (e.kind) {
        case kInputGamepadNeutral:
            neutral(index);
            return index;
        case kInputGamepadButton: {
            // Codes 1..kGamepadButtons map to bit code-1. Action 1 presses, 0 releases, and any
            // other action is rejected; for example, code 3 with action 1 sets 0x0004.
            if (e.code < 1 || e.code > kGamepadButtons || e.action > 1) return std::nullopt;
            const uint16_t bit = uint16_t(1u << (e.code - 1));
            const uint16_t buttons = get_u16_le(r, kButtonsAt);
            put_u16_le(r, kButtonsAt,
                       e.action ? uint16_t(buttons | bit) : uint16_t(buttons & ~bit));
            return index;
        }
        case kInputGamepadAxis: {
            const size_t at = axis_offset(e.code);
            // Axis events must carry action 1 and name a known axis.
            if (e.action != 1 || at == 0) return std::nullopt;
            const bool trigger = at == kLeftTriggerAt || at == kRightTriggerAt;
            // -32768 stays out so that negating a stick value is always safe.
            const bool inRange = trigger ? e.x >= 0 && e.x <= kTriggerLimit
                                         : e.x >= -kStickLimit && e.x <= kStickLimit;
            if (!inRange) return std::nullopt;
            // A negative stick value is stored in two's complement, and a trigger is stored as is,
            // up to 65535.
            put_u16_le(r, at, uint16_t(e.x));
            return index;
        }
        default:
            return std::nullopt;
    }
}

Xbox360Report to_xbox360(const PlayerReport& report) {
    const PlayerState s = read_player_report(report);
    Xbox360Report x;
    for (int n = 0; n < kGamepadButtons; ++n) {
        // Bits with no button set contribute nothing, so x.buttons starts from its default and
        // gains one mapped bit for each pressed button.
        if (s.buttons & (1u << n)) x.buttons = uint16_t(x.buttons | kXbox360ButtonBits[size_t(n)]);
    }
    x.leftTrigger = xbox360_trigger(s.leftTrigger);
    x.rightTrigger = xbox360_trigger(s.rightTrigger);
    x.thumbLX = s.leftX;
    // Y values change sign between the two layouts, so a leftY of 1000 becomes -1000.
    x.thumbLY = int16_t(-s.leftY);
    x.thumbRX = s.rightX;
    x.thumbRY = int16_t(-s.rightY);
    return x;
}

}  // namespace zel
