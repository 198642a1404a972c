#include "engine/input/gamepad_status.h"

#include "engine/input/vigem_bus_protocol.h"

namespace zel::gamepad_text {

std::string vigem_add_failed(uint32_t code) {
    return "Menambahkan virtual controller gagal (ViGEm 0x" + vigem::code_text(code) + ")";
}

std::string vigem_submit_failed(uint32_t code) {
    return "Mengirim input gamepad gagal (ViGEm 0x" + vigem::code_text(code) + ")";
}

std::string uinput_open_failed(int error) {
    return "/dev/uinput tidak dapat dibuka (errno " + std::to_string(error) + ")";
}

std::string uinput_create_failed(int error) {
    return "Menambahkan virtual controller gagal (uinput errno " + std::to_string(error) + ")";
}

std::string uinput_write_failed(int error) {
    return "Mengirim input gamepad gagal (uinput errno " + std::to_string(error) + ")";
}

}  // namespace zel::gamepad_text
