// The request helper over the platform's HTTP stack (libcurl, or WinHTTP
// under Wine) against real reference receivers on loopback addresses, and a
// silent peer of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/core/json.h"
#include "host/net/http_client.h"
#include "host/net/pairing.h"
#include "host/ui/localisation.h"
#include "tests/support/receiver_fleet.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTv = "127.0.0.2";      // a plain receiver, code ABCD
constexpr const char* kBusy = "127.0.0.3";    // another PC streams, takeover denied
constexpr const char* kOffice = "127.0.0.4";  // "Office-PC" streams, takeover unavailable
// No reference receiver listens at this address, so requests to it get no answer.
constexpr const char* kNobody = "127.0.0.9";

class ReceiverApi : public ::testing::Test {
  protected:
    // The fleet is started once per suite and its error is kept, so every test reports that error
    // in SetUp.
    static void SetUpTestSuite() { fleetError_ = ReceiverFleet::ensure(); }
    static void TearDownTestSuite() { ReceiverFleet::stop(); }
    void SetUp() override {
        ASSERT_TRUE(net::startup());
        ASSERT_EQ(fleetError_, "");
        // English is fixed for each test, and TearDown restores automatic mode so later tests do
        // not inherit it.
        set_language_mode(kLanguageEnglish);
    }
    void TearDown() override { set_language_mode(kLanguageAutomatic); }

    // The defaults are the fleet's code ABCD and a 5 s timeout; pass "" to send no code.
    HttpResult get(const char* address, const char* path, const char* code = "ABCD",
                   int timeoutMs = 5000) {
        return http_.request({address, code, "GET", path, "", timeoutMs});
    }
    HttpResult post(const char* address, const char* path, std::string body,
                    const char* code = "ABCD") {
        return http_.request({address, code, "POST", path, std::move(body), 5000});
    }
    static std::string cast_body(bool takeover) {
        return std::string(R"({"hostAddress":"127.0.0.1","port":48300,"clientId":"{ME}",)") +
               R"("hostName":"Test PC","requestTakeover":)" + (takeover ? "true" : "false") + "}";
    }

    ReceiverHttpClient http_;
    static std::string fleetError_;
};
std::string ReceiverApi::fleetError_;

TEST_F(ReceiverApi, AnswersBodiesAndTheCodeAsToken) {
    // /v1/info is asked without a code. Further on, the wrong code ABCE on /v1/capabilities must
    // give 401 with the receiver's own text as the error.
    HttpResult r = get(kTv, "/v1/info", "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(jsonString(r.body, "protocolVersion"), "2");
    EXPECT_EQ(jsonString(r.body, "device"), "Fleet-TV");

    r = get(kTv, "/v1/capabilities", "ABCE");
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.error, "Device code does not match");
    r = get(kTv, "/v1/capabilities");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(jsonString(jsonObject(r.body, "streamSettings"), "width"), "1280");

    // A 4 MiB body arrives whole.
    r = post(kTv, "/v1/network-test", std::string(4194304, 'S'));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(jsonString(r.body, "receivedBytes"), "4194304");
}

TEST_F(ReceiverApi, PairingSendsTheBearerOnlyWhereAllowed) {
    // The entry's name is empty, so the result's name must come from the device field of /v1/info.
    const auto result = run_pairing_check({{"", kTv, ""}, "ABCD", 1, "desktop", false}, http_);
    ASSERT_TRUE(result->ok) << result->message;
    EXPECT_EQ(result->receiverName, "Fleet-TV");
    const HttpResult log = get(kTv, "/debug/requests", "");
    ASSERT_TRUE(log.ok);
    // Walk the logged requests in order: the path, then its authorization.
    std::vector<std::string> seen;
    for (size_t at = log.body.find("\"path\""); at != std::string::npos;
         at = log.body.find("\"path\"", at + 1)) {
        // jsonString on the remainder reads the first "path" and the next "authorization" from
        // this position on.
        const std::string_view rest = std::string_view(log.body).substr(at);
        seen.push_back(jsonString(rest, "path") + " [" + jsonString(rest, "authorization") + "]");
    }
    // Only the last three entries are checked, because the fleet lives for the whole suite and its
    // log may hold earlier requests. They show the code sent as a bearer on /v1/capabilities
    // alone.
    const std::vector<std::string> tail(seen.end() - 3, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"/v1/info []", "/v1/pair/automatic []",
                                              "/v1/capabilities [Bearer ABCD]"}));
}

TEST_F(ReceiverApi, BusyAndTakeoverTexts) {
    // The error text comes from the receiver's answer, while the JSON error field holds the reason
    // code.
    HttpResult r = post(kBusy, "/v1/zel-cast", cast_body(false));
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(r.error, "Receiver is being used by PC lain.");
    EXPECT_EQ(jsonString(r.body, "error"), "receiver_busy");
    r = post(kBusy, "/v1/zel-cast", cast_body(true));
    EXPECT_EQ(r.error, "Permintaan mengambil alih ditolak di Receiver.");
    r = post(kOffice, "/v1/zel-cast", cast_body(false));
    EXPECT_EQ(r.error, "Receiver is being used by Office-PC.");
    r = post(kOffice, "/v1/zel-cast", cast_body(true));
    EXPECT_EQ(r.error, "Takeover confirmation is unavailable or timed out.");
    r = post(kOffice, "/v1/stop", R"({"clientId":"{ME}"})");
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.error,
              "Streaming dimiliki oleh Office-PC. Hanya pemilik sesi yang dapat menghentikannya.");
}

