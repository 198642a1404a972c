#include "engine/input/win/vigem_bus_client.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zel {

using namespace vigem;

const GUID kVigemBusInterface = {
    0x96E42B22, 0xF5E9, 0x42F8, {0xB0, 0x43, 0xED, 0x0F, 0x93, 0x2F, 0x01, 0x4F}};

namespace {

// The interface's device path, or empty when it cannot be read.
std::string interface_path(Win32DeviceCalls& calls, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
    DWORD required = 0;
    calls.setupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required);
    if (required == 0) return {};
    // The record itself must fit, whatever the path's length.
    required = std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    std::vector<uint8_t> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!calls.setupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr)) return {};
    return detail->DevicePath;
}

}  // namespace

namespace {

// One overlapped request's state. The bus writes into it until the request
// completes, so one that neither completes nor cancels is left allocated.
struct OpenRequest {
    OVERLAPPED overlapped{};
};

}  // namespace

ViGEmBusClient::Outcome ViGEmBusClient::request(DWORD code, const void* in, DWORD size) {
    const HANDLE event = calls_.createEventW(FALSE, FALSE);
    if (!event) return {false, calls_.lastError()};
    auto open = std::make_unique<OpenRequest>();
    open->overlapped.hEvent = event;
    DWORD bytes = 0;
    Outcome outcome;
    if (calls_.deviceIoControl(bus_, code, in, size, nullptr, 0, &bytes, &open->overlapped) ||
        calls_.lastError() == ERROR_IO_PENDING) {
        bool done = calls_.waitForSingleObject(event, kBusRequestLimitMs) == WAIT_OBJECT_0;
        if (!done) {
            calls_.cancelIoEx(bus_, &open->overlapped);
            done = calls_.waitForSingleObject(event, kBusCancelLimitMs) == WAIT_OBJECT_0;
            outcome.timedOut = true;
        }
        if (!done) {
            // The bus still owns the request: its state and event stay.
            open.release();
            disconnect();
            return {false, ERROR_TIMEOUT, true};
        }
        outcome.ok = calls_.getOverlappedResult(bus_, &open->overlapped, &bytes, TRUE) != FALSE;
    }
    if (!outcome.ok) outcome.error = calls_.lastError();
    calls_.closeHandle(event);
    if (outcome.timedOut) {
        outcome.ok = false;
        outcome.error = ERROR_TIMEOUT;
        disconnect();
    }
    return outcome;
}

uint32_t ViGEmBusClient::connect() {
    if (connected()) return kBusAlreadyConnected;
    const HDEVINFO set =
        calls_.setupDiGetClassDevsW(&kVigemBusInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return kBusNotFound;
    uint32_t result = kBusNotFound;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0;
         calls_.setupDiEnumDeviceInterfaces(set, &kVigemBusInterface, index, &data); ++index) {
        const std::string path = interface_path(calls_, set, data);
        const HANDLE bus =
            path.empty() ? INVALID_HANDLE_VALUE
                         : calls_.createFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING |
                                                  FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED);
        if (bus == INVALID_HANDLE_VALUE) {
            result = kBusAccessFailed;
            continue;
        }
        bus_ = bus;
        const auto version = check_version_request();
        if (request(kCheckVersionCode, version.data(), DWORD(version.size())).ok) {
            calls_.setupDiDestroyDeviceInfoList(set);
            return kBusSuccess;
        }
        if (connected()) {  // a check that timed out has closed it already
            calls_.closeHandle(bus_);
            bus_ = INVALID_HANDLE_VALUE;
        }
        result = kBusVersionMismatch;
    }
    calls_.setupDiDestroyDeviceInfoList(set);
    return result;
}

uint32_t ViGEmBusClient::add(Xbox360Target* target) {
    if (!target) return kInvalidTarget;
    if (!connected()) return kBusNotFound;
    if (target->state == Xbox360Target::kNone) return kTargetUninitialised;
    if (target->state == Xbox360Target::kPluggedIn) return kAlreadyConnected;
    for (uint32_t tried = 0; tried < kSerialsPerAdd; ++tried) {
        const uint32_t serial = nextSerial_;
        nextSerial_ = serial == kLastSerial ? 1 : serial + 1;
        const auto plug = plug_in_request(serial);
        const Outcome plugged = request(kPlugInCode, plug.data(), DWORD(plug.size()));
        if (plugged.timedOut) return kBusAccessFailed;
        if (!plugged.ok) continue;
        nextSerial_ = 1;
        const auto wait = wait_ready_request(serial);
        const Outcome ready = request(kWaitReadyCode, wait.data(), DWORD(wait.size()));
        if (ready.ok || (!ready.timedOut && ready.error == ERROR_INVALID_PARAMETER)) {
            target->serial = serial;
            target->state = Xbox360Target::kPluggedIn;
            return kBusSuccess;
        }
        if (connected()) {
            const auto unplugRequest = unplug_request(serial);
            request(kUnplugCode, unplugRequest.data(), DWORD(unplugRequest.size()));
        }
        return kBusAccessFailed;
    }
    return kNoFreeSlot;
}

uint32_t ViGEmBusClient::submit(const Xbox360Target* target, const Xbox360Report& report) {
    if (!target) return kInvalidTarget;
    if (!connected()) return kBusNotFound;
    if (target->serial == 0) return kInvalidTarget;
    const auto bytes = submit_request(target->serial, report);
    const Outcome sent = request(kSubmitXbox360Code, bytes.data(), DWORD(bytes.size()));
    if (sent.timedOut) return kBusNotFound;
    return !sent.ok && sent.error == ERROR_ACCESS_DENIED ? kInvalidTarget : kBusSuccess;
}

uint32_t ViGEmBusClient::unplug(Xbox360Target* target) {
    if (!target) return kInvalidTarget;
    if (!connected()) return kBusNotFound;
    if (target->state == Xbox360Target::kNone) return kTargetUninitialised;
    if (target->state != Xbox360Target::kPluggedIn) return kTargetNotPluggedIn;
    const auto bytes = unplug_request(target->serial);
    if (!request(kUnplugCode, bytes.data(), DWORD(bytes.size())).ok) return kRemovalFailed;
    target->state = Xbox360Target::kRemoved;
    return kBusSuccess;
}

void ViGEmBusClient::disconnect() {
    if (!connected()) return;
    calls_.cancelIo(bus_);
    calls_.closeHandle(bus_);
    bus_ = INVALID_HANDLE_VALUE;
}

}  // namespace zel
