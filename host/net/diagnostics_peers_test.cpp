// The diagnostics workers over the platform's HTTP stack (libcurl, or WinHTTP
// under Wine): against reference receivers on loopback addresses, and against
// a stand-in that mistreats the network test's upload.
#include <gtest/gtest.h>

#include <chrono>

#include "host/core/json.h"
#include "host/net/audio_analysis.h"
#include "host/net/http_client.h"
#include "host/net/network_test.h"
#include "host/ui/localisation.h"
#include "tests/support/hostile_receiver.h"
#include "tests/support/receiver_fleet.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the network test, audio analysis and speaker test end to end over the real HTTP client
// against a fleet of receivers on loopback addresses, and against a misbehaving peer on 127.0.0.7.
// The fleet is started once for the suite and stopped after it. Its start error is kept and
// asserted only by the tests that talk to the fleet, so the peer-only tests still run if the fleet
// fails. Each test switches the texts to English so that literal messages compare, and restores
// automatic language afterwards.
constexpr const char* kTv = "127.0.0.2";   // a plain receiver, code ABCD
constexpr const char* kOld = "127.0.0.3";  // no network test endpoint
constexpr uint32_t kHostile = 0x7F000007;  // 127.0.0.7

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

class DiagnosticsPeers : public ::testing::Test {
  protected:
    // A suite-level setup cannot fail a test, so the error is stored and checked with ASSERT_EQ at
    // the start of each fleet test.
    static void SetUpTestSuite() { fleetError_ = ReceiverFleet::ensure(); }
    static void TearDownTestSuite() { ReceiverFleet::stop(); }
    void SetUp() override {
        // Brings up the socket layer before any request in each test.
        ASSERT_TRUE(net::startup());
        set_language_mode(kLanguageEnglish);
    }
    void TearDown() override { set_language_mode(kLanguageAutomatic); }

    // Builds a job with the code ABCD and a fixed local network, then runs the worker with the
    // steady clock and the given upload time-out.
    std::unique_ptr<WorkerResult> networkTest(const std::string& address, int uploadTimeoutMs) {
        NetworkTestJob job{address, "ABCD", {}};
        job.network = {true, false, true, "Loopback", "127.0.0.1", 8, "HINT"};
        NetworkTestEnvironment env{http_, steady_us, uploadTimeoutMs};
        return run_network_test(job, env);
    }

    ReceiverHttpClient http_;
    static std::string fleetError_;
};
std::string DiagnosticsPeers::fleetError_;

TEST_F(DiagnosticsPeers, NetworkTestAgainstReferenceReceivers) {
    ASSERT_EQ(fleetError_, "");
    auto r = networkTest(kTv, kNetworkTestUploadTimeoutMs);
    ASSERT_TRUE(r->ok) << r->message;
    EXPECT_EQ(r->receiverName, "Fleet-TV");
    // rfind at position 0 checks that the message starts with this prefix; the figures after it
    // vary from run to run.
    EXPECT_EQ(r->message.rfind("Network test complete · ", 0), 0u) << r->message;
    EXPECT_NE(r->report.find("Koneksi Receiver: ethernet\r\n"), std::string::npos) << r->report;
    EXPECT_NE(r->report.find("PC → Receiver: "), std::string::npos);

    // A receiver without the endpoint must fail with the localised text rather than with a
    // transport error.
    r = networkTest(kOld, kNetworkTestUploadTimeoutMs);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message, text("host_message_44"));
}

