// The pairing, cast and stop workers against a scripted receiver.
#include <gtest/gtest.h>

#include "host/net/cast.h"
#include "host/net/pairing.h"
#include "host/ui/localisation.h"
#include "tests/support/fake_http_client.h"

namespace zel {
namespace {

// Answer of a protocol version 2 receiver; its device name is what results report as receiverName
// when the caller gave none.
constexpr const char* kInfo = R"({"protocolVersion":2,"device":"Living room"})";

// Builds a capabilities answer: the given streamSettings object, then H.264 profiles accepting
// 720p30, 1080p60, 1080p144 and 4K144, and HEVC profiles accepting only 1440p60. extra is pasted
// before the closing brace, so it must begin with a comma.
std::string caps(const std::string& settings, const std::string& extra = "") {
    return R"({"streamSettings":)" + settings +
           R"(,"h264":{"p720_30":true,"p1080_60":true,"p1080_144":true,"p4k_144":true},)"
           R"("hevc":{"p1440_60":true,"p1080_60":false})" +
           extra + "}";
}

class Workers : public ::testing::Test {
  protected:
    // Expected texts are the English ones, so the language is fixed for each test and set back to
    // automatic afterwards.
    Workers() { set_language_mode(kLanguageEnglish); }
    ~Workers() override { set_language_mode(kLanguageAutomatic); }

    CastEnvironment env() {
        // The engine starter records each profile, the force flag and the code, and fails with a
        // fixed error when engineOk_ is false. The question callback records the question and
        // answers sayYes_. Sleeps are only recorded, so retries cost no time. The address lookup
        // always gives the same host address, which reappears in the cast request body together
        // with the client id and host name.
        return CastEnvironment{http_,
                               [this](const StreamProfile& p, bool force, const std::string& code,
                                      std::string& error) {
                                   profiles_.push_back(p);
                                   forced_ = force;
                                   engineCode_ = code;
                                   if (!engineOk_) error = "Unable to start ZEL Engine: gone";
                                   return engineOk_;
                               },
                               [this](const std::string& question) {
                                   questions_.push_back(question);
                                   lastQuestion_ = question;
                                   return sayYes_;
                               },
                               [this](int ms) { sleeps_.push_back(ms); },
                               [](const std::string&) { return std::string("192.168.1.2"); },
                               "{HOST-ID}",
                               "MY-PC"};
    }
    CastJob job(bool quality = false) {
        CastJob j;
        j.address = "192.168.1.50";
        j.code = "ABCD";
        j.isQualityChange = quality;
        // The network hint is appended to the no-receiver text, as CastFailuresAndTheirTexts
        // expects.
        j.network.message = "HINT";
        // Scaling mode, mouse mode, touch mode and gamepad availability, copied into the cast
        // request in this order.
        j.options = {"fill", "gameRawRelative", "touchpad", true};
        return j;
    }
    void receiver(const std::string& capabilities,
                  const std::string& status = R"({"state":"idle"})") {
        http_.answer("GET /v1/info", 200, kInfo);
        http_.answer("GET /v1/capabilities", 200, capabilities);
        http_.answer("GET /v1/status", 200, status);
        http_.answer("POST /v1/zel-cast", 200, R"({"status":"starting"})");
    }
    std::unique_ptr<WorkerResult> cast(bool quality = false) {
        // A fresh environment for each cast, bound to the fixture's fake client and recorders.
        auto e = env();
        return run_cast(job(quality), e);
    }

    FakeHttpClient http_;
    std::vector<StreamProfile> profiles_;
    bool forced_ = false, engineOk_ = true, sayYes_ = false;
    std::string engineCode_;
    std::vector<std::string> questions_;
    std::string lastQuestion_;
    std::vector<int> sleeps_;
};

TEST_F(Workers, PairingUsesTheReceiversCodeThenTheTypedOne) {
    http_.answer("GET /v1/info", 200, kInfo);
    http_.answer("POST /v1/pair/automatic", 200, R"({"accessCode":"wxyz"})");
    http_.answer("GET /v1/capabilities", 200, "{}");
    // Automatic pairing returns a lower-case code, which comes back upper-cased in accessCode and
    // is then used as the token for the capabilities check. The request counter 7 and the
    // cast-after flag pass through unchanged.
    auto r = run_pairing_check({{"", "10.0.0.5", ""}, "ABCD", 7, "desktop", true}, http_);
    EXPECT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->kind, WorkerKind::Pairing);
    EXPECT_EQ(r->accessCode, "WXYZ");
    EXPECT_EQ(r->receiverName, "Living room");
    EXPECT_EQ(r->requestCounter, 7u);
    EXPECT_TRUE(r->castAfter);
    // A token never goes to /v1/info or /v1/pair/automatic.
    EXPECT_EQ(http_.to("GET /v1/info")[0].token, "");
    EXPECT_EQ(http_.to("POST /v1/pair/automatic")[0].token, "");
    EXPECT_EQ(http_.to("POST /v1/pair/automatic")[0].body, "{}");
    EXPECT_EQ(http_.to("GET /v1/capabilities")[0].token, "WXYZ");

