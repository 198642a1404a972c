// The control service on real loopback sockets.
#include "host/net/control_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "host/core/platform.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the window: records each request and when its decision began and ended, can hold
// each decision for holdMs to act as a slow window, and returns the queued answers before falling
// back to answer.
class RecordingDecider : public StartRequestDecider {
  public:
    int decide(const ReceiverStartRequest& request) override {
        // Counted before the lock is taken, so a test thread polling entered sees that a decision
        // has begun without blocking on the lock, which stays held through the sleep below.
        ++entered;
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(request);
        began.push_back(Clock::now());
        // The sleep runs between the two time stamps, so began and ended bracket the whole
        // decision and a test can check that two decisions never overlapped.
        if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        ended.push_back(Clock::now());
        // Queued answers are used first, in order: {kStartAccepted, kStartBusy} gives accepted,
        // then busy, then answer for every later request.
        if (answers.empty()) return answer;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::mutex lock;
    std::vector<ReceiverStartRequest> seen;
    std::vector<Clock::time_point> began, ended;
    int answer = kStartAccepted;
    std::vector<int> answers;  // used first, in order
    int holdMs = 0;
    std::atomic<int> entered{0};  // decisions begun, read without the lock
};

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(net::startup());
        // The quotes in the name check that the discover reply escapes them, as the expected text
        // in AnswersDiscoverRequestsOnly shows.
        announcement_.name = "Budi \"PC\"";
        announcement_.hostId = "{HOST}";
        // Port 0 makes start bind both sockets to one free port, which port() then reports; the
        // tests reach the service only through that port.
        ASSERT_TRUE(service_.start(0));
        ASSERT_NE(service_.port(), 0);
    }

    // One datagram to the service; its reply, or empty after waitMs.
    std::string datagram(const std::string& request, int waitMs = 300) {
        // The client socket is bound to a loopback port of its own so the reply datagram can come
        // back to it.
        net::Socket s = net::udp_socket();
        net::bind(s, {net::kLoopbackAddress, 0});
        net::send_to(s, request.data(), request.size(), {net::kLoopbackAddress, service_.port()});
        // Both a time-out and a wait error give the empty string, which the tests read as no
        // reply.
        if (net::wait_readable(s, waitMs) != 1) return "";
        char buffer[8192];
        size_t got = 0;
        net::Ipv4Endpoint from;
        net::receive_from(s, buffer, sizeof buffer, got, from);
        return std::string(buffer, got);
    }

    // Connects (from `from`), sends `request` and reads until the service closes.
    std::string exchange(const std::string& request, uint32_t from = net::kLoopbackAddress) {
        net::Socket s = net::tcp_socket();
        // Binding to `from` chooses the source address the service sees as the peer, which becomes
        // the request's peerAddress.
        net::bind(s, {from, 0});
        if (!net::connect(s, {net::kLoopbackAddress, service_.port()}, 2000)) return "no connect";
        // An empty request sends nothing at all, so the connection behaves as a silent client.
        if (!request.empty()) net::send_all(s, request.data(), request.size());
        return read_all(s);
    }
    static std::string read_all(net::Socket& s) {
        // The 10 s limit ends the read if the service never closes; any status but Ok, or a
        // zero-byte read (peer closed), returns what arrived so far.
        net::set_receive_timeout(s, 10000);
        std::string out;
        char buffer[65536];
        for (;;) {
            size_t got = 0;
            if (net::receive_some(s, buffer, sizeof buffer, got) != net::IoStatus::Ok || got == 0)
                return out;
            out.append(buffer, got);
        }
    }
    // The line ends in a line feed, so the service's buffer completes at once instead of waiting
    // for its read time-out; extra is placed just before the closing brace.
    static std::string start_request(const std::string& code, const std::string& extra = "") {
        return R"({"product":"ZEL Stream Receiver","command":"startCast","protocolVersion":3,)"
               R"("accessCode":")" +
               code +
               R"(","receiverId":"tv-1","receiverName":"Living room","launchMode":"desktop")" +
               extra + "}\n";
    }

    RecordingDecider decider_;
    HostAnnouncement announcement_;
    // Declared after decider_ and announcement_, so it is built after them and destroyed first;
    // its destructor stops the threads before the decider and announcement go. The lambda returns
    // a fresh copy at each call, so changing announcement_ changes the next reply.
    ControlService service_{{decider_, [this] { return announcement_; }}};
};

