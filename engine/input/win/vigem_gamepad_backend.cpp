/*
 * Drives virtual Xbox 360 controllers through a bus client. submit folds an event into the
 * per-player reports. sendLocked then connects the client if needed, plugs in that player's target
 * and submits the converted report. Connecting and plugging in are each limited by tick deadlines
 * spaced kRetryMs apart. When an add or submit fails, the code checks whether the client lost the
 * bus; if it did, every target is dropped so it is added again after reconnecting. Every public
 * method takes lock_, and the *Locked helpers expect it already held.
 */
#include "engine/input/win/vigem_gamepad_backend.h"

#include <new>

#include "engine/input/gamepad_status.h"

namespace zel {

using namespace vigem;

namespace {
// The gap between attempts, in tickCount64 milliseconds: a failed connect at tick 5000 makes every
// call before 6000 return false without touching the bus.
constexpr ULONGLONG kRetryMs = 1000;
}  // namespace

VigemGamepadBackend::VigemGamepadBackend(Win32DeviceCalls& calls, ClientMaker makeClient,
                                         TargetMaker makeTarget)
    : calls_(calls),
      makeClient_(std::move(makeClient)),
      makeTarget_(std::move(makeTarget)),
      status_(gamepad_text::kVigemNotChecked) {
    // The default makers use nothrow new, so an allocation failure yields null, which later
    // becomes kVigemNoMemory or kVigemNoTarget instead of an exception.
    if (!makeClient_) {
        makeClient_ = [&calls] {
            return std::unique_ptr<ViGEmBusClient>(new (std::nothrow) ViGEmBusClient(calls));
        };
    }
    if (!makeTarget_) {
        makeTarget_ = [] {
            return std::unique_ptr<Xbox360Target>(new (std::nothrow) Xbox360Target);
        };
    }
}

// Targets are unplugged one by one before the client disconnects; after a lost bus they were
// already reset, so nothing is unplugged then.
VigemGamepadBackend::~VigemGamepadBackend() {
    for (auto& target : targets_) {
        if (target && connected_) client_->unplug(target.get());
        target.reset();
    }
    if (connected_) client_->disconnect();
}

// The deadline is set before the attempt, so both outcomes start the one-second wait. A client
// that fails to connect is kept and reused on the next attempt.
bool VigemGamepadBackend::connectLocked() {
    if (connected_) return true;
    const ULONGLONG now = calls_.tickCount64();
    // nextConnectTick_ starts at 0, so the first call always tries.
    if (now < nextConnectTick_) return false;
    nextConnectTick_ = now + kRetryMs;
    if (!client_) client_ = makeClient_();
    if (!client_) {
        status_ = gamepad_text::kVigemNoMemory;
        return false;
    }
    const uint32_t result = client_->connect();
    if (result != kBusSuccess) {
        status_ = result == kBusNotFound ? gamepad_text::kVigemMissing
                                         : gamepad_text::kVigemConnectFailed;
        return false;
    }
    connected_ = true;
    status_ = gamepad_text::kVigemReady;
    return true;
}

// Each player has its own add deadline, so one player's failing add does not delay another's. A
// target is stored only after add succeeds; otherwise it is destroyed at the end of the block.
bool VigemGamepadBackend::sendLocked(size_t index) {
    if (!targets_[index]) {
        if (!connectLocked()) return false;
        const ULONGLONG now = calls_.tickCount64();
        if (now < nextAddTick_[index]) return false;
        nextAddTick_[index] = now + kRetryMs;
        std::unique_ptr<Xbox360Target> target = makeTarget_();
        if (!target) {
            status_ = gamepad_text::kVigemNoTarget;
            return false;
        }
        const uint32_t added = client_->add(target.get());
        if (added != kBusSuccess) {
            status_ = gamepad_text::vigem_add_failed(added);
            // A refused add may mean the bus went away, which would also invalidate the other
            // players' targets.
            noticeLostBusLocked();
            return false;
        }
        targets_[index] = std::move(target);
    }
    const uint32_t sent =
        client_->submit(targets_[index].get(), to_xbox360(reports_.report(index)));
    if (sent != kBusSuccess) {
        status_ = gamepad_text::vigem_submit_failed(sent);
        noticeLostBusLocked();
        return false;
    }
    return true;
}

// This acts only when the client itself reports disconnected. Targets are reset without an unplug
// because the bus holding them is gone.
void VigemGamepadBackend::noticeLostBusLocked() {
    if (!connected_ || client_->connected()) return;
    connected_ = false;
    for (auto& target : targets_) target.reset();
}

void VigemGamepadBackend::refresh() {
    std::lock_guard<std::mutex> g(lock_);
    connectLocked();
}

bool VigemGamepadBackend::submit(const RemoteInputEvent& event) {
    std::lock_guard<std::mutex> g(lock_);
    const auto index = reports_.apply(event);
    // An empty index returns false without touching the bus.
    return index && sendLocked(*index);
}

void VigemGamepadBackend::resetAll() {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < kGamepadPlayers; ++i) {
        reports_.neutral(i);
        // Only controllers already plugged in are sent their neutral report; this never connects
        // or plugs in.
        if (targets_[i]) client_->submit(targets_[i].get(), to_xbox360(reports_.report(i)));
        // Checked after each player, so a bus lost mid-loop resets the targets and the later
        // players are skipped.
        noticeLostBusLocked();
    }
}

bool VigemGamepadBackend::isAvailable() {
    std::lock_guard<std::mutex> g(lock_);
    return connected_;
}

std::string VigemGamepadBackend::statusMessage() {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
}

}  // namespace zel
