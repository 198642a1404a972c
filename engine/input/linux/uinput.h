#pragma once

#include <linux/input.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/input/gamepad_manager.h"
#include "engine/input/gamepad_report.h"
#include "engine/input/input_devices.h"

namespace zel {

constexpr const char* kUinputPath = "/dev/uinput";

// The system calls that make and drive uinput devices. Each returns a
// non-negative result on success or the negated errno.
class UinputSyscalls {
  public:
    virtual ~UinputSyscalls() = default;
    virtual int open(const char* path, int flags) = 0;
    // An ioctl whose argument is an integer (UI_SET_*BIT, UI_DEV_CREATE).
    virtual int ioctlValue(int fd, unsigned long request, unsigned long value) = 0;
    // An ioctl whose argument points at a structure (UI_DEV_SETUP, UI_ABS_SETUP).
    virtual int ioctlPointer(int fd, unsigned long request, const void* argument) = 0;
    virtual long write(int fd, const void* data, size_t size) = 0;
    virtual int close(int fd) = 0;
};

// The kernel's.
UinputSyscalls& system_uinput_syscalls();

struct UinputAxis {
    uint16_t code = 0;
    int32_t minimum = 0, maximum = 0, fuzz = 0, flat = 0, resolution = 0;
};

// What a virtual device offers.
struct UinputDeviceLayout {
    std::string name;
    uint16_t bustype = 0, vendor = 0, product = 0, version = 0;
    std::vector<uint16_t> properties;  // INPUT_PROP_*
    std::vector<uint16_t> keys;        // EV_KEY codes
    std::vector<UinputAxis> axes;      // EV_ABS codes with their ranges
};

// Opens /dev/uinput and creates the device: event, key, axis and property
// bits, then each axis's range, the identity, UI_DEV_CREATE. The device's
// file descriptor, or the negated errno of the first step that failed (the
// descriptor is closed again then).
int create_uinput_device(UinputSyscalls& sys, const UinputDeviceLayout& layout);
// UI_DEV_DESTROY and close.
void destroy_uinput_device(UinputSyscalls& sys, int fd);
// One write of the events; 0, or the negated errno (a short write is EIO).
int write_uinput_events(UinputSyscalls& sys, int fd, const std::vector<input_event>& events);

// An Xbox 360 controller as Linux's own driver for it presents one: the
// same identity, buttons, stick, trigger and hat axes. player: 1..4.
UinputDeviceLayout xbox360_pad_layout(size_t player);
// A player report as the pad's events, ending with SYN_REPORT: buttons as
// keys, sticks as they are (down is positive, as in the report), triggers
// rounded to 0..255, the d-pad as the hat (opposite directions cancel).
std::vector<input_event> xbox360_pad_events(const PlayerReport& report);

// Up to four virtual pads through uinput, one device per player, created on
// that player's first event and kept until the process ends; resetAll only
// neutralises them. Reaching /dev/uinput is tried at most once a second.
class UinputGamepadBackend final : public GamepadBackend {
  public:
    UinputGamepadBackend(UinputSyscalls& sys, const SteadyClock& clock);
    ~UinputGamepadBackend() override;

    void refresh() override;
    bool submit(const RemoteInputEvent& event) override;
    void resetAll() override;
    bool isAvailable() override;
    std::string statusMessage() override;
    const char* name() override { return "uinput"; }

  private:
    bool reachLocked();
    bool sendLocked(size_t index);
    void failedLocked(int error, bool creating);

    std::mutex lock_;  // guards everything below
    UinputSyscalls& sys_;
    const SteadyClock& clock_;
    bool reachable_ = false;
    uint64_t nextTryMs_ = 0;
    std::array<int, kGamepadPlayers> pads_;  // -1 while the player has no device
    PlayerReports reports_;
    std::string status_;
};

// A multitouch screen of ten contacts over uinput (slots 0..9 for contacts
// 1..10, positions 0..65535 across the primary display). Made once by
// create(); without it the caller falls back to the X pointer.
class UinputTouchScreen {
  public:
    explicit UinputTouchScreen(UinputSyscalls& sys) : sys_(sys) {}
    ~UinputTouchScreen();
    // Creates the device; false (and the negated errno in error) when it
    // cannot be made.
    bool create(int& error);
    // A move or up for a contact that is not down is refused; a down for a
    // contact that is down moves it.
    bool touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y);

    static UinputDeviceLayout layout();

  private:
    UinputSyscalls& sys_;
    int fd_ = -1;
    uint16_t nextTrackingId_ = 0;
    uint64_t nextOrder_ = 1;
    std::array<uint64_t, kTouchContacts> downOrder_{};  // 0: not down, else when it went down
    std::array<std::pair<uint16_t, uint16_t>, kTouchContacts> position_{};
};

}  // namespace zel
