// Receiver HTTP answers as the host reads them. The first six bytes pick the
// status of each endpoint's answer (info, automatic pairing, capabilities,
// status, cast, stop; "no answer" among them), the rest are their bodies,
// cut at zero bytes. Each answer goes through the request helper's rules,
// then the real pairing, cast and stop workers run against a receiver that
// answers so. Ok means a 2xx status and no error text, a refusal always has
// its text (401 the code text); a pairing that succeeds hands back a usable
// code; the engine only ever starts with a profile inside the documented
// ranges, and a cast succeeds only when the receiver accepted it.
#include <map>
#include <string>
#include <vector>

#include "base/access_code.h"
#include "fuzz/fuzz_check.h"
#include "host/core/json.h"
#include "host/net/cast.h"
#include "host/net/http_client.h"
#include "host/net/pairing.h"
#include "host/ui/localisation.h"

using namespace zel;

namespace {

// The order matches the six leading status bytes: byte i sets the answer for entry i. Each string
// is "method path", the same key ScriptedReceiver::request builds from a request, so the workers'
// requests find these answers.
constexpr const char* kEndpoints[] = {"GET /v1/info",         "POST /v1/pair/automatic",
                                      "GET /v1/capabilities", "GET /v1/status",
                                      "POST /v1/zel-cast",    "POST /v1/stop"};
// Indexed by a byte % 16. Status 0 becomes a NoAnswer exchange, and 199, 299 and 300 sit on both
// sides of the 2xx range that the ok check tests. Indices 0, 13, 14 and 15 all give 200; for
// example, byte 0x2E is 46, 46 % 16 = 14, which gives 200.
constexpr uint32_t kStatuses[] = {200, 204, 299, 300, 401, 403, 404, 409,
                                  500, 503, 0,   100, 199, 200, 200, 200};

// A fake HttpClient that answers each request from a table keyed by "method path" and counts how
// often each key was asked.
class ScriptedReceiver : public HttpClient {
  public:
    HttpResult request(const HttpRequest& r) override {
        const std::string key = r.method + " " + r.path;
        asked[key]++;
        // count() is used instead of operator[] so an unknown key gets a default-constructed
        // HttpExchange without adding an entry to the table.
        if (!exchanges.count(key)) return finish_http_result(HttpExchange{});
        return finish_http_result(exchanges[key]);
    }
    std::map<std::string, HttpExchange> exchanges;
    std::map<std::string, int> asked;
};

// The ranges as the test states them: one of four 16:9 sizes, one of four frame rates, one of
// three codec names, and 1 to 100 Mbps inclusive. For example, 1920x1080 at 60 fps with "h264" at
// 20 Mbps passes, while 1920x1200 fails on size.
bool profile_in_range(const StreamProfile& p) {
    const bool size =
        (p.width == 1280 && p.height == 720) || (p.width == 1920 && p.height == 1080) ||
        (p.width == 2560 && p.height == 1440) || (p.width == 3840 && p.height == 2160);
    const bool fps = p.fps == 30 || p.fps == 60 || p.fps == 120 || p.fps == 144;
    const bool codec = p.videoCodec == "auto" || p.videoCodec == "h264" || p.videoCodec == "hevc";
    return size && fps && codec && p.bitrateMbps >= 1 && p.bitrateMbps <= 100;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    ScriptedReceiver receiver;
    const std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        // find returns npos when no zero byte follows, and min clamps that to the end of rest.
        const size_t end = std::min(rest.find('\0', at), rest.size());
        HttpExchange e;
        e.status = kStatuses[data[i] % 16];
        e.outcome =
            e.status == 0 ? HttpExchange::Outcome::NoAnswer : HttpExchange::Outcome::Answered;
        // Both clamps keep substr in bounds once at has passed rest. For rest "ab\0c": body 0 is
        // "ab" and at becomes 3; body 1 is "c" and at becomes 5; body 2 has end 4 and start
        // min(5,4) = 4, so it is empty.
        e.body = std::string(rest.substr(std::min(at, rest.size()), end - std::min(at, end)));
        at = end + 1;

        // Checks the request helper's rules on each answer alone, before any worker sees it.
        const HttpResult r = finish_http_result(e);
        ZEL_FUZZ_CHECK(r.ok == (e.status >= 200 && e.status <= 299));
        ZEL_FUZZ_CHECK(r.ok == r.error.empty());
        ZEL_FUZZ_CHECK(r.status == e.status);
        if (e.status != 0) ZEL_FUZZ_CHECK(r.body == e.body);
        if (e.status == 0) ZEL_FUZZ_CHECK(r.error == text("host_message_15"));
        if (e.status == 401) ZEL_FUZZ_CHECK(r.error == text("host_message_12"));
        // An offered code may come only from an ok answer, and it must already be in normal form.
        const std::string offered = offered_access_code(r);
        ZEL_FUZZ_CHECK(offered.empty() || r.ok);
        ZEL_FUZZ_CHECK(normalise_access_code(offered) == offered);
        // Uses the same host id and name as the cast environment below.
        const ReceiverOwner owner = read_receiver_owner(r.body, "{HOST-ID}", "MY-PC");
        if (owner.busyElsewhere) {
            const std::string state = jsonString(r.body, "state");
            ZEL_FUZZ_CHECK(state == "streaming" || state == "starting");
        }
        // Any body is read as settings; only valid settings are held to the bitrate and key rules.
        const StreamSettings settings = read_stream_settings(r.body);
        if (stream_settings_valid(settings)) {
            const int target = target_bitrate_mbps(settings);
            ZEL_FUZZ_CHECK(target >= 1 && target <= 100);
            const std::string key = profile_key(settings);
            ZEL_FUZZ_CHECK(key.rfind("p", 0) == 0 && key.find('_') != std::string::npos);
        }
        // Stored after the checks, so the workers get exactly the exchange just checked.
        receiver.exchanges[kEndpoints[i]] = e;
    }
    // All six keys are already stored, so operator[] adds nothing. The run_pairing_check and
    // run_cast successes checked below both require compatible.
    const bool infoOk =
        receiver.exchanges["GET /v1/info"].outcome == HttpExchange::Outcome::Answered &&
        finish_http_result(receiver.exchanges["GET /v1/info"]).ok;
    const bool compatible =
        infoOk && read_receiver_info(receiver.exchanges["GET /v1/info"].body).compatible;

