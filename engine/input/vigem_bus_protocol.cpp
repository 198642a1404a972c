/*
 * Lays out the byte buffers the engine's bus client sends as device I/O requests. Each request
 * opens with its own total size as a little-endian 32-bit number, and each one except the version
 * check follows that with the controller serial. The buffers are fixed-size std::arrays that start
 * zero-filled, so bytes that no field covers stay 0.
 */
#include "engine/input/vigem_bus_protocol.h"

#include <cstdio>

namespace zel::vigem {

namespace {

void put_u16_le(uint8_t* p, uint16_t v) {
    // Low byte first; each cast keeps the low 8 bits.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_u32_le(uint8_t* p, uint32_t v) {
    // Lower half at p, upper half at p + 2, so the size 16 is written 10 00 00 00.
    put_u16_le(p, uint16_t(v));
    put_u16_le(p + 2, uint16_t(v >> 16));
}

// The requests that name only a controller: size 8 and the serial.
std::array<uint8_t, 8> serial_request(uint32_t serial) {
    std::array<uint8_t, 8> r{};
    put_u32_le(r.data(), uint32_t(r.size()));
    put_u32_le(r.data() + 4, serial);
    return r;
}

}  // namespace

std::array<uint8_t, 8> check_version_request() {
    std::array<uint8_t, 8> r{};
    put_u32_le(r.data(), uint32_t(r.size()));
    // Bytes 4..7 carry kBusVersion rather than a serial, giving 08 00 00 00 01 00 00 00.
    put_u32_le(r.data() + 4, kBusVersion);
    return r;
}

std::array<uint8_t, 16> plug_in_request(uint32_t serial) {
    std::array<uint8_t, 16> r{};
    put_u32_le(r.data(), uint32_t(r.size()));
    put_u32_le(r.data() + 4, serial);
    // The type fills 8..11, then vendor and product id follow as 16-bit values, so vendor 0x045E
    // is written 5E 04.
    put_u32_le(r.data() + 8, kXbox360WiredType);
    put_u16_le(r.data() + 12, kXbox360VendorId);
    put_u16_le(r.data() + 14, kXbox360ProductId);
    return r;
}

std::array<uint8_t, 8> wait_ready_request(uint32_t serial) {
    return serial_request(serial);
}

std::array<uint8_t, 8> unplug_request(uint32_t serial) {
    return serial_request(serial);
}

std::array<uint8_t, 20> submit_request(uint32_t serial, const Xbox360Report& x) {
    std::array<uint8_t, 20> r{};
    put_u32_le(r.data(), uint32_t(r.size()));
    put_u32_le(r.data() + 4, serial);
    put_u16_le(r.data() + 8, x.buttons);
    r[10] = x.leftTrigger;
    r[11] = x.rightTrigger;
    // The sticks are signed, and the uint16_t cast keeps two's complement: -1 is written FF FF,
    // 32767 is written FF 7F.
    put_u16_le(r.data() + 12, uint16_t(x.thumbLX));
    put_u16_le(r.data() + 14, uint16_t(x.thumbLY));
    put_u16_le(r.data() + 16, uint16_t(x.thumbRX));
    put_u16_le(r.data() + 18, uint16_t(x.thumbRY));
    return r;
}

std::string code_text(uint32_t code) {
    char buffer[16];
    // 16 bytes hold any 32-bit code in hex (at most 8 digits) plus the terminator.
    std::snprintf(buffer, sizeof buffer, "%X", unsigned(code));
    return buffer;
}

}  // namespace zel::vigem