    FakeHttpClient manual;
    manual.answer("GET /v1/info", 200, kInfo);
    // Automatic pairing is refused and the typed code ABCE is rejected with 401, so the check
    // fails; the name given in the entry is kept as receiverName.
    manual.answer("POST /v1/pair/automatic", 403, R"({"error":"pairing_requires_code"})");
    manual.answer("GET /v1/capabilities", 401, R"({"error":"unauthorized"})");
    r = run_pairing_check({{"Named", "10.0.0.5", ""}, "ABCE", 1, "desktop", false}, manual);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message, "Receiver code does not match. Check the code on the device.");
    EXPECT_EQ(manual.to("GET /v1/capabilities")[0].token, "ABCE");
    EXPECT_EQ(r->receiverName, "Named");

    // A code shorter than four characters ends in the same mismatch text.
    r = run_pairing_check({{"", "10.0.0.5", ""}, "AB", 1, "desktop", false}, manual);
    EXPECT_EQ(r->message, "Receiver code does not match. Check the code on the device.");

    FakeHttpClient newer;
    // A receiver reporting protocol version 3 is refused with its own text.
    newer.answer("GET /v1/info", 200, R"({"protocolVersion":3})");
    r = run_pairing_check({{"", "10.0.0.5", ""}, "ABCD", 1, "desktop", false}, newer);
    EXPECT_EQ(r->message, "Receiver protocol version is incompatible.");

    FakeHttpClient absent;
    // Nothing is scripted, so the requests go unanswered and the result carries the
    // host_message_15 text.
    r = run_pairing_check({{"", "10.0.0.5", ""}, "ABCD", 1, "desktop", false}, absent);
    EXPECT_EQ(r->message, text("host_message_15"));
}

TEST(StreamSettings, ValidationTable) {
    struct Case {
        const char* settings;
        bool valid;
    } cases[] = {
        {R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"h264"})",
         true},
        {R"({"width":3840,"height":2160,"fps":144,"bitrate":100,"automaticBitrate":true,"codec":"auto"})",
         true},
        {R"({"width":2560,"height":1440,"fps":90,"bitrate":20,"automaticBitrate":false,"codec":"auto"})",
         false},
        {R"({"width":1920,"height":1200,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"auto"})",
         false},
        {R"({"width":1920,"height":1080,"fps":60,"bitrate":101,"automaticBitrate":false,"codec":"auto"})",
         false},
        {R"({"width":1920,"height":1080,"fps":60,"bitrate":0,"automaticBitrate":true,"codec":"auto"})",
         false},
        {R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"av1"})",
         false},
        // automaticBitrate missing or neither true nor false
        {R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"codec":"auto"})", false},
        {R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":1})", false},
        {R"({"height":1080,"fps":60,"bitrate":20,"automaticBitrate":true})", false},
    };
    // Each settings object is wrapped as the only member of a capabilities document. Only the
    // first two rows pass; 90 fps, a height of 1200, bitrate 101, bitrate 0 even with
    // automaticBitrate true, codec av1, a missing or non-boolean automaticBitrate and a missing
    // width each make the settings invalid.
    for (const Case& c : cases) {
        const std::string capabilities = std::string(R"({"streamSettings":)") + c.settings + "}";
        EXPECT_EQ(stream_settings_valid(read_stream_settings(capabilities)), c.valid) << c.settings;
    }
    // A document without streamSettings does not validate, and a missing codec reads as auto.
    EXPECT_FALSE(stream_settings_valid(read_stream_settings("{}")));
    const StreamSettings missingCodec = read_stream_settings(
        R"({"streamSettings":{"width":1280,"height":720,"fps":30,"bitrate":5,"automaticBitrate":false}})");
    EXPECT_EQ(missingCodec.codec, "auto");
}