TEST_F(Service, AnswersDiscoverRequestsOnly) {
    // A default announcement: state available, driver not installed with an empty version and
    // status unknown, and only the desktop launch mode. enginePort and controlPort are the fixed
    // constants, not the free port this service was bound to.
    const std::string expected =
        std::string(
            R"({"product":"ZEL Stream Host","name":"Budi \"PC\"","hostId":"{HOST}","os":")") +
        host_os_name() +
        R"(","appVersion":"0.3.18","protocolVersion":3,"enginePort":48300,"controlPort":48301,)"
        R"("state":"available","launchModes":["desktop"],"gamepadDriver":{"name":"ViGEmBus",)"
        R"("installed":false,"version":"","status":"unknown"}})";
    EXPECT_EQ(
        datagram(R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":3})"),
        expected);
    // A protocolVersion of "3" written as a string counts the same as the number 3.
    EXPECT_EQ(
        datagram(R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":"3"})"),
        expected);
    const char* ignored[] = {
        R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":2})",
        R"({"product":"Other","command":"discover","protocolVersion":3})",
        R"({"product":"ZEL Stream Receiver","command":"discovery","protocolVersion":3})",
        "ZEL_STREAM_DISCOVER_V1",
        "",
        "\xff\xfe\x00\x01{\"product\"",
    };
    // A reply would come at once, so 150 ms is enough to conclude that none comes.
    for (const char* request : ignored) EXPECT_EQ(datagram(request, 150), "") << request;
    // An oversized datagram is cut to 4 096 bytes: its tail never counts.
    std::string big(6000, ' ');
    // The first 4096 bytes of this datagram are all spaces, so the request that follows them lies
    // beyond what is read.
    big += R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":3})";
    EXPECT_EQ(datagram(big, 150), "");

    // The next reply reads the announcement anew; steamInstalled adds the steam_big_picture launch
    // mode.
    announcement_.state = "streaming";
    announcement_.steamInstalled = true;
    announcement_.gamepad = {true, "1.22", "ready"};
    const std::string reply =
        datagram(R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":3})");
    EXPECT_NE(reply.find(R"("state":"streaming","launchModes":["desktop","steam_big_picture"],)"
                         R"("gamepadDriver":{"name":"ViGEmBus","installed":true,"version":"1.22",)"
                         R"("status":"ready"}})"),
              std::string::npos)
        << reply;
}

TEST(ControlState, WhatADiscoverReplyCalls) {
    // Without a running engine the status is ignored; a running engine in a state other than ready
    // or streaming, even an empty one, is reported as starting.
    EXPECT_EQ(announced_state(false, "streaming"), "available");
    EXPECT_EQ(announced_state(true, "ready"), "available");
    EXPECT_EQ(announced_state(true, "streaming"), "streaming");
    EXPECT_EQ(announced_state(true, "reconnecting"), "starting");
    EXPECT_EQ(announced_state(true, ""), "starting");
}

TEST_F(Service, NetworkTestSendsTheAskedLength) {
    const auto request = [](const std::string& length) {
        return R"({"product":"ZEL Stream Receiver","command":"networkTest","protocolVersion":3,)"
               R"("responseLength":)" +
               length + "}\n";
    };
    const std::string reply = exchange(request("100000"));
    // The head {"contentLength":100000} plus its line feed is 25 bytes; everything after it is the
    // letter S.
    ASSERT_EQ(reply.substr(0, 25), "{\"contentLength\":100000}\n");
    EXPECT_EQ(reply.size(), 25u + 100000u);
    EXPECT_EQ(reply.find_first_not_of('S', 25), std::string::npos);
    // 4194304 has one more digit than 100000, so its head is 26 bytes; this is the largest length
    // answered in full.
    EXPECT_EQ(exchange(request("4194304")).size(), 26u + 4194304u);
    // Above 4 MiB, zero, negative or not a number: the head says 0 and no payload follows.
    for (const char* refused : {"5000000", "0", "-5", "\"x\""}) {
        EXPECT_EQ(exchange(request(refused)), "{\"contentLength\":0}\n") << refused;
    }
}

