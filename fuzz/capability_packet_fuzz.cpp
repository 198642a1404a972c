// The receiver's first packet on TCP: its length from the first 8 bytes,
// what to read next, and the validation. Whatever is accepted builds back
// to the same bytes.
#include <vector>

#include "engine/protocol/packets.h"
#include "fuzz/fuzz_check.h"

using namespace zel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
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
