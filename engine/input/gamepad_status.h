#pragma once

#include <cstdint>
#include <string>

// The gamepad backends' status texts as the status file shows them
// ("gamepadMessage"); the host displays them unchanged.
namespace zel::gamepad_text {

// The system's own virtual gamepad driver.
inline constexpr const char* kZelNotChecked = "ZEL Virtual Gamepad belum diperiksa";
inline constexpr const char* kZelReady = "ZEL Virtual Gamepad siap untuk Player 1-4";
inline constexpr const char* kZelMissing = "Driver ZEL Virtual Gamepad belum terpasang";
inline constexpr const char* kZelDisconnected = "Koneksi ke driver ZEL Virtual Gamepad terputus";

// ViGEmBus.
inline constexpr const char* kVigemNotChecked = "ViGEmBus belum diperiksa";
inline constexpr const char* kVigemNoMemory = "Memori untuk ViGEmClient tidak tersedia";
inline constexpr const char* kVigemMissing = "ViGEmBus belum terpasang";
inline constexpr const char* kVigemConnectFailed = "ViGEmBus tidak dapat dihubungkan";
inline constexpr const char* kVigemReady =
    "ViGEmBus siap \xC2\xB7 virtual Xbox 360 \xC2\xB7 hingga 4 pemain";
inline constexpr const char* kVigemNoTarget = "Target virtual Xbox 360 tidak dapat dibuat";
std::string vigem_add_failed(uint32_t code);  // "Menambahkan virtual controller gagal (ViGEm 0x..)"
std::string vigem_submit_failed(uint32_t code);  // "Mengirim input gamepad gagal (ViGEm 0x..)"

// Linux uinput (the same voice).
inline constexpr const char* kUinputNotChecked = "uinput belum diperiksa";
inline constexpr const char* kUinputReady =
    "uinput siap \xC2\xB7 virtual Xbox 360 \xC2\xB7 hingga 4 pemain";
inline constexpr const char* kUinputMissing = "uinput tidak tersedia (/dev/uinput tidak ada)";
inline constexpr const char* kUinputDenied = "Akses ke /dev/uinput ditolak";
std::string uinput_open_failed(int error);  // "/dev/uinput tidak dapat dibuka (errno ..)"
std::string uinput_create_failed(
    int error);  // "Menambahkan virtual controller gagal (uinput errno ..)"
std::string uinput_write_failed(int error);  // "Mengirim input gamepad gagal (uinput errno ..)"

}  // namespace zel::gamepad_text