// The window decides on the request as sent; the requester is never asked
// to confirm its own code.
TEST_F(Service, StartRequestDecidedByTheWindow) {
    EXPECT_EQ(exchange(start_request("ABCD")), "{\"status\":\"accepted\"}\n");
    ASSERT_EQ(decider_.seen.size(), 1u);
    const ReceiverStartRequest& r = decider_.seen[0];
    // The peer address comes from the TCP connection, written as dotted IPv4; the other fields are
    // taken from the request as sent.
    EXPECT_EQ(r.peerAddress, "127.0.0.1");
    EXPECT_EQ(r.accessCode, "ABCD");
    EXPECT_EQ(r.receiverId, "tv-1");
    EXPECT_EQ(r.receiverName, "Living room");
    EXPECT_EQ(r.launchMode, "desktop");

    struct Case {
        int decision;
        const char* word;
    } words[] = {{kStartCodeRequired, "code_required"},
                 {kStartBusy, "busy"},
                 {kStartUnavailable, "unavailable"},
                 {9, "unavailable"}};
    for (const Case& c : words) {
        decider_.answer = c.decision;
        EXPECT_EQ(exchange(start_request("WXYZ")),
                  std::string("{\"status\":\"") + c.word + "\"}\n");
    }
}

TEST_F(Service, MalformedRequestsAreUnavailableAndNeverDecided) {
    const char* requests[] = {
        "\n",
        "garbage\n",
        "\x01\x02\x03\xff\n",
        R"({"product":"ZEL Stream Receiver","command":"startCast","protocolVersion":2,"accessCode":"ABCD"})"
        "\n",
        R"({"product":"ZEL Stream Receiver","command":"stopCast","protocolVersion":3})"
        "\n",
    };
    for (const char* request : requests) {
        EXPECT_EQ(exchange(request), "{\"status\":\"unavailable\"}\n") << request;
    }
    // 64 KiB without a line feed: read up to 4 096 bytes and answered.
    EXPECT_EQ(exchange(std::string(65536, 'x')), "{\"status\":\"unavailable\"}\n");
    // None of these requests, nor the oversized one, ever reached the decider.
    EXPECT_TRUE(decider_.seen.empty());
}

