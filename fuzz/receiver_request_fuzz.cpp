// Requests as the reference receiver's HTTP API reads them: a sequence of
// requests, each cut from the input as method, path, authorization and body
// (pieces with a one-byte length; the method piece picks GET, POST or its own
// bytes). The API answers every one with a status between 100 and 599, every
// JSON answer it gives is valid JSON, a request without the code is refused
// on every endpoint but /v1/info, and a session starts only for a cast the
// code authorised.
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/receiver/json_value.h"
#include "tools/receiver/peer_api.h"

using namespace zel;
using namespace zel::receiver;

namespace {

class CountingSessions : public SessionRunner {
  public:
    void startSession(const CastTarget&, uint64_t) override { ++started; }
    void stopSession() override {}
    int started = 0;
};

std::string text_of(std::span<const uint8_t> piece) {
    return std::string(reinterpret_cast<const char*>(piece.data()), piece.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CountingSessions sessions;
    ApiOptions options;
    options.accessCode = "ABCD";
    options.deviceId = "tv-fuzz";
    ReceiverApi api(options, sessions);

    fuzz::Pieces pieces(data, size);
    std::span<const uint8_t> method, path, authorization, body;
    while (pieces.next(method) && pieces.next(path) && pieces.next(authorization) &&
           pieces.next(body)) {
        ApiRequest request;
        request.method = method.size() == 1 ? (method[0] & 1 ? "POST" : "GET") : text_of(method);
        request.path = text_of(path);
        request.authorization = text_of(authorization);
        request.body = text_of(body);
        const int startedBefore = sessions.started;
        const ApiAnswer answer = api.handle(request);
        ZEL_FUZZ_CHECK(answer.status >= 100 && answer.status <= 599);
        if (answer.json && !answer.hang) ZEL_FUZZ_CHECK(JsonValue::parse(answer.body).has_value());
        const bool authorised = request.authorization == "Bearer ABCD";
        if (!authorised && request.path.rfind("/v1/", 0) == 0 && request.path != "/v1/info") {
            ZEL_FUZZ_CHECK(answer.status >= 400);
        }
        if (sessions.started != startedBefore) {
            ZEL_FUZZ_CHECK(authorised && request.method == "POST" &&
                           request.path == "/v1/zel-cast");
        }
    }
    // What the parser makes of the whole input as one body.
    JsonValue::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