TEST(StreamSettings, ProfileKeysSupportAndShownBitrate) {
    const auto s = [](int w, int h, int fps, const char* codec = "auto", bool automatic = true) {
        StreamSettings v;
        v.width = w;
        v.height = h;
        v.fps = fps;
        v.codec = codec;
        v.bitrate = 20;
        v.automaticBitrate = automatic;
        return v;
    };
    // The key joins a height label with an fps bucket; 90 fps lands in the 144 bucket, so
    // 1920×1080 at 90 gives p1080_144.
    EXPECT_EQ(profile_key(s(1280, 720, 30)), "p720_30");
    EXPECT_EQ(profile_key(s(2560, 1440, 120)), "p1440_120");
    EXPECT_EQ(profile_key(s(3840, 2160, 144)), "p4k_144");
    EXPECT_EQ(profile_key(s(1920, 1080, 90)), "p1080_144");

    // The codec named in the settings picks the table in which the key is looked up. auto accepts
    // either codec, and a key found in neither table, like p720_30 here, is unsupported.
    const std::string c =
        R"({"h264":{"p1080_60":true,"p1080_144":true},"hevc":{"p1080_60":false,"p1440_60":true}})";
    EXPECT_TRUE(receiver_supports(c, s(1920, 1080, 60, "h264")));
    EXPECT_FALSE(receiver_supports(c, s(1920, 1080, 60, "hevc")));
    EXPECT_TRUE(receiver_supports(c, s(2560, 1440, 60, "hevc")));
    EXPECT_FALSE(receiver_supports(c, s(2560, 1440, 60, "h264")));
    EXPECT_FALSE(receiver_supports(c, s(1280, 720, 30)));  // neither codec
    // A display maxRefreshRate of 60 rules out 144 fps, while 143.5 and 1 are both expected to let
    // it through.
    const std::string display60 = R"({"h264":{"p1080_144":true},"display":{"maxRefreshRate":60}})";
    EXPECT_FALSE(receiver_supports(display60, s(1920, 1080, 144)));
    EXPECT_TRUE(receiver_supports(
        R"({"h264":{"p1080_144":true},"display":{"maxRefreshRate":143.5}})", s(1920, 1080, 144)));
    EXPECT_TRUE(receiver_supports(R"({"h264":{"p1080_144":true},"display":{"maxRefreshRate":1}})",
                                  s(1920, 1080, 144)));

    // With automaticBitrate the set bitrate of 20 is ignored and a per-profile target is used: 48
    // for 1080p144, 100 for 4K144, 6 for 720p30 and 45 for 1440p60. Without it, the set 20 is
    // kept.
    EXPECT_EQ(target_bitrate_mbps(s(1920, 1080, 144)), 48);
    EXPECT_EQ(target_bitrate_mbps(s(3840, 2160, 144)), 100);
    EXPECT_EQ(target_bitrate_mbps(s(1280, 720, 30)), 6);
    EXPECT_EQ(target_bitrate_mbps(s(2560, 1440, 60)), 45);
    EXPECT_EQ(target_bitrate_mbps(s(1920, 1080, 60, "auto", false)), 20);
}

TEST(CastRequest, MembersInOrderAndEscaped) {
    CastRequestFields f;
    f.hostAddress = "192.168.1.2";
    f.clientId = "{ID}";
    f.hostName = "Budi's \"PC\"";
    f.options = {"fit", "desktopAbsolute", "auto", false};
    f.width = 1920;
    f.height = 1080;
    f.fps = 60;
    // Members come in a fixed order with port 48300 added, and the double quotes in the host name
    // are escaped while the apostrophe is not.
    EXPECT_EQ(cast_request_json(f),
              R"({"hostAddress":"192.168.1.2","port":48300,"scalingMode":"fit",)"
              R"("mouseMode":"desktopAbsolute","clientId":"{ID}","hostName":"Budi's \"PC\"",)"
              R"("touchControlMode":"auto","gamepadAvailable":false,"width":1920,"height":1080,)"
              R"("fps":60,"requestTakeover":false})");
}