TEST_F(DiagnosticsPeers, MistreatedUploadsEndWithTheirTextsInTime) {
    struct Case {
        const char* name;
        HostileReceiver::Upload mode;
        std::vector<std::string> messages;  // any of these
        int withinMs;
    };
    const std::string unreachable = text("host_message_15");
    const std::string incomplete = text("host_message_45");
    // The upload time-out is shortened from 15 s; the rule it follows is the same.
    constexpr int kTimeoutMs = 1500;
    // Each peer mode has its own deadline. A stalled reader may use the whole time-out plus 3 s,
    // drops and malformed answers get 3 s, and the huge answer gets 10 s to be refused or read
    // through.
    const Case cases[] = {
        {"stops reading", HostileReceiver::Upload::StopReading, {unreachable}, kTimeoutMs + 3000},
        {"drops the connection", HostileReceiver::Upload::DropConnection, {unreachable}, 3000},
        {"malformed answer", HostileReceiver::Upload::MalformedAnswer, {incomplete}, 3000},
        // A transport that caps answers refuses it as no answer; one that
        // reads it whole finds no count in it.
        {"huge answer", HostileReceiver::Upload::HugeAnswer, {incomplete, unreachable}, 10000},
    };
    for (const Case& c : cases) {
        HostileReceiver peer(kHostile, c.mode);
        ASSERT_TRUE(peer.listening()) << c.name;
        const auto start = Clock::now();
        // The shortened time-out keeps the stalled-reader case within a few seconds.
        const auto r = networkTest("127.0.0.7", kTimeoutMs);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_FALSE(r->ok) << c.name;
        EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), r->message), c.messages.end())
            << c.name << ": " << r->message;
        // A failed test must leave no partial report.
        EXPECT_EQ(r->report, "") << c.name;
        EXPECT_LT(tookMs, c.withinMs) << c.name;
    }
}

TEST_F(DiagnosticsPeers, ASlowReaderIsMeasuredAsSlow) {
    // 2 MiB/s: the 4 MiB upload takes about two seconds, about 16.8 Mbps.
    HostileReceiver peer(kHostile, HostileReceiver::Upload::ReadSlowly, 2 << 20);
    // The peer reads 2 << 20 = 2,097,152 bytes per second.
    ASSERT_TRUE(peer.listening());
    const auto r = networkTest("127.0.0.7", kNetworkTestUploadTimeoutMs);
    ASSERT_TRUE(r->ok) << r->message;
    const size_t at = r->report.find("PC → Receiver: ");
    ASSERT_NE(at, std::string::npos);
    // stod reads the leading number and stops at " Mbps", so only the figure is parsed.
    const double mbps = std::stod(r->report.substr(at + std::string("PC → Receiver: ").size()));
    // The bounds leave room around the expected 16.8 Mbps for loopback and scheduling jitter.
    EXPECT_GT(mbps, 8.0) << r->report;
    EXPECT_LT(mbps, 18.0) << r->report;
    // The suggestion in the report must be the one computed from the same one-decimal figure the
    // report shows.
    EXPECT_NE(r->report.find("target bitrate: " + std::to_string(suggested_max_bitrate_mbps(mbps)) +
                             " Mbps"),
              std::string::npos)
        << r->report;
}

TEST_F(DiagnosticsPeers, AudioAnalysisAndSpeakerTestReachTheReceiver) {
    ASSERT_EQ(fleetError_, "");
    auto r = run_audio_analysis({kTv, "ABCD", "auto", ""}, http_);
    ASSERT_TRUE(r->ok) << r->message;
    // The analysis always yields eight rows, and the first one carries the receiver's device name.
    ASSERT_EQ(r->audioRows.size(), 8u);
    EXPECT_EQ(r->audioRows[0].value, "Fleet-TV");

    r = run_speaker_test({kTv, "ABCD", 6}, http_);
    ASSERT_TRUE(r->ok) << r->message;
    // Reads the fleet's record of received requests, without a code, with a 5 s time-out.
    const HttpResult log = http_.request({kTv, "", "GET", "/debug/requests", "", 5000});
    ASSERT_TRUE(log.ok);
    // rfind picks the last audio-test request, so requests from earlier tests cannot satisfy the
    // check; jsonString then reads the first "body" key after that point.
    const size_t last = log.body.rfind("\"path\":\"/v1/audio-test\"");
    ASSERT_NE(last, std::string::npos) << log.body;
    EXPECT_EQ(jsonString(std::string_view(log.body).substr(last), "body"), R"({"channels":6})");
}

}  // namespace
}  // namespace zel
