#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/input/gamepad_report.h"

// What the engine's own ViGEmBus client sends to the bus driver and the
// result codes it reports. All integers little-endian.
namespace zel::vigem {

// Device I/O control codes of the bus.
constexpr uint32_t kCheckVersionCode = 0x2AA00C;
constexpr uint32_t kPlugInCode = 0x2AA004;
constexpr uint32_t kWaitReadyCode = 0x2AA010;
constexpr uint32_t kUnplugCode = 0x2AA008;
constexpr uint32_t kSubmitXbox360Code = 0x2AA808;

constexpr uint32_t kBusVersion = 1;
constexpr uint32_t kXbox360WiredType = 0;
constexpr uint16_t kXbox360VendorId = 0x045E;
constexpr uint16_t kXbox360ProductId = 0x028E;
// Serial numbers tried when plugging in a controller, from 1.
constexpr uint32_t kLastSerial = 65535;

// Results of the client's operations.
enum BusResult : uint32_t {
    kBusSuccess = 0x20000000,
    kBusNotFound = 0xE0000001,
    kNoFreeSlot = 0xE0000002,
    kInvalidTarget = 0xE0000003,
    kRemovalFailed = 0xE0000004,
    kAlreadyConnected = 0xE0000005,
    kTargetUninitialised = 0xE0000006,
    kTargetNotPluggedIn = 0xE0000007,
    kBusVersionMismatch = 0xE0000008,
    kBusAccessFailed = 0xE0000009,
    kBusAlreadyConnected = 0xE0000012,
    kBusInvalidHandle = 0xE0000013,
};

std::array<uint8_t, 8> check_version_request();
std::array<uint8_t, 16> plug_in_request(uint32_t serial);
std::array<uint8_t, 8> wait_ready_request(uint32_t serial);
std::array<uint8_t, 8> unplug_request(uint32_t serial);
std::array<uint8_t, 20> submit_request(uint32_t serial, const Xbox360Report& report);

// Upper-case hexadecimal without leading zeros, as the status texts show a
// code ("E0000003").
std::string code_text(uint32_t code);

}  // namespace zel::vigem