TEST_F(Workers, CastStartsTheEngineThenAsksTheReceiver) {
    receiver(caps(
        R"({"width":1920,"height":1080,"fps":60,"bitrate":12,"automaticBitrate":false,"codec":"h264"})"));
    // The engine is started before the receiver is asked. Its profile carries the capabilities'
    // width, bitrate 12 and codec h264 without adaptive bitrate, it is not forced, and it gets the
    // job's code.
    const auto r = cast();
    ASSERT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->kind, WorkerKind::Cast);
    EXPECT_EQ(r->message, "Streaming is starting on the receiver.");
    EXPECT_EQ(r->receiverName, "Living room");
    ASSERT_EQ(profiles_.size(), 1u);
    EXPECT_EQ(profiles_[0].width, 1920u);
    EXPECT_EQ(profiles_[0].bitrateMbps, 12u);
    EXPECT_EQ(profiles_[0].videoCodec, "h264");
    EXPECT_FALSE(profiles_[0].adaptiveBitrate);
    EXPECT_FALSE(forced_);
    EXPECT_EQ(engineCode_, "ABCD");
    const auto request = http_.to("POST /v1/zel-cast");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].token, "ABCD");
    // The cast request carries the code as its token and waits up to 25000 ms.
    EXPECT_EQ(request[0].timeoutMs, 25000);
    EXPECT_EQ(request[0].body,
              R"({"hostAddress":"192.168.1.2","port":48300,"scalingMode":"fill",)"
              R"("mouseMode":"gameRawRelative","clientId":"{HOST-ID}","hostName":"MY-PC",)"
              R"("touchControlMode":"touchpad","gamepadAvailable":true,"width":1920,)"
              R"("height":1080,"fps":60,"requestTakeover":false})");
    // /v1/info is asked without a token, and /v1/status with the code.
    EXPECT_EQ(http_.to("GET /v1/info")[0].token, "");
    EXPECT_EQ(http_.to("GET /v1/status")[0].token, "ABCD");
}

TEST_F(Workers, QualityChangeForcesTheEngineAndShowsTheTarget) {
    receiver(caps(
        R"({"width":1920,"height":1080,"fps":144,"bitrate":1,"automaticBitrate":true,"codec":"auto"})"));
    // A quality change forces the engine. With automaticBitrate, the configured bitrate of 1 is
    // replaced by the 1080p144 target of 48 Mbps, which the message shows and the engine gets with
    // adaptive bitrate.
    const auto r = cast(true);
    ASSERT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->kind, WorkerKind::QualityChange);
    EXPECT_EQ(r->message, "Quality changed to 1920×1080 · 144 FPS · target 48 Mbps.");
    EXPECT_TRUE(forced_);
    EXPECT_EQ(profiles_[0].bitrateMbps, 48u);
    EXPECT_TRUE(profiles_[0].adaptiveBitrate);
}

TEST_F(Workers, CastFailuresAndTheirTexts) {
    const std::string good =
        R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"auto"})";
    {
        SCOPED_TRACE("no receiver: the helper's text and the network hint");
        // Each block keeps the answers scripted by the blocks before it and changes one, so each
        // cast gets one step further than the last. Here nothing is scripted, and the no-receiver
        // text gets the job's hint on a new line.
        EXPECT_EQ(cast()->message, text("host_message_15") + "\r\nHINT");
    }
    {
        SCOPED_TRACE("protocol 3");
        http_.answer("GET /v1/info", 200, R"({"protocolVersion":3})");
        EXPECT_EQ(cast()->message,
                  "Receiver protocol version is incompatible; ZEL Protocol v2 is required");
    }
    {
        SCOPED_TRACE("wrong code");
        http_.answer("GET /v1/info", 200, kInfo);
        http_.answer("GET /v1/capabilities", 401, "{}");
        EXPECT_EQ(cast()->message, "Device code does not match");
    }
    {
        SCOPED_TRACE("invalid settings and unsupported profile");
        http_.answer(
            "GET /v1/capabilities", 200,
            caps(R"({"width":2560,"height":1440,"fps":90,"bitrate":20,"automaticBitrate":false})"));
        // The 90 fps makes these settings fail validation, and this is the text expected for it.
        EXPECT_EQ(cast()->message, "Invalid settings. Bitrate must be 1-100 Mbps.");
        http_.answer(
            "GET /v1/capabilities", 200,
            caps(R"({"width":1920,"height":1080,"fps":144,"bitrate":20,"automaticBitrate":false})",
                 R"(,"display":{"maxRefreshRate":60})"));
        // Valid settings at 144 fps against a display limited to 60 are unsupported.
        EXPECT_EQ(cast()->message,
                  "This resolution, FPS, or codec is not supported by the receiver.");
        // The settings come before the codec objects and ask for HEVC, which
        // the receiver does not decode at 1080p60 (H.264 it does).
        http_.answer(
            "GET /v1/capabilities", 200,
            caps(
                R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"hevc"})"));
        EXPECT_EQ(cast()->message,
                  "This resolution, FPS, or codec is not supported by the receiver.");
        // None of these failures reached the engine.
        EXPECT_TRUE(profiles_.empty());
    }
    {
        SCOPED_TRACE("engine failure");
        http_.answer("GET /v1/capabilities", 200, caps(good));
        engineOk_ = false;
        // The engine's own error text becomes the message, and the receiver is never asked to
        // cast.
        EXPECT_EQ(cast()->message, "Unable to start ZEL Engine: gone");
        EXPECT_TRUE(http_.to("POST /v1/zel-cast").empty());
    }
}

