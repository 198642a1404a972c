/*
 * Models the uinput calls for tests. Each call is first appended to the log as one text line, then
 * offered to the failure hook, and only then checked against and applied to the Device of its
 * descriptor. Descriptors start at 10 and grow by one per successful open; they are never reused,
 * and a closed one stays in devices with closed set. Capability bits and axes are accepted only
 * before UI_DEV_CREATE and writes only after, and the last value of each non-sync event is kept so
 * a test can read a device's current state.
 */
#pragma once

// The uinput system calls as a log and a model of the devices they made: no
// kernel involved. Linux only.

#include <fcntl.h>
#include <linux/uinput.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/input/linux/uinput.h"

namespace zel {

class FakeUinput : public UinputSyscalls {
  public:
    // Everything one descriptor went through: its life steps, every bit and axis it was given,
    // each write kept as its own batch of events, and the latest value for each event type and
    // code.
    struct Device {
        bool created = false, destroyed = false, closed = false;
        std::string name;
        uinput_setup setup{};
        std::vector<std::pair<unsigned long, unsigned long>> bits;  // request, value
        std::vector<uinput_abs_setup> axes;
        std::map<std::pair<uint16_t, uint16_t>, int32_t> state;  // (type, code) -> last value
        std::vector<std::vector<input_event>> writes;
        // A type and code that was never written reads as 0, the same as a written zero.
        int32_t value(uint16_t type, uint16_t code) const {
            const auto it = state.find({type, code});
            return it == state.end() ? 0 : it->second;
        }
    };

    // Every call, in order: "open /dev/uinput", "<fd> UI_SET_KEYBIT 304",
    // "<fd> UI_ABS_SETUP 0", "<fd> UI_DEV_SETUP", "<fd> UI_DEV_CREATE",
    // "<fd> write 20", "<fd> UI_DEV_DESTROY", "<fd> close".
    std::vector<std::string> log;
    std::map<int, Device> devices;
    // Decides the result of each call by its log line: 0 to succeed, or a
    // negated errno.
    std::function<int(const std::string&)> failure = [](const std::string&) { return 0; };

    int open(const char* path, int flags) override {
        const std::string line = std::string("open ") + path;
        log.push_back(line);
        // The hook sees the call before any check, so a test can fail even a valid call, and the
        // failed call still stays in the log.
        if (const int r = failure(line)) return r;
        // Only write-only opens are accepted; a read or read-write open gets -EINVAL.
        if ((flags & O_ACCMODE) != O_WRONLY) return -EINVAL;
        devices[nextFd_] = Device{};
        return nextFd_++;
    }
    int ioctlValue(int fd, unsigned long request, unsigned long value) override {
        // CREATE and DESTROY carry no value, so their lines end at the request name; the others
        // show it, as in "10 UI_SET_KEYBIT 304".
        std::string line = std::to_string(fd) + " " + request_name(request);
        if (request != UI_DEV_CREATE && request != UI_DEV_DESTROY)
            line += " " + std::to_string(value);
        log.push_back(line);
        if (const int r = failure(line)) return r;
        Device* d = find(fd);
        if (!d) return -EBADF;
        if (request == UI_DEV_CREATE) {
            // Creation fails only when UI_DEV_SETUP left both the bus type at 0 and the name
            // empty.
            if (d->setup.id.bustype == 0 && d->name.empty()) return -EINVAL;
            d->created = true;
        } else if (request == UI_DEV_DESTROY) {
            d->destroyed = true;
        } else {
            // Bits set after creation are refused.
            if (d->created) return -EINVAL;
            d->bits.push_back({request, value});
        }
        return 0;
    }
    int ioctlPointer(int fd, unsigned long request, const void* argument) override {
        std::string line = std::to_string(fd) + " " + request_name(request);
        if (request == UI_ABS_SETUP)
            line += " " + std::to_string(static_cast<const uinput_abs_setup*>(argument)->code);
        log.push_back(line);
        if (const int r = failure(line)) return r;
        Device* d = find(fd);
        // An unknown or closed descriptor gets -EINVAL here, not -EBADF as in ioctlValue.
        if (!d || d->created) return -EINVAL;
        if (request == UI_ABS_SETUP) {
            d->axes.push_back(*static_cast<const uinput_abs_setup*>(argument));
        } else if (request == UI_DEV_SETUP) {
            d->setup = *static_cast<const uinput_setup*>(argument);
            d->name = d->setup.name;
        }
        return 0;
    }
    long write(int fd, const void* data, size_t size) override {
        const std::string line =
            std::to_string(fd) + " write " + std::to_string(size / sizeof(input_event));
        log.push_back(line);
        if (const int r = failure(line)) return r;
        Device* d = find(fd);
        if (!d || !d->created || size % sizeof(input_event) != 0) return -EINVAL;
        const auto* events = static_cast<const input_event*>(data);
        d->writes.emplace_back(events, events + size / sizeof(input_event));
        for (const auto& e : d->writes.back()) {
            // EV_SYN events only close a batch, so they change no state.
            if (e.type != EV_SYN) d->state[{e.type, e.code}] = e.value;
        }
        return long(size);
    }
    // Closing is never offered to the failure hook; a second close of the same descriptor gets
    // -EBADF because find hides closed devices.
    int close(int fd) override {
        log.push_back(std::to_string(fd) + " close");
        Device* d = find(fd);
        if (!d) return -EBADF;
        d->closed = true;
        return 0;
    }

    // The devices that exist now (created, not destroyed), by name.
    std::vector<std::string> liveDevices() const {
        std::vector<std::string> out;
        for (const auto& [fd, d] : devices)
            if (d.created && !d.destroyed) out.push_back(d.name);
        return out;
    }
    // The first live device with that name in descriptor order, or null.
    Device* byName(const std::string& name) {
        for (auto& [fd, d] : devices)
            if (d.created && !d.destroyed && d.name == name) return &d;
        return nullptr;
    }

    static std::string request_name(unsigned long request) {
        switch (request) {
            case UI_SET_EVBIT:
                return "UI_SET_EVBIT";
            case UI_SET_KEYBIT:
                return "UI_SET_KEYBIT";
            case UI_SET_ABSBIT:
                return "UI_SET_ABSBIT";
            case UI_SET_PROPBIT:
                return "UI_SET_PROPBIT";
            case UI_ABS_SETUP:
                return "UI_ABS_SETUP";
            case UI_DEV_SETUP:
                return "UI_DEV_SETUP";
            case UI_DEV_CREATE:
                return "UI_DEV_CREATE";
            case UI_DEV_DESTROY:
                return "UI_DEV_DESTROY";
            default:
                // Unknown requests still get a log line, naming the number.
                return "ioctl " + std::to_string(request);
        }
    }

  private:
    Device* find(int fd) {
        const auto it = devices.find(fd);
        // Closed descriptors count as unknown, so every call after close fails.
        return it == devices.end() || it->second.closed ? nullptr : &it->second;
    }
    int nextFd_ = 10;
};

}  // namespace zel
