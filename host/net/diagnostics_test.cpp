// The diagnostics workers against a scripted receiver, and the rules and
// texts they are built from.
#include <gtest/gtest.h>

#include <cmath>

#include "host/net/audio_analysis.h"
#include "host/net/network_test.h"
#include "host/net/stability_test.h"
#include "host/ui/localisation.h"
#include "tests/support/fake_http_client.h"

namespace zel {
namespace {

// A scripted receiver whose requests take the time the test gives them on a
// clock that moves only then.
class TimedHttpClient : public HttpClient {
  public:
    // Wraps a scripted client and advances a fake microsecond clock by a fixed amount per "METHOD
    // path" before each scripted request, so throughput and round-trip times in the worker's
    // report come out exact. The fixture builds the test clock over the scripted receiver and
    // hands both, with that clock, to the network-test worker. The tests then check the worker's
    // report text, the limits of its rules (bitrate suggestion, stability sample judging, audio
    // rows and tips, speaker test replies) and the requests it sent, read back from the scripted
    // client.
    explicit TimedHttpClient(FakeHttpClient& inner) : inner_(inner) {}
    HttpResult request(const HttpRequest& r) override {
        // Requests without an entry take no time on the clock.
        const auto it = durationsUs.find(r.method + " " + r.path);
        // The clock moves before the request is answered, so a read of the clock after the call
        // sees the full duration.
        if (it != durationsUs.end()) nowUs += it->second;
        return inner_.request(r);
    }
    std::map<std::string, int64_t> durationsUs;
    // Starts at one second rather than zero; only differences between reads matter to the worker.
    int64_t nowUs = 1'000'000;

  private:
    FakeHttpClient& inner_;
};

class Diagnostics : public ::testing::Test {
  protected:
    // The fixture is built afresh for each test, so every test starts in English and the
    // destructor puts automatic back.
    Diagnostics() { set_language_mode(kLanguageEnglish); }
    ~Diagnostics() override { set_language_mode(kLanguageAutomatic); }

    // Scripts a receiver that answers all three requests. The default link of 86,500 kbps becomes
    // "86.5 Mbps" in the report, and the count of 4,194,304 equals the payload size, which counts
    // as success. A later answer for the same key replaces an earlier one, which the failure cases
    // rely on.
    void receiver(
        const std::string& caps = R"({"network":{"transport":"wifi","downstreamKbps":86500}})") {
        http_.answer("GET /v1/info", 200, R"({"protocolVersion":2,"device":"Den TV"})");
        http_.answer("GET /v1/capabilities", 200, caps);
        http_.answer("POST /v1/network-test", 200, R"({"receivedBytes":4194304})");
    }
    std::unique_ptr<WorkerResult> networkTest() {
        NetworkTestJob job{"10.0.0.7", "ABCD", {}};
        job.network = {true, false, true, "Ethernet", "10.0.0.2", 24, "HINT"};
        // Only the client and clock are given, so the upload time-out is the default; the upload
        // is then checked to carry 15000 ms.
        NetworkTestEnvironment env{timed_, [this] { return timed_.nowUs; }};
        return run_network_test(job, env);
    }

