/*
 * Writes each player's report to the driver's device with one DeviceIoControl per send. submit
 * applies the event to reports_, and sendLocked opens the device if it is closed, then writes that
 * player's report. Opening is attempted at most once per kReopenMs. A failed write closes the
 * handle, so a later send reopens it. lock_ guards all state, and the *Locked helpers expect it
 * held.
 */
#include "engine/input/win/zel_gamepad_backend.h"

#include "engine/input/gamepad_status.h"

namespace zel {

namespace {
// For example, a failed open at tick 3000 makes refresh, submit and resetAll before 4000 return
// without calling createFileW.
constexpr ULONGLONG kReopenMs = 1000;
}  // namespace

ZelGamepadBackend::ZelGamepadBackend(Win32DeviceCalls& calls)
    : calls_(calls), status_(gamepad_text::kZelNotChecked) {}

// Only a handle from a successful open is closed; INVALID_HANDLE_VALUE marks that none is held.
ZelGamepadBackend::~ZelGamepadBackend() {
    if (device_ != INVALID_HANDLE_VALUE) calls_.closeHandle(device_);
}

bool ZelGamepadBackend::openLocked() {
    if (device_ != INVALID_HANDLE_VALUE) return true;
    const ULONGLONG now = calls_.tickCount64();
    if (now < nextOpenTick_) return false;
    // The deadline is set before the attempt, so a missing device is searched for at most once a
    // second.
    nextOpenTick_ = now + kReopenMs;
    // OPEN_EXISTING fails unless the driver's device already exists, which leaves the kZelMissing
    // status.
    device_ =
        calls_.createFileW(kZelGamepadDevice, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (device_ == INVALID_HANDLE_VALUE) {
        status_ = gamepad_text::kZelMissing;
        return false;
    }
    status_ = gamepad_text::kZelReady;
    return true;
}

bool ZelGamepadBackend::sendLocked(size_t index) {
    if (!openLocked()) return false;
    DWORD bytes = 0;
    const PlayerReport& report = reports_.report(index);
    // The report is the only buffer: no output is expected, and the null overlapped makes the call
    // synchronous.
    if (calls_.deviceIoControl(device_, kZelGamepadReportCode, report.data(), DWORD(report.size()),
                               nullptr, 0, &bytes, nullptr)) {
        return true;
    }
    // Any failed write counts as a lost device; the next open must still pass openLocked's
    // deadline.
    calls_.closeHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
    status_ = gamepad_text::kZelDisconnected;
    return false;
}

void ZelGamepadBackend::refresh() {
    std::lock_guard<std::mutex> g(lock_);
    openLocked();
}

bool ZelGamepadBackend::submit(const RemoteInputEvent& event) {
    std::lock_guard<std::mutex> g(lock_);
    const auto index = reports_.apply(event);
    return index && sendLocked(*index);
}

void ZelGamepadBackend::resetAll() {
    std::lock_guard<std::mutex> g(lock_);
    // Every report is neutral afterwards, sent or not: a pad the driver did
    // not hear about now must not carry the old receiver's held buttons into
    // the next receiver's first report.
    for (size_t i = 0; i < kGamepadPlayers; ++i) reports_.neutral(i);
    // The reports are neutral even when the device cannot be opened.
    if (!openLocked()) return;
    for (size_t i = 0; i < kGamepadPlayers; ++i) {
        // A failed send has already closed the device, and its open deadline would refuse a reopen
        // for the rest of this loop.
        if (!sendLocked(i)) break;
    }
}

bool ZelGamepadBackend::isAvailable() {
    std::lock_guard<std::mutex> g(lock_);
    return device_ != INVALID_HANDLE_VALUE;
}

std::string ZelGamepadBackend::statusMessage() {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
}

}  // namespace zel
