// The reference receiver's side of "SMD2": a sequence of datagrams (each
// behind a one-byte length) parsed and put back together by the video and
// audio reassemblers, with the loss count. Memory stays within the bounds
// the reassembler promises, and every completed frame is no larger than a
// frame can be.
#include "engine/protocol/packets.h"
#include "fuzz/fuzz_check.h"
#include "tools/receiver/reassembler.h"

using namespace zel;
using namespace zel::protocol;
using namespace zel::receiver;

namespace {

// Small datagrams and frames, so short inputs reach every bound.
constexpr uint16_t kSmallDatagram = 48;  // 8-byte chunks
constexpr size_t kChunk = kSmallDatagram - kMediaHeaderSize;
constexpr size_t kMaxFrame = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reassembler video(kSmallDatagram, kMaxFrame), audio(kSmallDatagram, kMaxFrame);
    LossCounter videoLoss, audioLoss;
    fuzz::Pieces pieces(data, size);
    std::span<const uint8_t> datagram;
    uint64_t datagrams = 0;
    while (pieces.next(datagram)) {
        MediaHeader header;
        std::span<const uint8_t> payload;
        if (!parse_media_datagram(datagram, header, payload)) continue;
        ZEL_FUZZ_CHECK(header.fragmentIndex < header.fragmentCount);
        ZEL_FUZZ_CHECK(payload.size() == header.payloadLength);
        ++datagrams;
        const bool isVideo = header.mediaType == kMediaVideo;
        (isVideo ? videoLoss : audioLoss).add(header.datagramSequence);
        Reassembler& r = isVideo ? video : audio;
        if (const auto done = r.add(header, payload)) {
            ZEL_FUZZ_CHECK(!done->data.empty());
            ZEL_FUZZ_CHECK(done->data.size() < kMaxFrame + kChunk);
            ZEL_FUZZ_CHECK(done->mediaType == header.mediaType);
        }
        ZEL_FUZZ_CHECK(r.pending() <= Reassembler::kMaxPending);
        ZEL_FUZZ_CHECK(r.heldBytes() <= 2 * kMaxFrame);
    }
    ZEL_FUZZ_CHECK(videoLoss.received() + audioLoss.received() <= datagrams);
    return 0;
}
