// "SFB2" datagrams on the engine's video socket: clock pings, key-frame
// requests, input events, transport, audio, decoder and health reports. The
// session token is taken from the datagram itself half of the time, so the
// bodies behind a valid header get explored too. Whatever is accepted keeps
// the rules of its type; pings are answered with a 32-byte reply.
#include "base/bytes.h"
#include "engine/protocol/packets.h"
#include "fuzz/fuzz_check.h"

using namespace zel;
using namespace zel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    uint64_t token = 0x5A454C0000000001ull;
    if (size >= 16 && (data[size - 1] & 1)) token = get_u64_be(data + 8);
    const auto message = parse_feedback(datagram, token);
    if (!message) return 0;
    ZEL_FUZZ_CHECK(size >= kFeedbackMinSize && size <= kFeedbackMaxSize);
    ZEL_FUZZ_CHECK(message->type >= 1 && message->type <= 9 && message->slot <= 4);
    ZEL_FUZZ_CHECK(message->token == token && token != 0);
    switch (message->type) {
        case kClockPing: {
            const auto reply = build_clock_reply(datagram, 1234);
            ZEL_FUZZ_CHECK(reply[5] == kClockReply && get_u64_be(reply.data() + 16) == 1234);
            ZEL_FUZZ_CHECK(get_u64_be(reply.data() + 24) == message->pingClockUs);
            break;
        }
        case kInputEvent:
            ZEL_FUZZ_CHECK(size >= 40);
            ZEL_FUZZ_CHECK(input_event_valid(message->input.event, message->slot));
            ZEL_FUZZ_CHECK(message->input.event.kind != 0);
            break;
        case kTransportReport:
        case kAudioReport:
            ZEL_FUZZ_CHECK(size == 40);
            break;
        case kDecoderStarted:
        case kReferenceRecovered:
            ZEL_FUZZ_CHECK(size == 32 && message->slot == 0 && message->elapsedUs != 0);
            break;
        case kReceiverHealth: {
            const HealthReport& h = message->health;
            ZEL_FUZZ_CHECK((size == 40 || size == 48) && message->slot == 0);
            ZEL_FUZZ_CHECK(h.targetFps >= 1 && h.targetFps <= 240);
            ZEL_FUZZ_CHECK(h.lossMilliPercent <= 100000 && h.timestampUs != 0);
            const auto rebuilt = build_health_report(token, h);
            ZEL_FUZZ_CHECK(rebuilt.size() == size);
            break;
        }
        default:
            break;
    }
    return 0;
}
