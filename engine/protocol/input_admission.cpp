#include "engine/protocol/input_admission.h"

#include <algorithm>

namespace zel {

namespace {

constexpr int64_t kInputMaxFutureUs = 100000;
constexpr int64_t kInputMaxAgeUs = 250000;

// Where each control that can be held keeps its newest sequence.
constexpr size_t kKeyBase = 0;      // + virtual-key code 1..255
constexpr size_t kMouseBase = 256;  // + button 1..3
constexpr size_t kTouchBase = 259;  // + contact 1..10
constexpr size_t kPadBase = 270;    // + (player - 1) * kPadSpan
constexpr size_t kPadSpan = 22;     // whole pad, buttons 1..15, axes 1..6
constexpr size_t kPadAxisBase = 15;

constexpr uint16_t kPadButtons = 15;
constexpr uint16_t kPadAxes = 6;
constexpr uint16_t kTouchContactCount = 10;

// a was sent after b, counting modulo 2^32: at most half the space ahead.
bool is_newer(uint32_t a, uint32_t b) {
    return uint32_t(a - b - 1) <= 0x7FFFFFFEu;
}

// The pad an event of a gamepad kind drives, 1..4 (slot 0 is pad 1).
uint8_t pad_of(const RemoteInputEvent& e) {
    return std::max<uint8_t>(e.player, 1);
}

struct Control {
    size_t index = 0;
    bool release = false;
};

// The control an event acts on, when it is one that can be held, and
// whether the event lets go of it.
std::optional<Control> control_of(const RemoteInputEvent& e) {
    switch (e.kind) {
        case kInputKey:
            if (e.code < 1 || e.code > 255) return std::nullopt;
            return Control{kKeyBase + e.code, e.action == 0};
        case kInputMouseButton:
            if (e.code < 1 || e.code > 3) return std::nullopt;  // the wheel holds nothing
            return Control{kMouseBase + e.code, e.action == 0};
        case kInputTouch:
            if (e.code < 1 || e.code > kTouchContactCount) return std::nullopt;
            return Control{kTouchBase + e.code, e.action == 0};
        default:
            break;
    }
    if (!is_gamepad_kind(e.kind) || pad_of(e) > 4) return std::nullopt;
    const size_t pad = kPadBase + size_t(pad_of(e) - 1) * kPadSpan;
    if (e.kind == kInputGamepadNeutral) return Control{pad, true};
    if (e.kind == kInputGamepadButton) {
        if (e.code < 1 || e.code > kPadButtons) return std::nullopt;
        return Control{pad + e.code, e.action == 0};
    }
    if (e.code < 1 || e.code > kPadAxes) return std::nullopt;
    return Control{pad + kPadAxisBase + e.code, e.x == 0};  // a stick centred, a trigger let go
}

}  // namespace

void ReceiverClock::onPing(uint64_t hostNowUs, uint64_t receiverUs, uint64_t waitedUs) {
    if (receiverUs == 0) {
        count_ = next_ = 0;
        return;
    }
    // Unsigned wrap-around keeps hostile receiver times well-defined.
    samples_[next_] = {int64_t(hostNowUs - receiverUs), waitedUs};
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
    bound();
}

void ReceiverClock::bound() {
    auto lowest = [](const Sample& s) { return int64_t(uint64_t(s.offsetUs) - s.waitedUs); };
    highestUs_ = INT64_MAX;
    lowestUs_ = INT64_MIN;
    for (size_t i = 0; i < count_; ++i) {
        highestUs_ = std::min(highestUs_, samples_[i].offsetUs);
        lowestUs_ = std::max(lowestUs_, lowest(samples_[i]));
    }
    if (lowestUs_ <= highestUs_) return;
    // The pings disagree: the receiver's clock jumped, or drifted more than
    // the waits allow. Only the newest one speaks for it now.
    const Sample newest = samples_[(next_ + kSamples - 1) % kSamples];
    samples_[0] = newest;
    count_ = next_ = 1;
    highestUs_ = newest.offsetUs;
    lowestUs_ = lowest(newest);
}

std::optional<ReceiverClock::Now> ReceiverClock::receiverNow(uint64_t hostNowUs) const {
    if (!valid()) return std::nullopt;
    return Now{hostNowUs - uint64_t(highestUs_), hostNowUs - uint64_t(lowestUs_)};
}

bool InputAdmission::inOrderAndInTime(const protocol::InputReport& input,
                                      std::optional<ReceiverClock::Now> receiverNow) const {
    if (newest_ && !is_newer(input.inputSequence, *newest_)) return false;
    if (receiverNow) {
        if (input.timestampUs == 0) return false;
        const auto youngest = int64_t(receiverNow->earliestUs - input.timestampUs);
        const auto oldest = int64_t(receiverNow->latestUs - input.timestampUs);
        if (youngest > kInputMaxAgeUs || oldest < -kInputMaxFutureUs) return false;
    }
    return true;
}

bool InputAdmission::held(size_t control) const {
    if (control < kPadBase || (control - kPadBase) % kPadSpan != 0) return controls_[control].held;
    // A whole pad is held while any of its buttons, sticks or triggers is.
    return std::any_of(controls_.begin() + ptrdiff_t(control + 1),
                       controls_.begin() + ptrdiff_t(control + kPadSpan),
                       [](const ControlState& c) { return c.held; });
}

bool InputAdmission::lateReleaseAllowed(const protocol::InputReport& input) const {
    const auto control = control_of(input.event);
    if (!control || !control->release || !newest_ || !held(control->index)) return false;
    const uint32_t ahead = input.inputSequence - *newest_;
    const uint32_t behind = *newest_ - input.inputSequence;
    if (std::min(ahead, behind) > kLateReleaseWindow) return false;
    const auto& newest = controls_[control->index].newest;
    return !newest || is_newer(input.inputSequence, *newest);
}

void InputAdmission::remember(const protocol::InputReport& input) {
    const auto control = control_of(input.event);
    if (!control) return;
    // A late event is older than what the control, or the pad's other
    // controls, did since: each place only ever moves forward.
    const auto raise = [&](ControlState& c) {
        if (c.newest && !is_newer(input.inputSequence, *c.newest)) return false;
        c.newest = input.inputSequence;
        return true;
    };
    const bool newest = raise(controls_[control->index]);
    if (!is_gamepad_kind(input.event.kind)) {
        if (newest) controls_[control->index].held = !control->release;
        return;
    }
    const size_t pad = kPadBase + size_t(pad_of(input.event) - 1) * kPadSpan;
    if (input.event.kind == kInputGamepadNeutral) {
        if (!newest) return;
        for (size_t i = pad + 1; i < pad + kPadSpan; ++i) controls_[i].held = false;
        return;
    }
    if (newest) controls_[control->index].held = !control->release;
    // Any event of a pad makes an older neutral for that pad stale.
    raise(controls_[pad]);
}

bool InputAdmission::admit(const protocol::InputReport& input,
                           std::optional<ReceiverClock::Now> receiverNow) {
    if (inOrderAndInTime(input, receiverNow)) {
        newest_ = input.inputSequence;
        remember(input);
        return true;
    }
    if (!lateReleaseAllowed(input)) return false;
    remember(input);
    return true;
}

}  // namespace zel
