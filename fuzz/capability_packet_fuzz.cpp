// The receiver's first packet on TCP: its length from the first 8 bytes,
// what to read next, the validation, and the handshake's verdict on the
// bytes as they arrived (with any ending). Whatever is accepted builds back
// to the same bytes, and the handshake accepts exactly the valid packets.
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/protocol/packets.h"
#include "engine/protocol/receiver_connection.h"
#include "fuzz/fuzz_check.h"

using namespace zel;
using namespace zel::protocol;

namespace {

// The handshake on bytes that arrived before the connection ended as the
// last byte says; empty when it accepted them, else its refusal text.
std::string handshake_verdict(std::span<const uint8_t> bytes) {
    CapabilityBytes capability;
    if (!bytes.empty()) {
        capability.end = CapabilityBytes::End(bytes.back() % 3);
        capability.bytes.assign(bytes.begin(), bytes.end() - 1);
    }
    net::Socket none;  // no peer: a UDP receiver stays on TCP
    ReceiverConnection connection(none, 0);
    try {
        connection.handshake(capability);
    } catch (const EngineError& e) {
        return e.message();
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string verdict = handshake_verdict(bytes);
    if (size > 0) {
        const auto arrived = bytes.first(size - 1);
        const size_t length = arrived.size() >= kCapabilityShortSize
                                  ? capability_packet_length(arrived.first(kCapabilityShortSize))
                                  : 0;
        const bool valid = length != 0 && arrived.size() >= length &&
                           parse_capability_packet(arrived.first(length)).has_value();
        ZEL_FUZZ_CHECK(verdict.empty() == valid);
        ZEL_FUZZ_CHECK(valid || verdict.rfind("Receiver ", 0) == 0);
    }
    const size_t wanted = capability_bytes_wanted(bytes);
    ZEL_FUZZ_CHECK(wanted == kCapabilityShortSize || wanted == kCapabilityUdpSize ||
                   wanted == kCapabilityUdpAudioSize);
    if (size >= kCapabilityShortSize) {
        const size_t length = capability_packet_length(bytes.first(kCapabilityShortSize));
        ZEL_FUZZ_CHECK(length == 0 || length == wanted);
    }
    const auto caps = parse_capability_packet(bytes);
    if (!caps) return 0;
    ZEL_FUZZ_CHECK(size == wanted);
    ZEL_FUZZ_CHECK(!(caps->flags & kFlagRequiresHevc) || (caps->flags & kFlagHevcCapable));
    if (size > kCapabilityShortSize) {
        ZEL_FUZZ_CHECK(caps->token != 0 && caps->videoPort != 0 && caps->audioPort != 0);
        ZEL_FUZZ_CHECK(caps->maxDatagram >= kMinDatagram && caps->maxDatagram <= kMaxDatagram);
    }
    const std::vector<uint8_t> rebuilt = build_capability_packet(*caps);
    ZEL_FUZZ_CHECK(rebuilt == std::vector<uint8_t>(data, data + size));
    const uint8_t channels = receiver_channels(caps->flags);
    ZEL_FUZZ_CHECK(channels == 2 || channels == 6 || channels == 8);
    return 0;
}
