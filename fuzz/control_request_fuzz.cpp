// What the host control service reads from receivers. The first byte picks
// the side: a UDP datagram (the rest of the input, of which the service reads
// 4 096 bytes), or a TCP connection whose receives are the pieces of the
// rest, collected into a request line as the service does and then answered
// by the real dispatch, with the window's decision chosen by the second
// byte. A discover reply is one line naming this host; a TCP answer is one
// line with a documented word or a network test length within 0..4 MiB; only
// a well-formed start request reaches the window.
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/core/json.h"
#include "host/net/control_service.h"

using namespace zel;

namespace {

class ScriptedWindow : public StartRequestDecider {
  public:
    int decide(const ReceiverStartRequest& r) override {
        ++calls;
        seen = r;
        return answer;
    }
    int answer = kStartAccepted;
    int calls = 0;
    ReceiverStartRequest seen;
};

constexpr int kDecisions[] = {
    kStartAccepted, kStartCodeRequired, kStartBusy, kStartUnavailable, 0, -1, 5, 1 << 30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] & 1) {
        HostAnnouncement host;
        host.name = "Budi \"PC\"\n";
        host.hostId = "{HOST}";
        int asked = 0;
        const std::string_view datagram(reinterpret_cast<const char*>(data + 1), size - 1);
        const auto reply = answer_discover_datagram(datagram, [&] {
            ++asked;
            return host;
        });
        ZEL_FUZZ_CHECK(
            reply.has_value() ==
            is_receiver_request(datagram.substr(0, kMaxControlRequestBytes), "discover"));
        ZEL_FUZZ_CHECK(asked == (reply ? 1 : 0));
        if (reply) {
            ZEL_FUZZ_CHECK(reply->find_first_of("\r\n") == std::string::npos);
            ZEL_FUZZ_CHECK(jsonString(*reply, "product") == "ZEL Stream Host");
            ZEL_FUZZ_CHECK(jsonString(*reply, "name") == host.name);
            ZEL_FUZZ_CHECK(jsonInt(*reply, "protocolVersion", 0) == 3);
        }
        return 0;
    }

    // The TCP side: receives as they arrive, then the answer.
    ControlRequestBuffer line;
    fuzz::Pieces pieces(data + 2, size - 2);
    std::span<const uint8_t> piece;
    while (!line.complete() && pieces.next(piece)) {
        const size_t room = line.room();
        const size_t before = line.text().size();
        line.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        ZEL_FUZZ_CHECK(line.text().size() == before + std::min(room, piece.size()));
        ZEL_FUZZ_CHECK(line.text().size() <= kMaxControlRequestBytes);
    }
    const std::string& request = line.text();
    ZEL_FUZZ_CHECK(line.complete() == (request.find('\n') != std::string::npos ||
                                       request.size() == kMaxControlRequestBytes));

    ScriptedWindow window;
    window.answer = kDecisions[data[1] % 8];

    const ControlReply reply = answer_control_request(request, "192.168.1.50", window);
    ZEL_FUZZ_CHECK(!reply.head.empty() && reply.head.back() == '\n');
    ZEL_FUZZ_CHECK(reply.head.find('\n') == reply.head.size() - 1);
    if (is_receiver_request(request, "networkTest")) {
        ZEL_FUZZ_CHECK(reply.payloadBytes >= 0 && reply.payloadBytes <= kMaxNetworkTestBytes);
        ZEL_FUZZ_CHECK(reply.head ==
                       "{\"contentLength\":" + std::to_string(reply.payloadBytes) + "}\n");
        ZEL_FUZZ_CHECK(window.calls == 0);
        return 0;
    }
    ZEL_FUZZ_CHECK(reply.payloadBytes == 0);
    const bool start = is_receiver_request(request, "startCast");
    ZEL_FUZZ_CHECK(window.calls == (start ? 1 : 0));
    const std::string word = start ? start_decision_word(window.answer) : "unavailable";
    ZEL_FUZZ_CHECK(reply.head == "{\"status\":\"" + word + "\"}\n");
    if (start) {
        const ReceiverStartRequest& s = window.seen;
        ZEL_FUZZ_CHECK(s.peerAddress == "192.168.1.50");
        ZEL_FUZZ_CHECK(s.accessCode == jsonString(request, "accessCode"));
    }
    return 0;
}
