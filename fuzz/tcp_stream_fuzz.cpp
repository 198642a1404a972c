// The reference receiver's TCP stream from the engine, read in pieces of any
// size: metadata, refusal, "SFR1", "SFR2" and "SAU1" packets. Once the
// stream failed it gives nothing more; no packet is larger than allowed.
#include "fuzz/fuzz_check.h"
#include "tools/receiver/tcp_stream.h"

using namespace zel;
using namespace zel::receiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TcpStreamParser parser;
    fuzz::Pieces pieces(data, size);
    std::span<const uint8_t> piece;
    size_t fed = 0, taken = 0;
    while (pieces.next(piece)) {
        parser.append(piece);
        fed += piece.size();
        while (const auto packet = parser.next()) {
            ZEL_FUZZ_CHECK(packet->payload.size() <= TcpStreamParser::kMaxPayload);
            ZEL_FUZZ_CHECK(packet->tag.size() == 4);
            taken += packet->payload.size() + 12;  // at least the smallest header
        }
        if (parser.failed()) {
            ZEL_FUZZ_CHECK(!parser.error().empty());
            ZEL_FUZZ_CHECK(!parser.next());
        }
        ZEL_FUZZ_CHECK(taken + parser.buffered() <= fed);
    }
    return 0;
}
