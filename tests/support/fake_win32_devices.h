/*
 * Stands in for the Win32 device, event, wait and SetupDi calls of the gamepad backends. The own
 * driver takes synchronous report writes; the modelled bus takes overlapped requests, each
 * recorded, answered at once by answer() from the plugged and busy serials, and left pending until
 * the caller waits on its event and collects the result with getOverlappedResult. Requests whose
 * code is in unansweredCodes only time out, moving ticks forward, until cancelIoEx gives them
 * back. A broken rule is appended to violations instead of failing the call, so a test checks that
 * list is empty at the end.
 */
#pragma once

// The Win32 device calls of the gamepad backends against two fake drivers:
// the own virtual gamepad device and a ViGEmBus that keeps its plugged-in
// controllers. Every request and the events it used are recorded, and the
// rules a real caller must keep (a fresh auto-reset event per overlapped
// request, waited for, then closed) are checked as it goes. Windows only.

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/input/vigem_bus_protocol.h"
#include "engine/input/win/vigem_bus_client.h"
#include "engine/input/win/win32_device_calls.h"
#include "engine/input/win/zel_gamepad_backend.h"

namespace zel {

class FakeWin32Devices : public Win32DeviceCalls {
  public:
    // The own driver.
    bool zelPresent = false;
    // When false each report is still recorded, but the send fails with
    // ERROR_DEVICE_NOT_CONNECTED.
    bool zelSendWorks = true;
    // Counts every open attempt, including failed ones and those with wrong arguments.
    int zelOpens = 0;
    std::vector<PlayerReport> zelReports;  // every report the driver got
    // What tickCount64 returns; each timed-out wait adds its limit, so timeouts in the caller
    // advance.
    ULONGLONG ticks = 100000;

    // ViGEmBus: its interfaces in index order.
    struct BusInterface {
        std::string path;
        // When false, opening this path fails with ERROR_ACCESS_DENIED.
        bool opens = true;
        // When false, the version check on this interface answers ERROR_NOT_SUPPORTED.
        bool knowsVersion = true;
    };
    std::vector<BusInterface> interfaces;
    // Plugging in one of these answers ERROR_DEV_NOT_EXIST.
    std::set<uint32_t> busySerials;  // serials another program holds
    bool knowsWaitReady = true;      // else ERROR_INVALID_PARAMETER, as older buses
    DWORD waitReadyError = 0;        // a failure other than that
    DWORD submitError = 0;           // the bus's answer to every submit
    DWORD unplugError = 0;
    // Requests of these codes the bus never finishes by itself; a cancel
    // gives them back (ERROR_OPERATION_ABORTED) when cancelGivesBack.
    std::set<DWORD> unansweredCodes;
    bool cancelGivesBack = true;
    std::vector<DWORD> waits;  // the limit of every wait for a request
    int busLists = 0;          // enumerations of the bus's interfaces
    struct Request {
        DWORD code;
        std::vector<uint8_t> in;
    };
    // Every bus request with its code and input bytes, whatever its answer.
    std::vector<Request> busRequests;
    std::set<uint32_t> pluggedSerials;
    std::vector<std::string> busLog;      // "open <path>", "close bus", "cancel", "list destroyed"
    std::vector<std::string> violations;  // rules the caller broke

    // Events made by createEventW and not yet closed.
    size_t liveEvents() const { return events_.size(); }