TEST_F(ReceiverApi, StatusCodesWithoutJson) {
    // Answers that are not JSON leave ok false and keep the body as sent, and the error becomes a
    // generic text naming the status.
    HttpResult r = get(kBusy, "/v1/status");
    EXPECT_EQ(r.status, 503u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "fault 503\n");
    EXPECT_EQ(r.error, "Receiver menolak perintah (HTTP 503)");
    r = post(kBusy, "/v1/network-test", "SSSS");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.error, "Receiver menolak perintah (HTTP 404)");
}

TEST_F(ReceiverApi, NoAnswerIsUnreachable) {
    const std::string unreachable = text("host_message_15");
    auto start = Clock::now();
    // Taking at least 600 ms shows the client waited for its 700 ms timeout, and finishing under
    // 3000 ms shows it then gave up.
    HttpResult r = get(kOffice, "/v1/info", "", 700);  // reads the request, never answers
    auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.error, unreachable);
    EXPECT_GE(took, std::chrono::milliseconds(600));
    EXPECT_LT(took, std::chrono::milliseconds(3000));

    r = get(kNobody, "/v1/info", "");
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.error, unreachable);

    // A peer that accepts the connection and never reads or answers.
    net::Socket listener = net::tcp_socket();
    ASSERT_TRUE(net::bind(listener, {net::kLoopbackAddress, 0}));
    ASSERT_TRUE(net::listen(listener, 4));
    net::Ipv4Endpoint bound;
    ASSERT_TRUE(net::local_endpoint(listener, bound));
    start = Clock::now();
    // The seventh field sets the port in place of the default.
    r = http_.request({"127.0.0.1", "ABCD", "POST", "/v1/zel-cast", "{}", 700, bound.port});
    took = Clock::now() - start;
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.error, unreachable);
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// A peer of the test's own that answers one request with a good head and
// then a body that does not end: as fast as it can, or one byte every
// pauseMs. It stops by itself after limitMs or once the client went away.
class EndlessAnswer {
  public:
    explicit EndlessAnswer(int pauseMs, int limitMs = 30000) {
        listener_ = net::tcp_socket();
        net::bind(listener_, {net::kLoopbackAddress, 0});
        net::listen(listener_, 4);
        net::local_endpoint(listener_, bound_);
        // The thread starts only after listener_ and bound_ are set, since it uses both through
        // this.
        thread_ = std::thread([this, pauseMs, limitMs] { serve(pauseMs, limitMs); });
    }
    ~EndlessAnswer() {
        // The loop checks stop_ between pieces. The join can still wait for a send blocked up to
        // its 2000 ms timeout, or up to limitMs in wait_readable if no client ever connected.
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return bound_.port; }
    uint64_t sent() const { return sent_; }

  private:
    void serve(int pauseMs, int limitMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        // Only one connection is served, and if no client arrives within limitMs the thread ends.
        if (net::wait_readable(listener_, limitMs) != 1) return;
        net::Socket c = net::accept(listener_);
        char request[4096];
        size_t got = 0;
        net::set_receive_timeout(c, 2000);
        // A single read of up to 4096 bytes takes in the request, and its contents are ignored.
        net::receive_some(c, request, sizeof request, got);
        net::set_send_timeout(c, 2000);
        // The head has no Content-Length, and the body opens a JSON string that never closes, so
        // the answer can neither end nor parse.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":\"";
        if (!net::send_all(c, head.data(), head.size())) return;
        // Fast mode sends 64 KiB pieces, while trickle mode sends one byte and then pauses.
        const std::string piece(pauseMs > 0 ? 1 : 65536, 'x');
        while (!stop_ && Clock::now() < end) {
            if (!net::send_all(c, piece.data(), piece.size())) return;
            // sent_ counts only body bytes. A failed send, as when the client has closed, ends the
            // thread.
            sent_ += piece.size();
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }

    net::Socket listener_;
    net::Ipv4Endpoint bound_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Answers without end are cut off: by size when they come fast (the host
// does not grow with them), by the exchange's deadline when they trickle
// (the receive time-out alone would restart with every byte).
TEST_F(ReceiverApi, AnswersWithoutEndFailAsUnanswered) {
    const std::string unreachable = text("host_message_15");
    {
        EndlessAnswer endless(0);
        const auto start = Clock::now();
        const HttpResult r =
            http_.request({"127.0.0.1", "", "GET", "/v1/info", "", 2000, endless.port()});
        // The request ends before its deadline with an empty body. kMaxAnswerBytes already sent
        // shows the client stopped on size while the peer still had more.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(request_deadline_ms(2000)));
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.error, unreachable);
        EXPECT_TRUE(r.body.empty());
        EXPECT_GE(endless.sent(), kMaxAnswerBytes) << "the peer had more to send";
    }
    {
        // One byte every 100 ms keeps each wait for data shorter than the 700 ms receive timeout.
        EndlessAnswer trickle(100);
        const auto start = Clock::now();
        const HttpResult r =
            http_.request({"127.0.0.1", "", "GET", "/v1/info", "", 700, trickle.port()});
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.error, unreachable);
        // Taking at least 1000 ms shows a single receive timeout did not end the request. The
        // upper bound is the exchange's deadline plus 2000 ms of slack.
        EXPECT_GE(took, std::chrono::milliseconds(1000)) << "not ended by the receive time-out";
        EXPECT_LT(took, std::chrono::milliseconds(request_deadline_ms(700) + 2000));
    }
}

}  // namespace
}  // namespace zel