TEST_F(Workers, CastRetriesOnlyWithoutAnswerOrOnServerErrors) {
    const std::string settings = caps(
        R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"auto"})");
    receiver(settings);
    // Status 0 stands for no answer. The cast is tried three times, waiting 250 ms and then 500 ms
    // between tries, and ends with the no-receiver text.
    http_.answer("POST /v1/zel-cast", 0);  // replaces the success: no answer at all
    auto r = cast();
    EXPECT_EQ(http_.to("POST /v1/zel-cast").size(), 3u);
    EXPECT_EQ(sleeps_, (std::vector<int>{250, 500}));
    EXPECT_EQ(r->message, text("host_message_15"));

    http_.reset();
    sleeps_.clear();
    receiver(settings);
    // A 409 is an answer, so it is not retried; an empty activeHost gives the generic wording for
    // another PC.
    http_.answer("POST /v1/zel-cast", 409, R"({"error":"receiver_busy","activeHost":""})");
    r = cast();
    EXPECT_EQ(http_.to("POST /v1/zel-cast").size(), 1u);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_EQ(r->message, "Receiver is being used by PC lain.");
}

TEST_F(Workers, TakeoverQuestionOnlyForAnotherPcsSession) {
    const std::string settings = caps(
        R"({"width":1920,"height":1080,"fps":60,"bitrate":20,"automaticBitrate":false,"codec":"auto"})");
    struct Case {
        const char* status;
        bool asks;
    } cases[] = {
        {R"({"state":"streaming","activeClientId":"{OTHER}","activeHost":"Office"})", true},
        {R"({"state":"starting","activeClientId":"{HOST-ID}","activeHost":"x"})", false},
        {R"({"state":"streaming","activeClientId":"","activeHost":"MY-PC"})", false},
        {R"({"state":"streaming","activeClientId":"","activeHost":""})", true},
        {R"({"state":"idle","activeClientId":"{OTHER}"})", false},
    };
    // The question is asked only when the receiver is streaming for someone else: another client
    // id, or no client id and a host name other than MY-PC. Its own id, its own name or an idle
    // receiver go straight to the cast request without takeover.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        http_.reset();
        questions_.clear();
        receiver(settings, c.status);
        sayYes_ = false;
        auto r = cast();
        EXPECT_EQ(questions_.size(), c.asks ? 1u : 0u);
        if (!c.asks) {
            EXPECT_TRUE(r->ok);
            EXPECT_NE(http_.to("POST /v1/zel-cast")[0].body.find("\"requestTakeover\":false"),
                      std::string::npos);
            continue;
        }
        // A declined question cancels without any cast request; the accepted one sends
        // requestTakeover true.
        EXPECT_EQ(r->message, "Takeover request canceled.");
        EXPECT_TRUE(http_.to("POST /v1/zel-cast").empty());
        sayYes_ = true;
        r = cast();
        EXPECT_TRUE(r->ok);
        EXPECT_NE(http_.to("POST /v1/zel-cast")[0].body.find("\"requestTakeover\":true"),
                  std::string::npos);
    }
    // The last asking case has an empty activeHost, so the question opens with the generic busy
    // text.
    EXPECT_EQ(lastQuestion_,
              "Receiver is being used by PC lain.\r\n\r\nKirim permintaan mengambil alih? "
              "Pengguna di receiver harus menyetujuinya.");

    // A status that fails is no reason to stop.
    http_.reset();
    receiver(settings);
    http_.answer("GET /v1/status", 503, "down");
    EXPECT_TRUE(cast()->ok);
}

TEST_F(Workers, StopSendsTheClientId) {
    http_.answer("POST /v1/stop", 200, R"({"status":"stopped"})");
    auto r = run_stop({"10.0.0.5", "ABCD", "{HOST-ID}"}, http_);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->kind, WorkerKind::Stop);
    EXPECT_EQ(r->message, "Streaming dihentikan.");
    EXPECT_EQ(http_.to("POST /v1/stop")[0].body, R"({"clientId":"{HOST-ID}"})");
    EXPECT_EQ(http_.to("POST /v1/stop")[0].token, "ABCD");

    FakeHttpClient other;
    // A 403 not_session_owner fails the stop and puts the activeHost from the answer into the
    // message.
    other.answer("POST /v1/stop", 403, R"({"error":"not_session_owner","activeHost":"Office"})");
    r = run_stop({"10.0.0.5", "ABCD", "{HOST-ID}"}, other);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message,
              "Streaming dimiliki oleh Office. Hanya pemilik sesi yang dapat menghentikannya.");
}

}  // namespace
}  // namespace zel
