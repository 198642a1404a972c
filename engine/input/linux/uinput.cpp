#include "engine/input/linux/uinput.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/input/gamepad_status.h"

namespace zel {

namespace {

constexpr uint64_t kRetryMs = 1000;

class KernelUinput final : public UinputSyscalls {
  public:
    int open(const char* path, int flags) override {
        const int fd = ::open(path, flags);
        return fd >= 0 ? fd : -errno;
    }
    int ioctlValue(int fd, unsigned long request, unsigned long value) override {
        return ::ioctl(fd, request, value) >= 0 ? 0 : -errno;
    }
    int ioctlPointer(int fd, unsigned long request, const void* argument) override {
        return ::ioctl(fd, request, argument) >= 0 ? 0 : -errno;
    }
    long write(int fd, const void* data, size_t size) override {
        const ssize_t n = ::write(fd, data, size);
        return n >= 0 ? long(n) : -long(errno);
    }
    int close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
};

input_event make_event(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// Pad buttons 1..11 as keys, in report order; 12..15 are the hat.
constexpr uint16_t kPadKeys[] = {BTN_A,      BTN_B,     BTN_X,    BTN_Y,      BTN_TL,    BTN_TR,
                                 BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};

bool pressed(uint16_t buttons, int button) {
    return (buttons >> (button - 1)) & 1;
}

}  // namespace

UinputSyscalls& system_uinput_syscalls() {
    static KernelUinput sys;
    return sys;
}

int create_uinput_device(UinputSyscalls& sys, const UinputDeviceLayout& layout) {
    const int fd = sys.open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    int r = 0;
    auto step = [&](int result) {
        if (r == 0 && result < 0) r = result;
    };
    for (const uint16_t p : layout.properties) step(sys.ioctlValue(fd, UI_SET_PROPBIT, p));
    if (!layout.keys.empty()) step(sys.ioctlValue(fd, UI_SET_EVBIT, EV_KEY));
    for (const uint16_t k : layout.keys) step(sys.ioctlValue(fd, UI_SET_KEYBIT, k));
    if (!layout.axes.empty()) step(sys.ioctlValue(fd, UI_SET_EVBIT, EV_ABS));
    for (const auto& a : layout.axes) step(sys.ioctlValue(fd, UI_SET_ABSBIT, a.code));
    for (const auto& a : layout.axes) {
        if (r != 0) break;
        uinput_abs_setup abs{};
        abs.code = a.code;
        abs.absinfo.minimum = a.minimum;
        abs.absinfo.maximum = a.maximum;
        abs.absinfo.fuzz = a.fuzz;
        abs.absinfo.flat = a.flat;
        abs.absinfo.resolution = a.resolution;
        step(sys.ioctlPointer(fd, UI_ABS_SETUP, &abs));
    }
    if (r == 0) {
        uinput_setup setup{};
        setup.id.bustype = layout.bustype;
        setup.id.vendor = layout.vendor;
        setup.id.product = layout.product;
        setup.id.version = layout.version;
        std::strncpy(setup.name, layout.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
        step(sys.ioctlPointer(fd, UI_DEV_SETUP, &setup));
    }
    if (r == 0) step(sys.ioctlValue(fd, UI_DEV_CREATE, 0));
    if (r != 0) {
        sys.close(fd);
        return r;
    }
    return fd;
}

void destroy_uinput_device(UinputSyscalls& sys, int fd) {
    sys.ioctlValue(fd, UI_DEV_DESTROY, 0);
    sys.close(fd);
}

int write_uinput_events(UinputSyscalls& sys, int fd, const std::vector<input_event>& events) {
    const size_t size = events.size() * sizeof(input_event);
    const long n = sys.write(fd, events.data(), size);
    if (n < 0) return int(n);
    return size_t(n) == size ? 0 : -EIO;
}

UinputDeviceLayout xbox360_pad_layout(size_t player) {
    UinputDeviceLayout s;
    s.name = "ZEL Virtual Xbox 360 Controller " + std::to_string(player);
    s.bustype = BUS_USB;
    s.vendor = 0x045E;
    s.product = 0x028E;
    s.version = 0x0110;
    s.keys.assign(std::begin(kPadKeys), std::end(kPadKeys));
    for (const uint16_t stick : {ABS_X, ABS_Y, ABS_RX, ABS_RY})
        s.axes.push_back({stick, -32768, 32767, 16, 128, 0});
    for (const uint16_t trigger : {ABS_Z, ABS_RZ}) s.axes.push_back({trigger, 0, 255, 0, 0, 0});
    for (const uint16_t hat : {ABS_HAT0X, ABS_HAT0Y}) s.axes.push_back({hat, -1, 1, 0, 0, 0});
    return s;
}

std::vector<input_event> xbox360_pad_events(const PlayerReport& report) {
    const PlayerState s = read_player_report(report);
    std::vector<input_event> events;
    for (int b = 1; b <= int(std::size(kPadKeys)); ++b)
        events.push_back(make_event(EV_KEY, kPadKeys[b - 1], pressed(s.buttons, b)));
    events.push_back(make_event(EV_ABS, ABS_X, s.leftX));
    events.push_back(make_event(EV_ABS, ABS_Y, s.leftY));
    events.push_back(make_event(EV_ABS, ABS_RX, s.rightX));
    events.push_back(make_event(EV_ABS, ABS_RY, s.rightY));
    events.push_back(make_event(EV_ABS, ABS_Z, xbox360_trigger(s.leftTrigger)));
    events.push_back(make_event(EV_ABS, ABS_RZ, xbox360_trigger(s.rightTrigger)));
    events.push_back(
        make_event(EV_ABS, ABS_HAT0X,
                   int(pressed(s.buttons, kPadDpadRight)) - int(pressed(s.buttons, kPadDpadLeft))));
    events.push_back(
        make_event(EV_ABS, ABS_HAT0Y,
                   int(pressed(s.buttons, kPadDpadDown)) - int(pressed(s.buttons, kPadDpadUp))));
    events.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    return events;
}

UinputGamepadBackend::UinputGamepadBackend(UinputSyscalls& sys, const SteadyClock& clock)
    : sys_(sys), clock_(clock), status_(gamepad_text::kUinputNotChecked) {
    pads_.fill(-1);
}

UinputGamepadBackend::~UinputGamepadBackend() {
    for (const int fd : pads_) {
        if (fd >= 0) destroy_uinput_device(sys_, fd);
    }
}

void UinputGamepadBackend::failedLocked(int error, bool creating) {
    if (error == -ENOENT || error == -ENODEV || error == -ENXIO) {
        reachable_ = false;
        status_ = gamepad_text::kUinputMissing;
    } else if (error == -EACCES || error == -EPERM) {
        reachable_ = false;
        status_ = gamepad_text::kUinputDenied;
    } else {
        status_ = creating ? gamepad_text::uinput_create_failed(-error)
                           : gamepad_text::uinput_open_failed(-error);
    }
}

// Whether /dev/uinput can be opened: checked by opening and closing it, at
// most once a second while it cannot.
bool UinputGamepadBackend::reachLocked() {
    if (reachable_) return true;
    const uint64_t now = clock_.nowNs() / 1'000'000;
    if (now < nextTryMs_) return false;
    nextTryMs_ = now + kRetryMs;
    const int fd = sys_.open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failedLocked(fd, false);
        return false;
    }
    sys_.close(fd);
    reachable_ = true;
    status_ = gamepad_text::kUinputReady;
    return true;
}

bool UinputGamepadBackend::sendLocked(size_t index) {
    if (pads_[index] < 0) {
        if (!reachLocked()) return false;
        const int fd = create_uinput_device(sys_, xbox360_pad_layout(index + 1));
        if (fd < 0) {
            failedLocked(fd, true);
            return false;
        }
        pads_[index] = fd;
    }
    const int r =
        write_uinput_events(sys_, pads_[index], xbox360_pad_events(reports_.report(index)));
    if (r < 0) {
        // The device is made again on the player's next event.
        status_ = gamepad_text::uinput_write_failed(-r);
        destroy_uinput_device(sys_, pads_[index]);
        pads_[index] = -1;
        return false;
    }
    return true;
}

void UinputGamepadBackend::refresh() {
    std::lock_guard<std::mutex> g(lock_);
    reachLocked();
}

bool UinputGamepadBackend::submit(const RemoteInputEvent& event) {
    std::lock_guard<std::mutex> g(lock_);
    const auto index = reports_.apply(event);
    return index && sendLocked(*index);
}

void UinputGamepadBackend::resetAll() {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < kGamepadPlayers; ++i) {
        reports_.neutral(i);
        if (pads_[i] >= 0) sendLocked(i);
    }
}

bool UinputGamepadBackend::isAvailable() {
    std::lock_guard<std::mutex> g(lock_);
    return reachable_;
}

std::string UinputGamepadBackend::statusMessage() {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
}

UinputTouchScreen::~UinputTouchScreen() {
    if (fd_ >= 0) destroy_uinput_device(sys_, fd_);
}

UinputDeviceLayout UinputTouchScreen::layout() {
    UinputDeviceLayout s;
    s.name = "ZEL Virtual Touch Screen";
    s.bustype = BUS_VIRTUAL;
    s.properties = {INPUT_PROP_DIRECT};
    s.keys = {BTN_TOUCH};
    s.axes = {{ABS_X, 0, 65535},
              {ABS_Y, 0, 65535},
              {ABS_MT_SLOT, 0, kTouchContacts - 1},
              {ABS_MT_TRACKING_ID, 0, 65535},
              {ABS_MT_POSITION_X, 0, 65535},
              {ABS_MT_POSITION_Y, 0, 65535}};
    return s;
}

bool UinputTouchScreen::create(int& error) {
    fd_ = create_uinput_device(sys_, layout());
    error = fd_ < 0 ? fd_ : 0;
    return fd_ >= 0;
}

bool UinputTouchScreen::touch(uint8_t contact, TouchPhase phase, uint16_t x, uint16_t y) {
    if (fd_ < 0 || contact < 1 || contact > kTouchContacts) return false;
    const size_t slot = contact - 1;
    const bool wasDown = downOrder_[slot] != 0;
    if (phase != TouchPhase::Down && !wasDown) return false;
    const bool anyDownBefore =
        std::any_of(downOrder_.begin(), downOrder_.end(), [](uint64_t o) { return o != 0; });

    std::vector<input_event> events;
    events.push_back(make_event(EV_ABS, ABS_MT_SLOT, int32_t(slot)));
    auto order = downOrder_;
    auto position = position_;
    if (phase == TouchPhase::Up) {
        events.push_back(make_event(EV_ABS, ABS_MT_TRACKING_ID, -1));
        order[slot] = 0;
    } else {
        if (!wasDown) {
            events.push_back(make_event(EV_ABS, ABS_MT_TRACKING_ID, nextTrackingId_));
            order[slot] = nextOrder_;
        }
        events.push_back(make_event(EV_ABS, ABS_MT_POSITION_X, x));
        events.push_back(make_event(EV_ABS, ABS_MT_POSITION_Y, y));
        position[slot] = {x, y};
    }
    const bool anyDownAfter =
        std::any_of(order.begin(), order.end(), [](uint64_t o) { return o != 0; });
    if (anyDownAfter != anyDownBefore)
        events.push_back(make_event(EV_KEY, BTN_TOUCH, anyDownAfter));
    // Single-touch readers follow the contact that has been down longest.
    size_t oldest = kTouchContacts;
    for (size_t i = 0; i < kTouchContacts; ++i) {
        if (order[i] != 0 && (oldest == kTouchContacts || order[i] < order[oldest])) oldest = i;
    }
    if (oldest != kTouchContacts) {
        events.push_back(make_event(EV_ABS, ABS_X, position[oldest].first));
        events.push_back(make_event(EV_ABS, ABS_Y, position[oldest].second));
    }
    events.push_back(make_event(EV_SYN, SYN_REPORT, 0));
    if (write_uinput_events(sys_, fd_, events) < 0) return false;
    if (phase == TouchPhase::Down && !wasDown) {
        ++nextTrackingId_;
        ++nextOrder_;
    }
    downOrder_ = order;
    position_ = position;
    return true;
}

}  // namespace zel