TEST_F(Service, SilentAndTricklingClientsHoldNobodyUp) {
    // More silent connections than the service reads at once, and a few
    // that trickle a byte every 200 ms (each wait short, the whole read not).
    std::vector<net::Socket> silent;
    // 36 connections beyond the pending limit, so at least that many must be pushed out once the
    // limit is full.
    for (size_t i = 0; i < kMaxPendingControlConnections + 36; ++i) {
        silent.push_back(net::tcp_socket());
        ASSERT_TRUE(net::connect(silent.back(), {net::kLoopbackAddress, service_.port()}, 2000));
    }
    std::atomic<bool> done{false};
    // Each trickler sends one byte every 200 ms for up to 6 s; every single wait is short, but the
    // line never ends, so each still meets its own 2 s read limit.
    std::thread trickler([&] {
        std::vector<net::Socket> slow;
        for (int i = 0; i < 5; ++i) {
            slow.push_back(net::tcp_socket());
            net::connect(slow.back(), {net::kLoopbackAddress, service_.port()}, 2000);
        }
        for (int i = 0; i < 30 && !done; ++i) {
            for (auto& s : slow) net::send_all(s, "{", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Gives the service time to accept the silent connections and fill its pending places first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Served at once, not after the others' time-outs.
    auto start = Clock::now();
    EXPECT_NE(
        datagram(R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":3})",
                 1000),
        "");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    start = Clock::now();
    // The new connection takes the place of a silent one whose 100 ms grace is over, and so is
    // answered at once.
    EXPECT_EQ(exchange(start_request("ABCD")), "{\"status\":\"accepted\"}\n");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));

    // The connections that waited longest made room: closed without an
    // answer; the rest get "unavailable" when their 2 s are up.
    size_t pushedOut = 0, answered = 0;
    for (auto& s : silent) {
        const std::string reply = read_all(s);
        if (reply.empty()) ++pushedOut;
        if (reply == "{\"status\":\"unavailable\"}\n") ++answered;
    }
    // A silent connection is either closed empty (pushed out) or answered at its read time-out;
    // nothing else may come back.
    EXPECT_EQ(pushedOut + answered, silent.size());
    EXPECT_GE(pushedOut, 36u);
    done = true;
    trickler.join();

    // A client that connects and sends nothing gets "unavailable" after 2 s.
    start = Clock::now();
    EXPECT_EQ(exchange(""), "{\"status\":\"unavailable\"}\n");
    // 1900 ms leaves a little slack below the 2000 ms read time-out.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(Service, ASecondRequestWaitsForTheFirst) {
    // The 500 ms hold keeps the first decision running long enough for the second request to
    // arrive during it.
    decider_.holdMs = 500;
    // The window accepts the first; the second meets the cast it started.
    decider_.answers = {kStartAccepted, kStartBusy};
    std::string first;
    std::thread a([&] { first = exchange(start_request("ABCD")); });
    // The second arrives while the window decides on the first.
    for (int i = 0; i < 500 && decider_.entered == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string second = exchange(start_request("ABCD"));
    a.join();
    EXPECT_EQ(first, "{\"status\":\"accepted\"}\n");
    EXPECT_EQ(second, "{\"status\":\"busy\"}\n");
    ASSERT_EQ(decider_.seen.size(), 2u);
    // The second decision began only after the first ended: start requests are decided one at a
    // time, in order.
    EXPECT_GE(decider_.began[1], decider_.ended[0]);
}

// Network tests whose readers take nothing: discovers, start requests and
// another test are served meanwhile, each slow answer ends by its time
// limit, and stopping the service does not wait for them.
TEST_F(Service, SlowNetworkTestReadersHoldNobodyUp) {
    const std::string test =
        R"({"product":"ZEL Stream Receiver","command":"networkTest","protocolVersion":3,)"
        R"("responseLength":4194304})"
        "\n";
    std::vector<net::Socket> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(net::tcp_socket());
        // The small receive buffer and a reader that never reads keep the service from sending
        // each 4 MiB answer quickly.
        net::set_receive_buffer(slow.back(), 4096);
        ASSERT_TRUE(net::connect(slow.back(), {net::kLoopbackAddress, service_.port()}, 2000));
        ASSERT_TRUE(net::send_all(slow.back(), test.data(), test.size()));
    }
    // Gives the service time to read the slow requests and begin their payloads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto start = Clock::now();
    EXPECT_NE(
        datagram(R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":3})",
                 1000),
        "");
    EXPECT_EQ(exchange(start_request("ABCD")), "{\"status\":\"accepted\"}\n");
    const std::string reply = exchange(test);
    // A full-length test is still sent whole while the 16 slow ones stall.
    EXPECT_EQ(reply.size(), 26u + 4194304u);
    // Queued behind the slow answers these took 2 s each and more.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));

    start = Clock::now();
    service_.stop();
    // Stop returns well before the 15 s payload limit would end the slow answers.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    // The slow readers were let go: their connections end.
    for (auto& s : slow) {
        const std::string got = read_all(s);
        // Each slow reader gets less than the full answer before its connection ends.
        EXPECT_LT(got.size(), 26u + 4194304u);
    }
}

// Another local program cannot bind the service's port, even with
// SO_REUSEADDR, and so cannot take receivers' datagrams or requests.
TEST_F(Service, AnotherProgramCannotTakeThePort) {
    // Binding is tried both on the wildcard and on the loopback address, for UDP and TCP alike,
    // each with SO_REUSEADDR set.
    for (const uint32_t address : {net::kAnyAddress, net::kLoopbackAddress}) {
        net::Socket udp = net::udp_socket(), tcp = net::tcp_socket();
        net::set_reuse_address(udp, true);
        net::set_reuse_address(tcp, true);
        EXPECT_FALSE(net::bind(udp, {address, service_.port()})) << net::format_ipv4(address);
        EXPECT_FALSE(net::bind(tcp, {address, service_.port()})) << net::format_ipv4(address);
    }
}

TEST_F(Service, StopsPromptly) {
    const auto start = Clock::now();
    // Called right after a start with no traffic; the threads are expected to notice the cleared
    // flag within their 100 ms waits.
    service_.stop();
    EXPECT_FALSE(service_.running());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace zel