    PairingJob pairing;
    pairing.entry = {"", "192.168.1.50", ""};
    pairing.codeBoxes = "ABCD";
    const auto paired = run_pairing_check(pairing, receiver);
    ZEL_FUZZ_CHECK(paired->ok == paired->message.empty());
    if (paired->ok) {
        ZEL_FUZZ_CHECK(compatible);
        ZEL_FUZZ_CHECK(paired->accessCode.size() == 4 &&
                       normalise_access_code(paired->accessCode) == paired->accessCode);
    }

    std::vector<StreamProfile> started;
    int questions = 0;
    // The engine-start callback records each profile, requires the job's code, and always reports
    // success.
    CastEnvironment env{receiver,
                        [&](const StreamProfile& p, bool, const std::string& code, std::string&) {
                            started.push_back(p);
                            ZEL_FUZZ_CHECK(code == "ABCD");
                            return true;
                        },
                        [&](const std::string& question) {
                            ++questions;
                            ZEL_FUZZ_CHECK(!question.empty());
                            // The low four bits of data[0] pick the info status, so bit 0x10
                            // varies on its own. For example, 0x1D gives status index 13 (200) and
                            // the answer yes.
                            return (data[0] & 0x10) != 0;
                        },
                        [](int) {},
                        [](const std::string&) { return std::string("192.168.1.2"); },
                        "{HOST-ID}",
                        "MY-PC"};
    CastJob job;
    job.address = "192.168.1.50";
    job.code = "ABCD";
    // Clears the pairing run's requests so the counts below cover run_cast alone.
    receiver.asked.clear();
    const auto cast = run_cast(job, env);
    ZEL_FUZZ_CHECK(!cast->message.empty());  // success has its own text
    ZEL_FUZZ_CHECK(started.size() <= 1 && questions <= 1);
    for (const StreamProfile& p : started) ZEL_FUZZ_CHECK(profile_in_range(p));
    ZEL_FUZZ_CHECK(receiver.asked["POST /v1/zel-cast"] <= 3);
    // A cast request to the receiver implies that the engine was started exactly once.
    if (receiver.asked["POST /v1/zel-cast"] > 0) ZEL_FUZZ_CHECK(started.size() == 1);
    if (cast->ok) {
        ZEL_FUZZ_CHECK(compatible && started.size() == 1);
        ZEL_FUZZ_CHECK(finish_http_result(receiver.exchanges["POST /v1/zel-cast"]).ok);
    }

    const auto stop = run_stop({"192.168.1.50", "ABCD", "{HOST-ID}"}, receiver);
    // The stop result follows the helper's verdict on the stop endpoint's exchange.
    ZEL_FUZZ_CHECK(stop->ok == finish_http_result(receiver.exchanges["POST /v1/stop"]).ok);
    ZEL_FUZZ_CHECK(!stop->message.empty());
    return 0;
}
