/*
 * Tests the receiver's building blocks without a TV: the JSON parser, the fault option text, the
 * HTTP API logic driven through ReceiverApi::handle with a recording session runner in place of
 * real streaming, and the discovery texts and resend loop. The API tests move the session state by
 * hand: a cast only records its target, and the test calls sessionStreaming or sessionEnded with
 * the id it was given. The last test runs a real UDP exchange on loopback with a helper thread
 * standing in for a host.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tools/receiver/json_value.h"
#include "tools/receiver/peer_api.h"
#include "tools/receiver/peer_discovery.h"

namespace zel::receiver {
namespace {

TEST(JsonValue, AcceptsJsonAndKeepsMemberOrder) {
    const auto v = JsonValue::parse(
        R"( {"b":1,"a":"x\"\\\/\u00e9\ud83d\ude00","c":[true,false,null,-1.5e2],"d":{}} )");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->members().size(), 4u);
    EXPECT_EQ(v->members()[0].first, "b");
    EXPECT_EQ(v->members()[1].first, "a");
    EXPECT_EQ(*v->string("a"), "x\"\\/\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(*v->number("b"), 1);
    EXPECT_EQ(v->find("c")->items().size(), 4u);
    EXPECT_EQ(v->find("c")->items()[3].numberValue(), -150);
    EXPECT_FALSE(v->string("b"));  // a number is not a string
}

TEST(JsonValue, RefusesWhatIsNotJson) {
    // Each entry breaks one rule: a trailing comma, a missing colon, single quotes, a leading
    // zero, a bare fraction dot, a raw tab inside a string, an unknown escape, a lone surrogate,
    // text after the value, a misspelt literal and unclosed containers.
    for (const char* bad :
         {"", "{", "{\"a\":1,}", "{\"a\" 1}", "{'a':1}", "{\"a\":01}", "{\"a\":1.}",
          "{\"a\":\"tab\there\"}", "{\"a\":\"\\x\"}", "{\"a\":\"\\ud800\"}", "{\"a\":1} x",
          "{\"a\":tru}", "[1,2", "{\"a\":\"unterminated}"}) {
        EXPECT_FALSE(JsonValue::parse(bad)) << bad;
    }
    // Well-formed but nested 100 deep, so the parser must cap its depth below that instead of
    // recursing without bound.
    std::string deep(100, '[');
    EXPECT_FALSE(JsonValue::parse(deep + std::string(100, ']')));
}

TEST(ApiFaults, ParsedFromTheirOptionText) {
    std::string error;
    // "-" as the error word gives an empty error, meaning a plain-text body; the last field limits
    // the fault to two requests.
    const auto f = parse_fault("POST:/v1/zel-cast:503:-:2", error);
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->method, "POST");
    EXPECT_EQ(f->path, "/v1/zel-cast");
    EXPECT_EQ(f->status, 503);
    EXPECT_EQ(f->error, "");
    EXPECT_EQ(f->times, 2);
    EXPECT_EQ(parse_fault("GET:/v1/info:hang", error)->status, 0);
    EXPECT_EQ(parse_fault("GET:/v1/status:409:receiver_busy", error)->error, "receiver_busy");
    // Refused in turn: no status, a path without its leading slash, a status below 100, a count of
    // zero and a sixth field.
    for (const char* bad : {"GET:/v1/info", "GET:v1/info:404", "GET:/x:99", "GET:/x:404:e:0",
                            "GET:/x:404:e:1:extra"}) {
        EXPECT_FALSE(parse_fault(bad, error)) << bad;
    }
}

// Starts nothing and never reports back, so the API stays "starting" until a test calls
// sessionStreaming itself; it keeps every target, the id of the latest start and a count of stops.
class RecordingSessions : public SessionRunner {
  public:
    void startSession(const CastTarget& target, uint64_t id) override {
        started.push_back(target);
        lastId = id;
    }
    void stopSession() override { ++stops; }
    std::vector<CastTarget> started;
    uint64_t lastId = 0;
    int stops = 0;
};

class Api : public ::testing::Test {
  protected:
    ApiOptions options() {
        ApiOptions o;
        o.name = "Living room";
        o.deviceId = "tv-1";
        o.accessCode = "ABCD";
        return o;
    }
    // An empty code sends an empty authorization, as a client that never paired.
    ApiAnswer call(ReceiverApi& api, const std::string& method, const std::string& path,
                   const std::string& body = "", const std::string& code = "ABCD") {
        return api.handle({method, path, code.empty() ? "" : "Bearer " + code, body});
    }
    // Every cast points at loopback port 48300 and names the host "PC-" plus the client id, which
    // the status and busy answers echo.
    static std::string cast_body(const std::string& clientId, bool takeover = false) {
        return R"({"hostAddress":"127.0.0.1","port":48300,"clientId":")" + clientId +
               R"(","hostName":"PC-)" + clientId + R"(","requestTakeover":)" +
               (takeover ? "true" : "false") + "}";
    }
    RecordingSessions sessions_;
};

// Only /v1/info answers without the code; automatic pairing is refused until a window is opened,
// and a code one letter off is as unauthorized as none.
TEST_F(Api, RoutesAndTheCodeAsBearerToken) {
    ReceiverApi api(options(), sessions_);
    struct Case {
        const char* method;
        const char* path;
        const char* code;
        int status;
    } cases[] = {
        {"GET", "/v1/info", "", 200},
        {"POST", "/v1/pair/automatic", "", 403},
        {"GET", "/v1/capabilities", "", 401},
        {"GET", "/v1/capabilities", "ABCE", 401},
        {"GET", "/v1/capabilities", "ABCD", 200},
        {"GET", "/v1/status", "ABCD", 200},
        {"POST", "/v1/network-test", "ABCD", 200},
        {"GET", "/v1/zel-cast", "ABCD", 405},
        {"GET", "/v1/nothing", "ABCD", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(api, c.method, c.path, "", c.code).status, c.status)
            << c.method << " " << c.path << " " << c.code;
    }
    const auto info = JsonValue::parse(call(api, "GET", "/v1/info").body);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->number("protocolVersion"), 2);
    EXPECT_EQ(*info->string("device"), "Living room");

    // Inside the window the automatic pairing answer hands out the access code without any bearer
    // token.
    api.allowAutomaticPairingUntil(ReceiverApi::Clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(call(api, "POST", "/v1/pair/automatic", "{}", "").body, R"({"accessCode":"ABCD"})");

    // With the network test turned off the endpoint does not exist at all, so a receiver without
    // it gives 404, not 405.
    auto o = options();
    o.networkTest = false;
    ReceiverApi old(o, sessions_);
    EXPECT_EQ(call(old, "POST", "/v1/network-test", "xx").status, 404);
}

TEST_F(Api, CapabilitiesCarryTheChosenSettingsAndProfiles) {
    auto o = options();
    // A nullopt automaticBitrate must leave the member out of streamSettings rather than write
    // false.
    o.stream = {1920, 1080, 60, 20, "h264", std::nullopt};
    o.h264Profiles = {"p1080_60"};
    o.hevcProfiles = {};
    o.maxRefreshRate = 60;
    ReceiverApi api(o, sessions_);
    const auto caps = JsonValue::parse(call(api, "GET", "/v1/capabilities").body);
    ASSERT_TRUE(caps);
    const JsonValue* settings = caps->find("streamSettings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings->number("width"), 1920);
    EXPECT_EQ(*settings->string("codec"), "h264");
    EXPECT_FALSE(settings->find("automaticBitrate"));
    // Profile objects list every known key: those in the option are true, the rest false, and an
    // empty list gives all false rather than no object.
    EXPECT_EQ(*caps->find("h264")->boolean("p1080_60"), true);
    EXPECT_EQ(*caps->find("h264")->boolean("p1080_30"), false);
    EXPECT_EQ(*caps->find("hevc")->boolean("p1080_60"), false);
    EXPECT_EQ(*caps->find("display")->number("maxRefreshRate"), 60);
}

TEST_F(Api, AudioPathNetworkLinkAndTheirTests) {
    auto o = options();
    o.audioRoute = "arc";
    o.audioRouteLabel = "HDMI ARC";
    o.pcmMaxChannels = 6;
    o.compressedFormats = {"eac3", "trueHd"};
    o.networkTransport = "wifi";
    o.downstreamKbps = 86500;
    std::vector<std::string> events;
    o.onEvent = [&](const std::string& e) { events.push_back(e); };
    ReceiverApi api(o, sessions_);
    const auto caps = JsonValue::parse(call(api, "GET", "/v1/capabilities").body);
    ASSERT_TRUE(caps);
    const JsonValue* audio = caps->find("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(*audio->string("route"), "arc");
    EXPECT_EQ(*audio->string("routeLabel"), "HDMI ARC");
    EXPECT_EQ(*audio->number("pcmMaxChannels"), 6);
    // Every format from the fixed list appears as a boolean, true only for the ones in
    // compressedFormats.
    for (const auto& [format, offered] :
         std::vector<std::pair<const char*, bool>>{{"ac3", false},
                                                   {"eac3", true},
                                                   {"eac3Joc", false},
                                                   {"dts", false},
                                                   {"dtsHd", false},
                                                   {"trueHd", true}}) {
        EXPECT_EQ(*audio->boolean(format), offered) << format;
    }
    EXPECT_EQ(*caps->find("network")->string("transport"), "wifi");
    EXPECT_EQ(*caps->find("network")->number("downstreamKbps"), 86500);

    // The speaker test plays what the path takes, and says so.
    EXPECT_EQ(call(api, "POST", "/v1/audio-test", R"({"channels":8})").body, R"({"channels":6})");
    EXPECT_EQ(call(api, "POST", "/v1/audio-test", "junk").body, R"({"channels":2})");
    EXPECT_EQ(events, (std::vector<std::string>{"speaker test: 8 channels asked, playing 6",
                                                "speaker test: 2 channels asked, playing 2"}));
    // Busy streaming: 409.
    ASSERT_EQ(call(api, "POST", "/v1/zel-cast", cast_body("A")).status, 200);
    api.sessionStreaming(sessions_.lastId);
    EXPECT_EQ(call(api, "POST", "/v1/audio-test", R"({"channels":2})").status, 409);

    // The upload is counted whole and timed as the server measured it.
    ApiRequest upload{"POST", "/v1/network-test", "Bearer ABCD", std::string(1000000, 'S'), 100};
    const auto answer = JsonValue::parse(api.handle(upload).body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->number("receivedBytes"), 1000000);
    EXPECT_EQ(*answer->number("receiveMs"), 100);
    EXPECT_EQ(*answer->number("receiveMbps"), 80);

    // A receiver from before the analysis has no audio member at all.
    o.audioRoute = "";
    ReceiverApi old(o, sessions_);
    EXPECT_FALSE(JsonValue::parse(call(old, "GET", "/v1/capabilities").body)->find("audio"));
}

TEST_F(Api, CastBusyTakeoverAndStop) {
    ReceiverApi api(options(), sessions_);
    // The start reaches the runner with the parsed endpoint and client id, while the state stays
    // "starting" until the runner reports streaming.
    ASSERT_EQ(call(api, "POST", "/v1/zel-cast", cast_body("A")).status, 200);
    ASSERT_EQ(sessions_.started.size(), 1u);
    EXPECT_EQ(sessions_.started[0].engine, (net::Ipv4Endpoint{net::kLoopbackAddress, 48300}));
    EXPECT_EQ(sessions_.started[0].clientId, "A");
    EXPECT_EQ(api.state(), "starting");
    api.sessionStreaming(sessions_.lastId);
    EXPECT_EQ(call(api, "GET", "/v1/status").body,
              R"({"state":"streaming","activeClientId":"A","activeHost":"PC-A"})");

    // While A streams, B gets 409 for casting and 403 for stopping; both answers name the owning
    // host.
    const auto busy = call(api, "POST", "/v1/zel-cast", cast_body("B"));
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, R"({"error":"receiver_busy","activeHost":"PC-A"})");
    const auto notOwner = call(api, "POST", "/v1/stop", R"({"clientId":"B"})");
    EXPECT_EQ(notOwner.status, 403);
    EXPECT_EQ(notOwner.body, R"({"error":"not_session_owner","activeHost":"PC-A"})");

    // The owner casting again (a quality change) replaces its own session.
    ASSERT_EQ(call(api, "POST", "/v1/zel-cast", cast_body("A")).status, 200);
    // Relies on each start taking the next id, so second - 1 is the session that was replaced.
    const uint64_t second = sessions_.lastId;
    // Only the ending of the session the state belongs to resets it; a late end of the replaced
    // one must not mark the receiver idle.
    api.sessionEnded(second - 1);  // the replaced session ending changes nothing
    EXPECT_EQ(api.state(), "starting");

    // With requestTakeover and the default "accept" answer, B replaces A's session and becomes the
    // owner.
    ASSERT_EQ(call(api, "POST", "/v1/zel-cast", cast_body("B", true)).status, 200);
    EXPECT_EQ(sessions_.started.back().clientId, "B");
    // The owner's stop calls stopSession once and leaves the receiver idle; a second stop just
    // reports idle.
    EXPECT_EQ(call(api, "POST", "/v1/stop", R"({"clientId":"B"})").body, R"({"status":"stopped"})");
    EXPECT_EQ(sessions_.stops, 1);
    EXPECT_EQ(api.state(), "idle");
    EXPECT_EQ(call(api, "POST", "/v1/stop", R"({"clientId":"B"})").body, R"({"status":"idle"})");
    // A host address that is not dotted IPv4 and a body that is not JSON are both refused with
    // 400.
    EXPECT_EQ(call(api, "POST", "/v1/zel-cast", "{\"hostAddress\":\"pc\",\"port\":1}").status, 400);
    EXPECT_EQ(call(api, "POST", "/v1/zel-cast", "not json").status, 400);
}

TEST_F(Api, TakeoverAnswersOfABusyReceiver) {
    struct Case {
        const char* takeover;
        int status;
        const char* body;
    } cases[] = {
        {"deny", 409, R"({"error":"takeover_denied"})"},
        {"unavailable", 409, R"({"error":"takeover_unavailable"})"},
        {"accept", 200, R"({"status":"starting"})"},
    };
    // Each case builds a receiver already busy with another PC's session, with an empty host name
    // that still appears in the busy answer.
    for (const Case& c : cases) {
        auto o = options();
        o.busy = true;
        o.busyHost = "";
        o.takeover = c.takeover;
        ReceiverApi api(o, sessions_);
        EXPECT_EQ(call(api, "POST", "/v1/zel-cast", cast_body("A")).body,
                  R"({"error":"receiver_busy","activeHost":""})");
        // With requestTakeover set, the answer follows the takeover option: a denial or an
        // unavailable prompt gives 409 with its own error word, acceptance starts the cast.
        const auto a = call(api, "POST", "/v1/zel-cast", cast_body("A", true));
        EXPECT_EQ(a.status, c.status) << c.takeover;
        EXPECT_EQ(a.body, c.body) << c.takeover;
    }
}

TEST_F(Api, FaultsAnswerInsteadOfTheEndpointAndCountDown) {
    auto o = options();
    std::string error;
    o.faults = {*parse_fault("POST:/v1/zel-cast:503:-:2", error),
                *parse_fault("GET:/v1/info:hang", error)};
    ReceiverApi api(o, sessions_);
    // The 503 fault with "-" answers the first two casts in plain text, and the third reaches the
    // real endpoint.
    for (int i = 0; i < 2; ++i) {
        const auto a = call(api, "POST", "/v1/zel-cast", cast_body("A"));
        EXPECT_EQ(a.status, 503);
        EXPECT_FALSE(a.json);
    }
    EXPECT_EQ(call(api, "POST", "/v1/zel-cast", cast_body("A")).status, 200);
    EXPECT_TRUE(call(api, "GET", "/v1/info").hang);

    // The log holds all four earlier requests, faulted and hung ones included, with the
    // authorization exactly as sent, and the request asking for the log is not among them.
    const auto log = JsonValue::parse(call(api, "GET", "/debug/requests").body);
    ASSERT_TRUE(log);
    const auto& requests = log->find("requests")->items();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(*requests[0].string("authorization"), "Bearer ABCD");
    EXPECT_EQ(*requests[3].string("path"), "/v1/info");
}

TEST(PeerDiscovery, AnswerAndRequestsAreTheirJson) {
    ApiOptions o;
    o.name = "TV \"1\"";
    o.deviceId = "id-1";
    o.accessCode = "ABCD";
    // The protocol version is written raw, so "2" becomes a JSON number, while the name's quotes
    // are escaped.
    EXPECT_EQ(discovery_answer(o),
              R"({"protocolVersion":2,"device":"TV \"1\"","deviceId":"id-1"})");
    // Parsing the start request proves it is valid JSON despite its trailing newline.
    const auto start = JsonValue::parse(start_cast_request(o, "desktop"));
    ASSERT_TRUE(start);
    EXPECT_EQ(*start->string("command"), "startCast");
    EXPECT_EQ(*start->string("receiverName"), "TV \"1\"");
    EXPECT_TRUE(JsonValue::parse(host_discover_request()));
}

// A host whose first discover is lost (here: ignored) is still found, and
// one that answers every try is listed once.
TEST(PeerDiscovery, AskingAgainFindsAHostOnceAfterALostRequest) {
    net::startup();
    net::Socket host = net::udp_socket();
    ASSERT_TRUE(net::bind(host, {net::kLoopbackAddress, 0}));
    net::Ipv4Endpoint hostAt;
    ASSERT_TRUE(net::local_endpoint(host, hostAt));
    int requests = 0;
    // Ignores the first request and answers each later one; it stops after 1.5 s without a
    // datagram, which comes only once the 1.3 s window has passed.
    std::thread answering([&] {
        char buffer[512];
        while (net::wait_readable(host, 1500) == 1) {
            size_t got = 0;
            net::Ipv4Endpoint from;
            if (net::receive_from(host, buffer, sizeof buffer, got, from) != net::IoStatus::Ok) {
                break;
            }
            if (++requests > 1) net::send_to(host, "{\"n\":1}", 7, from);
        }
    });
    std::string error;
    // Within 1300 ms the requests go out at 0, 500 and 1000 ms, so three arrive; the answers to
    // the second and third come from the same endpoint, and only the first of them is kept.
    const auto replies = find_hosts(hostAt, {net::kLoopbackAddress, 0}, 1300, error);
    answering.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(requests, 3) << "asked at once, then every half second";
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "{\"n\":1}");
    EXPECT_EQ(replies[0].from, hostAt);
}

}  // namespace
}  // namespace zel::receiver