    FakeHttpClient http_;
    // Declared after http_, so the scripted client exists before timed_ binds its reference.
    TimedHttpClient timed_{http_};
};

TEST_F(Diagnostics, NetworkTestReportsThroughputRttAndSuggestion) {
    receiver();
    // /v1/info takes 12,340 µs, giving an RTT of "12.3 ms" in the report and 12 in the message.
    // The 1 s upload gives 4,194,304 × 8 / 1e6 = 33.554432 Mbps, shown as "33.6" and rounded to 34
    // in the message. Seventy percent of that is about 23.5, which gives the suggested 23.
    timed_.durationsUs = {{"GET /v1/info", 12'340}, {"POST /v1/network-test", 1'000'000}};
    auto r = networkTest();
    ASSERT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->kind, WorkerKind::NetworkTest);
    EXPECT_EQ(r->receiverName, "Den TV");
    EXPECT_EQ(r->message, "Network test complete · 34 Mbps · RTT 12 ms");
    EXPECT_EQ(r->report,
              "PC: Ethernet · 10.0.0.2/24\r\n"
              "PC → Receiver: 33.6 Mbps\r\n"
              "Control RTT: 12.3 ms\r\n"
              "Koneksi Receiver: wifi\r\n"
              "Link dilaporkan Android: 86.5 Mbps\r\n"
              "Suggested maximum target bitrate: 23 Mbps\r\n"
              "\r\n"
              "Port media: 48300 TCP/UDP\r\n"
              "Discovery Host: 48301 UDP\r\n"
              "Discovery Receiver: 48201 UDP\r\n"
              "\r\n"
              "Tip: HINT\r\n");
    // The whole payload went as one body with the code, and only /v1/info went without it.
    const auto uploads = http_.to("POST /v1/network-test");
    ASSERT_EQ(uploads.size(), 1u);
    // The payload is 4 MiB of the letter S, sent in a single request.
    EXPECT_EQ(uploads[0].body, std::string(4194304, 'S'));
    EXPECT_EQ(uploads[0].token, "ABCD");
    EXPECT_EQ(uploads[0].timeoutMs, 15000);
    EXPECT_EQ(http_.to("GET /v1/info")[0].token, "");

    // A receiver that says nothing of its link: "unknown" and no link line.
    receiver("{}");
    // A 100 ms upload gives 335.54432 Mbps, shown as "335.5". Seventy percent is about 235, so the
    // suggestion is capped at 100.
    timed_.durationsUs = {{"POST /v1/network-test", 100'000}};
    r = networkTest();
    ASSERT_TRUE(r->ok);
    EXPECT_NE(r->report.find("PC → Receiver: 335.5 Mbps\r\n"), std::string::npos) << r->report;
    EXPECT_NE(r->report.find("Koneksi Receiver: unknown\r\n"), std::string::npos);
    EXPECT_EQ(r->report.find("Link dilaporkan"), std::string::npos);
    EXPECT_NE(r->report.find("target bitrate: 100 Mbps"), std::string::npos);
}

TEST_F(Diagnostics, SuggestionIsSeventyPercentCappedWithAFloorOfThree) {
    const std::pair<double, int> cases[] = {
        {33.554432, 23}, {335.54432, 100}, {3.5714, 3}, {5.0, 3}, {5.72, 4}, {0.01, 3}, {1e9, 100}};
    for (const auto& [mbps, suggestion] : cases) {
        EXPECT_EQ(suggested_max_bitrate_mbps(mbps), suggestion) << mbps;
    }
    EXPECT_DOUBLE_EQ(upload_throughput_mbps(1.0), 33.554432);
    // A zero-second upload must not produce an infinite or NaN figure.
    EXPECT_TRUE(std::isfinite(upload_throughput_mbps(0)));
    EXPECT_EQ(one_decimal_text(33.554432), "33.6");
    EXPECT_EQ(one_decimal_text(0.04), "0.0");
    // Rounding may carry into another digit: 99.95 becomes "100.0".
    EXPECT_EQ(one_decimal_text(99.95), "100.0");
}

TEST_F(Diagnostics, NetworkTestFailuresEndWithTheirTexts) {
    struct Case {
        const char* name;
        uint32_t status;
        const char* body;
        std::string message;
    };
    // A count one byte short, a count sent as a string with trailing text, and a body that is not
    // JSON all read as incomplete data. Status 0 stands for no answer at all, and any other status
    // is reported with its number.
    const Case cases[] = {
        {"no endpoint", 404, R"({"error":"not_found"})",
         "Speed testing is not available on this receiver yet. Update ZEL Stream on the Android "
         "device."},
        {"short count", 200, R"({"receivedBytes":4194303})",
         "The receiver did not receive all test data."},
        {"count with junk", 200, R"({"receivedBytes":"4194304abc"})",
         "The receiver did not receive all test data."},
        {"not JSON", 200, "<html>ok</html>", "The receiver did not receive all test data."},
        {"no answer", 0, "", text("host_message_15")},
        {"other status", 500, "", "Receiver menolak perintah (HTTP 500)"},
    };
    for (const Case& c : cases) {
        // Re-scripts the whole receiver for each case, then overrides only the upload answer.
        receiver();
        http_.answer("POST /v1/network-test", c.status, c.body);
        const auto r = networkTest();
        EXPECT_FALSE(r->ok) << c.name;
        EXPECT_EQ(r->message, c.message) << c.name;
        EXPECT_EQ(r->report, "") << c.name;
    }
    // A failing step ends the test before the upload.
    http_.reset();
    http_.answer("GET /v1/info", 200, "{}");
    http_.answer("GET /v1/capabilities", 401, "{}");
    const auto r = networkTest();
    // A 401 on the capabilities request ends the test with the code-mismatch text.
    EXPECT_EQ(r->message, "Device code does not match");
    EXPECT_TRUE(http_.to("POST /v1/network-test").empty());
}

TEST_F(Diagnostics, SampleRulesAndTheGracePeriod) {
    // Width, height, frame rate and target bitrate in that order; the 60 fps here is the rate
    // judged when the sample gives no receiver target.
    const StabilityProfile profile{1920, 1080, 60, 20};
    auto sample = [&](const std::string& fields) {
        // Every sample is given the streaming state, with only the listed fields added.
        return stability_sample("{\"state\":\"streaming\"" + fields + "}", profile);
    };
    struct Case {
        const char* fields;
        int64_t elapsedMs;
        HealthRule rule;
    };
    // The frame-rate limit for 60 fps lies between 56.9 and 57.0. With a receiver target of 30 it
    // lies between 25 and 29. A reported rate of 0 is not judged. The loss limit is 1.0 percent,
    // the queue limit 5, and the memory limit 128 MB, below which memory counts as low. The encode
    // values 16.6 and 16.8 sit on either side of 1000/60 ≈ 16.67 ms.
    const Case cases[] = {
        {R"(,"receiverFps":59.9,"encodeMs":4)", 30000, HealthRule::Healthy},
        {R"(,"receiverFps":56.9)", 30000, HealthRule::LowFrameRate},
        {R"(,"receiverFps":57.0)", 30000, HealthRule::Healthy},
        {R"(,"receiverFps":0)", 30000, HealthRule::Healthy},  // not reported yet
        {R"(,"receiverFps":25,"receiverTargetFps":30)", 30000, HealthRule::LowFrameRate},
        {R"(,"receiverFps":29,"receiverTargetFps":30)", 30000, HealthRule::Healthy},
        {R"(,"packetLossPercent":1.0)", 30000, HealthRule::PacketLoss},
        {R"(,"packetLossPercent":0.99)", 30000, HealthRule::Healthy},
        {R"(,"receiverMaxDecoderQueue":5)", 30000, HealthRule::DecoderQueue},
        {R"(,"receiverMaxDecoderQueue":4)", 30000, HealthRule::Healthy},
        {R"(,"encodeMs":16.8)", 30000, HealthRule::SlowEncode},
        {R"(,"encodeMs":16.6)", 30000, HealthRule::Healthy},
        {R"(,"receiverThermalStatus":3)", 30000, HealthRule::Thermal},
        {R"(,"receiverAvailableMemoryMb":127)", 30000, HealthRule::LowMemory},
        {R"(,"receiverAvailableMemoryMb":128)", 30000, HealthRule::Healthy},
        // The first 10 s are judged on temperature and memory only.
        {R"(,"receiverFps":10,"packetLossPercent":50,"receiverMaxDecoderQueue":9,"encodeMs":90)",
         9999, HealthRule::Healthy},
        {R"(,"receiverFps":10)", 10000, HealthRule::LowFrameRate},
        {R"(,"receiverThermalStatus":4)", 0, HealthRule::Thermal},
        {R"(,"receiverAvailableMemoryMb":1)", 0, HealthRule::LowMemory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge_sample(sample(c.fields), c.elapsedMs), c.rule)
            << c.fields << " at " << c.elapsedMs;
    }
}

TEST_F(Diagnostics, StabilityTexts) {
    // Small losses keep two decimals and larger ones keep one, so 0.5 becomes "0.50" and 12.3456
    // becomes "12.3".
    EXPECT_EQ(loss_text(0.5), "0.50");
    EXPECT_EQ(loss_text(12.3456), "12.3");
    EXPECT_EQ(loss_text(0), "0.00");
    // The caption counts down from three minutes. 121,000 ms leaves 180 − 121 = 59 s, and elapsed
    // time past the end shows 0:00. The second argument sets a different length: 20 s gives 0:20.
    EXPECT_EQ(stability_caption(0), "TEST 3:00");
    EXPECT_EQ(stability_caption(1000), "TEST 2:59");
    EXPECT_EQ(stability_caption(121000), "TEST 0:59");
    EXPECT_EQ(stability_caption(400000), "TEST 0:00");
    EXPECT_EQ(stability_caption(0, 20000), "TEST 0:20");

    const std::string status =
        R"({"state":"streaming","width":1280,"height":720,"fps":29.7,"targetBitrateMbps":7.6,)"
        R"("receiverFps":29.6,"receiverTargetFps":30,"receiverMaxDecoderQueue":2,)"
        R"("packetLossPercent":12.3456,"receiverThermalStatus":3})";
    const StabilityProfile p = stability_profile(status);
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 720);
    // The receiver's target of 30 wins over the measured 29.7, and the bitrate 7.6 rounds to 8.
    EXPECT_EQ(p.fps, 30);
    EXPECT_EQ(p.targetBitrateMbps, 8);
    EXPECT_EQ(stability_profile(R"({"fps":59.9})").fps, 60);  // no receiver target yet
    // Receiver fps 29.6 is shown as 30 against its target of 30. Loss 12.3456 is shown as 12.3%,
    // and thermal status 3 adds the temperature note.
    EXPECT_EQ(stability_progress_line(stability_sample(status, p)),
              "Stability test running · Receiver 30/30 FPS · queue 2 · loss 12.3% · high receiver "
              "temperature");
}

// Wraps an audio object in capabilities whose device name becomes the first analysis row.
std::string caps_with_audio(const std::string& audio) {
    return R"({"device":"Lounge TV","audio":)" + audio + "}";
}

// One analysis scenario. The setting is "auto" or a channel count, the status is the engine's JSON
// with empty meaning no session, and the tips are numbered lines separated by CRLF.
struct AnalysisCase {
    const char* name;
    std::string audio;
    std::string setting;
    std::string status;
    std::vector<AudioCheckRow> rows;  // rows 3 to 8; the first two never change
    std::string summary;
    std::string tips;
};

TEST_F(Diagnostics, AudioAnalysisTablesSummariesAndTips) {
    const std::string notActive = "Not active yet";
    const std::string streaming6 = R"({"state":"streaming","audioChannels":6,"audioUnderruns":0})";
    // The cases show these rules. A PCM maximum of 1 is shown as stereo. An empty route label
    // shows as "Unknown". An unknown route gives "Incomplete". A session carrying fewer channels
    // than asked is "Adjusted", and any underrun needs checking. When the receiver has a label,
    // the summary names the path as "path X on your receiver".
    const AnalysisCase cases[] = {
        {"earc auto, not streaming",
         R"({"route":"earc","routeLabel":"HDMI eARC","pcmMaxChannels":6,"ac3":true,"eac3":true,)"
         R"("eac3Joc":true,"dts":false,"dtsHd":false,"trueHd":true})",
         "auto",
         "",
         {{"Selected format", "Auto (mengikuti laporan receiver)", "Automatic"},
          {"Receiver audio path", "HDMI eARC", "Active"},
          {"Receiver maximum PCM", "Surround 5.1 (6 kanal)", "Supported"},
          {"Compressed surround sound",
           "Dolby Digital, Dolby Digital Plus, Dolby Atmos (E-AC-3 JOC), Dolby TrueHD", "Detected"},
          {"ZEL Stream signal active", "No active streaming session", notActive},
          {"Audio underrun", "Not measured yet", notActive}},
         "Receiver reports support for up to Surround 5.1 (6 kanal) through HDMI eARC. The actual "
         "format will be confirmed during streaming.",
         "1. " + text("host_message_138") + "\r\n"},
        {"arc asked for 7.1",
         R"({"route":"arc","routeLabel":"HDMI ARC","pcmMaxChannels":2})",
         "8",
         "",
         {{"Selected format", "Surround 7.1 (8 kanal)", "Requested"},
          {"Receiver audio path", "HDMI ARC", "Active"},
          {"Receiver maximum PCM", "Stereo 2.0 (2 kanal)", "Limited by receiver"},
          {"Compressed surround sound", "Not reported by receiver", "Unknown"},
          {"ZEL Stream signal active", "No active streaming session", notActive},
          {"Audio underrun", "Not measured yet", notActive}},
         "Surround 7.1 (8 kanal) is available in ZEL Stream. However, path HDMI ARC on your "
         "receiver currently provides only PCM Stereo 2.0 (2 kanal). ZEL Stream automatically "
         "adjusts the signal so audio can still play.",
         "1. " + text("host_message_127") + "\r\n2. " + text("host_message_128") + "\r\n3. " +
             text("host_message_129") + "\r\n4. " + text("host_message_130") + "\r\n"},
        {"speaker with one channel, streaming stereo",
         R"({"route":"speaker","routeLabel":"TV speaker","pcmMaxChannels":1})",
         "2",
         R"({"state":"streaming","audioChannels":2,"audioUnderruns":3})",
         {{"Selected format", "Stereo 2.0 (2 kanal)", "Requested"},
          {"Receiver audio path", "TV speaker", "Active"},
          {"Receiver maximum PCM", "Stereo 2.0 (2 kanal)", "Supported"},
          {"Compressed surround sound", "Not reported by receiver", "Unknown"},
          {"ZEL Stream signal active", "Stereo 2.0 (2 kanal)", "Optimal"},
          {"Audio underrun", "3", "Needs checking"}},
         "ZEL Stream sends Stereo 2.0 (2 kanal) through TV speaker. The selected format is fully "
         "supported.",
         "1. " + text("host_message_135") + "\r\n2. " + text("host_message_139") + "\r\n"},
        {"bluetooth asked for 5.1",
         R"({"route":"bluetooth","routeLabel":"","pcmMaxChannels":2})",
         "6",
         "",
         {{"Selected format", "Surround 5.1 (6 kanal)", "Requested"},
          {"Receiver audio path", "Unknown", "Active"},
          {"Receiver maximum PCM", "Stereo 2.0 (2 kanal)", "Limited by receiver"},
          {"Compressed surround sound", "Not reported by receiver", "Unknown"},
          {"ZEL Stream signal active", "No active streaming session", notActive},
          {"Audio underrun", "Not measured yet", notActive}},
         "Surround 5.1 (6 kanal) is available in ZEL Stream. However, your receiver's audio path "
         "currently provides only PCM Stereo 2.0 (2 kanal). ZEL Stream automatically adjusts the "
         "signal so audio can still play.",
         "1. " + text("host_message_134") + "\r\n"},
        {"unknown route delivering less than asked",
         R"({"route":"unknown","pcmMaxChannels":8})",
         "8",
         streaming6,
         {{"Selected format", "Surround 7.1 (8 kanal)", "Requested"},
          {"Receiver audio path", "Unknown", "Incomplete"},
          {"Receiver maximum PCM", "Surround 7.1 (8 kanal)", "Supported"},
          {"Compressed surround sound", "Not reported by receiver", "Unknown"},
          {"ZEL Stream signal active", "Surround 5.1 (6 kanal)", "Adjusted"},
          {"Audio underrun", "0", "Very good"}},
         "Surround 7.1 (8 kanal) is available in ZEL Stream. However, your receiver's audio path "
         "currently provides only PCM Surround 5.1 (6 kanal). ZEL Stream automatically adjusts "
         "the signal so audio can still play.",
         "1. " + text("host_message_136") + "\r\n2. " + text("host_message_137") + "\r\n3. " +
             text("host_message_138") + "\r\n"},
        {"earc short of the ask",
         R"({"route":"earc","routeLabel":"HDMI eARC","pcmMaxChannels":6})",
         "8",
         "",
         {{"Selected format", "Surround 7.1 (8 kanal)", "Requested"},
          {"Receiver audio path", "HDMI eARC", "Active"},
          {"Receiver maximum PCM", "Surround 5.1 (6 kanal)", "Limited by receiver"},
          {"Compressed surround sound", "Not reported by receiver", "Unknown"},
          {"ZEL Stream signal active", "No active streaming session", notActive},
          {"Audio underrun", "Not measured yet", notActive}},
         "Surround 7.1 (8 kanal) is available in ZEL Stream. However, path HDMI eARC on your "
         "receiver currently provides only PCM Surround 5.1 (6 kanal). ZEL Stream automatically "
         "adjusts the signal so audio can still play.",
         "1. " + text("host_message_131") + "\r\n2. " + text("host_message_132") + "\r\n3. " +
             text("host_message_133") + "\r\n"},
    };
    for (const AnalysisCase& c : cases) {
        // Only the capabilities answer changes between cases; it replaces the previous one.
        http_.answer("GET /v1/capabilities", 200, caps_with_audio(c.audio));
        const auto r = run_audio_analysis({"10.0.0.7", "ABCD", c.setting, c.status}, http_);
        ASSERT_TRUE(r->ok) << c.name << ": " << r->message;
        EXPECT_EQ(r->message, "Receiver audio analysis complete.");
        ASSERT_EQ(r->audioRows.size(), 8u) << c.name;
        // Rows 0 and 1 are the same in every case: the device from the capabilities and the fixed
        // capability line.
        EXPECT_EQ(r->audioRows[0], (AudioCheckRow{"Receiver device", "Lounge TV", "Detected"}));
        EXPECT_EQ(r->audioRows[1], (AudioCheckRow{"ZEL Stream capabilities",
                                                  "PCM up to surround sound 7.1", "Ready"}));
        EXPECT_EQ(std::vector<AudioCheckRow>(r->audioRows.begin() + 2, r->audioRows.end()), c.rows)
            << c.name;
        EXPECT_EQ(r->audioSummary, c.summary) << c.name;
        EXPECT_EQ(r->audioTips, c.tips) << c.name;
    }
}

TEST_F(Diagnostics, AudioAnalysisFailures) {
    // Capabilities without an audio object fail the analysis with its own text.
    http_.answer("GET /v1/capabilities", 200, R"({"device":"Old TV","streamSettings":{}})");
    auto r = run_audio_analysis({"10.0.0.7", "ABCD", "auto", ""}, http_);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message, text("host_message_111"));
    http_.answer("GET /v1/capabilities", 401, "{}");
    r = run_audio_analysis({"10.0.0.7", "ABCD", "auto", ""}, http_);
    EXPECT_EQ(r->message, "Device code does not match");
    // A code mismatch leaves no rows at all.
    EXPECT_TRUE(r->audioRows.empty());
    // Not streaming: the engine's channels count as nothing whatever it wrote.
    http_.answer("GET /v1/capabilities", 200, caps_with_audio(R"({"route":"speaker"})"));
    r = run_audio_analysis({"", "ABCD", "auto", R"({"state":"ready","audioChannels":8})"}, http_);
    ASSERT_TRUE(r->ok);
    // Row 6 is the signal row, which stays at "no session" because the state is not streaming.
    EXPECT_EQ(r->audioRows[6].value, "No active streaming session");
}

TEST_F(Diagnostics, ChannelSettings) {
    // Indices 0 to 3 map to auto, 2, 6 and 8; an index outside that range, such as −1, gives auto.
    EXPECT_EQ(audio_channel_setting(0), "auto");
    EXPECT_EQ(audio_channel_setting(1), "2");
    EXPECT_EQ(audio_channel_setting(2), "6");
    EXPECT_EQ(audio_channel_setting(3), "8");
    EXPECT_EQ(audio_channel_setting(-1), "auto");
    // With "auto" the receiver's maximum is analysed, while an explicit setting wins even over a
    // larger maximum.
    EXPECT_EQ(analysis_channels("auto", 6), 6);
    EXPECT_EQ(analysis_channels("2", 8), 2);
    // A speaker test on auto exercises all 8 channels.
    EXPECT_EQ(speaker_test_channels("auto"), 8);
    EXPECT_EQ(speaker_test_channels("6"), 6);
    // A maximum of 1, or none at all, is read as 2.
    EXPECT_EQ(read_receiver_audio(caps_with_audio(R"({"pcmMaxChannels":1})")).pcmMaxChannels, 2);
    EXPECT_EQ(read_receiver_audio(caps_with_audio("{}")).pcmMaxChannels, 2);
    // Seven channels are named as the 6-channel layout.
    EXPECT_EQ(channel_layout_name(7), "Surround 5.1 (6 kanal)");
}

TEST_F(Diagnostics, SpeakerTestAsksForTheChannelsAndNamesTheOrder) {
    struct Case {
        int asked;
        uint32_t status;
        const char* body;
        std::string message;
    };
    // The message names the layout the receiver reports back: asked for 8 and answered 6, it names
    // 5.1. An answer without a count falls back to the number asked. Status 409 asks to stop
    // streaming first, and 401 is a code mismatch.
    const Case cases[] = {
        {8, 200, R"({"channels":8})",
         "Test Surround 7.1 (8 kanal) started: Front Left, Front Right, Center, Subwoofer, Rear, "
         "lalu Surround."},
        {8, 200, R"({"channels":6})",
         "Test Surround 5.1 (6 kanal) started: Front Left, Front Right, Center, Subwoofer, lalu "
         "Surround."},
        {2, 200, "{}", "Test Stereo 2.0 (2 kanal) started: Kiri lalu Kanan."},
        {6, 409, R"({"error":"streaming"})", "Stop streaming before running Test each speaker."},
        {6, 401, "{}", "Device code does not match"},
    };
    for (const Case& c : cases) {
        // Reset for each case so that exactly one audio-test request is recorded.
        http_.reset();
        http_.answer("POST /v1/audio-test", c.status, c.body);
        const auto r = run_speaker_test({"10.0.0.7", "ABCD", c.asked}, http_);
        EXPECT_EQ(r->kind, WorkerKind::SpeakerTest);
        EXPECT_EQ(r->ok, c.status == 200);
        EXPECT_EQ(r->message, c.message);
        const auto sent = http_.to("POST /v1/audio-test");
        ASSERT_EQ(sent.size(), 1u);
        // The request carries the asked count, whatever the receiver answers.
        EXPECT_EQ(sent[0].body, "{\"channels\":" + std::to_string(c.asked) + "}");
        EXPECT_EQ(sent[0].token, "ABCD");
        EXPECT_EQ(sent[0].timeoutMs, 5000);
    }
}

}  // namespace
}  // namespace zel