    HANDLE createFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags) override {
        ++zelOpens;
        if (std::wstring(path) != kZelGamepadDevice || access != GENERIC_WRITE ||
            share != (FILE_SHARE_READ | FILE_SHARE_WRITE) || disposition != OPEN_EXISTING ||
            flags != FILE_ATTRIBUTE_NORMAL) {
            violations.push_back("own driver opened with other arguments");
        }
        // The comma expression records the error, then returns the invalid handle.
        if (!zelPresent) return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
        zelOpen_ = true;
        return kZelHandle;
    }
    HANDLE createFileA(const char* path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags) override {
        busLog.push_back(std::string("open ") + path);
        const DWORD want = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING |
                           FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED;
        if (access != (GENERIC_READ | GENERIC_WRITE) ||
            share != (FILE_SHARE_READ | FILE_SHARE_WRITE) || disposition != OPEN_EXISTING ||
            flags != want) {
            violations.push_back("bus opened with other arguments");
        }
        // Paths match exactly and the first match wins; busOpen_ keeps its index so the version
        // answer reads that interface.
        for (size_t i = 0; i < interfaces.size(); ++i) {
            if (interfaces[i].path != path) continue;
            if (!interfaces[i].opens) return fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
            busOpen_ = i;
            return kBusHandle;
        }
        return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    }
    BOOL deviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                         DWORD outSize, DWORD* bytes, OVERLAPPED* overlapped) override {
        if (out || outSize) violations.push_back("output buffer given");
        if (device == kZelHandle && zelOpen_) {
            if (overlapped) violations.push_back("own driver request overlapped");
            if (code != kZelGamepadReportCode || inSize != kPlayerReportSize)
                violations.push_back("own driver request of another form");
            PlayerReport r{};
            // Copies at most one report; a shorter input leaves the rest zero.
            std::memcpy(r.data(), in, std::min<size_t>(inSize, r.size()));
            zelReports.push_back(r);
            if (!zelSendWorks) return fail(ERROR_DEVICE_NOT_CONNECTED);
            *bytes = 0;
            return TRUE;
        }
        if (device != kBusHandle || busOpen_ < 0) return fail(ERROR_INVALID_HANDLE);
        // The event must come from createEventW, still be open, and not have served an earlier
        // request.
        if (!overlapped || !events_.count(overlapped->hEvent) || used_.count(overlapped->hEvent))
            violations.push_back("bus request without a fresh event");
        if (overlapped) used_.insert(overlapped->hEvent);
        const auto* p = static_cast<const uint8_t*>(in);
        busRequests.push_back({code, std::vector<uint8_t>(p, p + inSize)});
        // The answer is worked out now, so plugged serials change at once even though the caller
        // sees the request as pending.
        pending_ = answer(code, busRequests.back().in);
        pendingFor_ = overlapped;
        unanswered_ = unansweredCodes.count(code) != 0;
        // Every bus request returns FALSE with ERROR_IO_PENDING, so callers always take the
        // overlapped path.
        return fail(ERROR_IO_PENDING);
    }
    DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds) override {
        waits.push_back(milliseconds);
        if (!pendingFor_ || handle != pendingFor_->hEvent)
            violations.push_back("waited for another event");
        // A request the bus answers is signalled at once, whatever the limit.
        if (!unanswered_) return WAIT_OBJECT_0;
        ticks += milliseconds;
        return WAIT_TIMEOUT;
    }
    BOOL cancelIoEx(HANDLE device, OVERLAPPED* overlapped) override {
        busLog.push_back(device == kBusHandle ? "cancel request" : "cancel other request");
        if (overlapped != pendingFor_) violations.push_back("cancelled another request");
        // With cancelGivesBack false the request stays unanswered, so the next wait times out
        // again.
        if (unanswered_ && cancelGivesBack) {
            unanswered_ = false;
            pending_ = ERROR_OPERATION_ABORTED;
        }
        return TRUE;
    }
    BOOL getOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytes,
                             BOOL wait) override {
        if (device != kBusHandle || overlapped != pendingFor_ || !wait)
            violations.push_back("request not waited for");
        // Rather than hang, the fake records the rule break and ends the request as aborted.
        if (unanswered_) {
            // A real caller would wait here for ever.
            violations.push_back("waited without a limit for a request the bus never finishes");
            unanswered_ = false;
            pending_ = ERROR_OPERATION_ABORTED;
        }
        // Cleared so a second collection of the same request counts as a violation.
        pendingFor_ = nullptr;
        *bytes = 0;
        if (pending_ != 0) return fail(pending_);
        return TRUE;
    }
    HANDLE createEventW(BOOL manualReset, BOOL initialState) override {
        if (manualReset || initialState) violations.push_back("event not auto-reset and clear");
        // Each event gets a new handle that is never reused and never equals the fixed driver, bus
        // or list handles.
        const HANDLE e = reinterpret_cast<HANDLE>(uintptr_t(0x10000 + nextEvent_++));
        events_.insert(e);
        return e;
    }
    BOOL cancelIo(HANDLE device) override {
        busLog.push_back(device == kBusHandle ? "cancel" : "cancel other");
        return TRUE;
    }
    BOOL closeHandle(HANDLE handle) override {
        // Events are looked up first, so an event handle never reaches the checks below.
        if (events_.erase(handle)) return TRUE;
        if (handle == kBusHandle && busOpen_ >= 0) {
            busLog.push_back("close bus");
            busOpen_ = -1;
            return TRUE;
        }
        if (handle == kZelHandle && zelOpen_) {
            zelOpen_ = false;
            return TRUE;
        }
        // Also reached when the bus or driver handle is closed twice.
        violations.push_back("closed a handle that is not open");
        return fail(ERROR_INVALID_HANDLE);
    }
    DWORD lastError() override { return error_; }
    ULONGLONG tickCount64() override { return ticks; }
    HDEVINFO setupDiGetClassDevsW(const GUID* interfaceClass, DWORD flags) override {
        if (!IsEqualGUID(*interfaceClass, kVigemBusInterface) ||
            flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
            violations.push_back("listed another class");
        listOpen_ = true;
        ++busLists;
        return kList;
    }
    BOOL setupDiEnumDeviceInterfaces(HDEVINFO set, const GUID*, DWORD index,
                                     SP_DEVICE_INTERFACE_DATA* data) override {
        if (set != kList || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            violations.push_back("bad interface enumeration");
        if (index >= interfaces.size()) return fail(ERROR_NO_MORE_ITEMS);
        // Reserved carries the interface index, which the detail call reads back.
        data->Reserved = index;
        return TRUE;
    }
    BOOL setupDiGetDeviceInterfaceDetailA(HDEVINFO, SP_DEVICE_INTERFACE_DATA* data,
                                          SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
                                          DWORD detailSize, DWORD* requiredSize) override {
        const std::string& path = interfaces.at(data->Reserved).path;
        // Offset of DevicePath plus the path and its terminating null; a 10-character path needs
        // the offset plus 11.
        const DWORD need =
            DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
        if (requiredSize) *requiredSize = need;
        // Lets the caller ask first with no buffer to learn the size, then call again.
        if (!detail || detailSize < need) return fail(ERROR_INSUFFICIENT_BUFFER);
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            violations.push_back("detail cbSize");
        std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
        return TRUE;
    }
    BOOL setupDiDestroyDeviceInfoList(HDEVINFO set) override {
        if (set != kList || !listOpen_) violations.push_back("list destroyed twice");
        listOpen_ = false;
        busLog.push_back("list destroyed");
        return TRUE;
    }

    // The requests of one control code, in order.
    std::vector<Request> requests(DWORD code) const {
        std::vector<Request> out;
        for (const auto& r : busRequests)
            if (r.code == code) out.push_back(r);
        return out;
    }
    // Reads four bytes as little-endian, so 01 00 00 00 at the given offset gives 1.
    static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
    }

  private:
    BOOL fail(DWORD error) {
        error_ = error;
        return FALSE;
    }
    DWORD answer(DWORD code, const std::vector<uint8_t>& in) {
        // The serial sits in bytes 4 to 7 of the input; a shorter input counts as serial 0.
        const uint32_t serial = in.size() >= 8 ? u32(in, 4) : 0;
        switch (code) {
            case vigem::kCheckVersionCode:
                return interfaces[size_t(busOpen_)].knowsVersion ? 0 : ERROR_NOT_SUPPORTED;
            case vigem::kPlugInCode:
                // A serial held by another program or already plugged in is refused.
                if (busySerials.count(serial) || pluggedSerials.count(serial))
                    return ERROR_DEV_NOT_EXIST;
                pluggedSerials.insert(serial);
                return 0;
            case vigem::kWaitReadyCode:
                // Buses that lack the wait-ready request reject it as an unknown parameter.
                if (!knowsWaitReady) return ERROR_INVALID_PARAMETER;
                return waitReadyError;
            case vigem::kSubmitXbox360Code:
                if (!pluggedSerials.count(serial)) return ERROR_DEV_NOT_EXIST;
                return submitError;
            case vigem::kUnplugCode:
                if (unplugError) return unplugError;
                // Unplugging a serial that is not plugged in answers ERROR_DEV_NOT_EXIST.
                return pluggedSerials.erase(serial) ? 0 : ERROR_DEV_NOT_EXIST;
            default:
                // Any other control code is refused as unknown.
                return ERROR_INVALID_FUNCTION;
        }
    }

    inline static const HANDLE kZelHandle = reinterpret_cast<HANDLE>(uintptr_t(0x50));
    inline static const HANDLE kBusHandle = reinterpret_cast<HANDLE>(uintptr_t(0x60));
    inline static const HDEVINFO kList = reinterpret_cast<HDEVINFO>(uintptr_t(0x70));
    bool zelOpen_ = false;
    // -1 while no bus handle is open; deviceIoControl and closeHandle check it.
    int busOpen_ = -1;  // the interface whose handle is open
    bool listOpen_ = false;
    std::set<HANDLE> events_, used_;
    int nextEvent_ = 0;
    DWORD pending_ = 0;
    OVERLAPPED* pendingFor_ = nullptr;
    // Set only for codes in unansweredCodes; cleared by a cancel that gives the request back or by
    // getOverlappedResult.
    bool unanswered_ = false;  // the pending request waits for a cancel
    DWORD error_ = 0;
};

}  // namespace zel
