/*
 * Tests HandshakeGate against real loopback TCP peers. Each test opens a Door and connects peers
 * that send nothing, part of a packet, or a whole one. It then checks which Arrival next()
 * returns, in what order, how soon, and what ReceiverConnection's handshake makes of it. Short
 * limits keep each test to about a second.
 */
#include "engine/protocol/handshake_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/engine_error.h"

namespace zel {
namespace {

// Starts the socket layer once for the whole test binary and shuts it down after the last test.
class NetEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(net::startup()); }
    void TearDown() override { net::cleanup(); }
};
// gtest owns the registered environment; the pointer exists so the registration runs during static
// initialisation.
const auto* const kNetEnvironment = testing::AddGlobalTestEnvironment(new NetEnvironment);

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using End = CapabilityBytes::End;

constexpr int kLimitMs = 400;
const Bytes kPacket = protocol::build_capability_packet({2, 0x07, 5000, 1400, 42, 5001});

// A non-blocking listener on loopback and the peers that connect to it.
struct Door {
    net::Socket listener = net::tcp_socket();
    net::Ipv4Endpoint at;
    Door() {
        // Port 0 lets the system choose a free port; local_endpoint then reads it into at for the
        // peers to dial.
        EXPECT_TRUE(net::bind(listener, {net::kLoopbackAddress, 0}));
        // A backlog of 64 holds the 42 connections the first test makes before the gate accepts
        // any of them.
        EXPECT_TRUE(net::listen(listener, 64));
        EXPECT_TRUE(net::set_nonblocking(listener, true));
        EXPECT_TRUE(net::local_endpoint(listener, at));
    }
    // Connecting completes against the backlog, so peers and their bytes can queue up before the
    // gate exists.
    std::unique_ptr<net::Socket> connect(const Bytes& send = {}) {
        auto s = std::make_unique<net::Socket>(net::tcp_socket());
        EXPECT_TRUE(net::connect(*s, at, 2000));
        if (!send.empty()) {
            EXPECT_TRUE(net::send_all(*s, send.data(), send.size()));
        }
        return s;
    }
};

// Runs the real handshake on an arrival and returns the EngineError's message, or an empty string
// when it succeeds.
std::string handshake_text(HandshakeGate::Arrival& arrival) {
    ReceiverConnection connection(arrival.socket, 0);
    try {
        connection.handshake(arrival.capability);
    } catch (const EngineError& e) {
        return e.message();
    }
    return "";
}

TEST(HandshakeGate, AWholePacketOvertakesSilentAndTricklingConnections) {
    Door door;
    std::vector<std::unique_ptr<net::Socket>> peers;
    // Twenty peers never send a byte, and twenty send three bytes of a packet and then stall; all
    // of them wait on the 400 ms limit.
    for (int i = 0; i < 20; ++i) peers.push_back(door.connect());
    for (int i = 0; i < 20; ++i) peers.push_back(door.connect({'S', 'C', 'A'}));
    auto closing = door.connect({'S'});
    HandshakeGate gate(door.listener, kLimitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This peer closes after sending its one byte, so the gate reads the byte and then the end of
    // the stream.
    closing->close();
    // Behind them all: a packet and the control bytes that may follow it.
    Bytes packetAndMore = kPacket;
    packetAndMore.insert(packetAndMore.end(), {'S', 'C', 'T', 'L'});
    auto real = door.connect(packetAndMore);

    const auto start = Clock::now();
    // All 42 queued connections fit in one accept round of 64. takeDone prefers complete packets,
    // so the connection accepted last comes first.
    auto first = gate.next();
    ASSERT_TRUE(first);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLimitMs / 2));
    EXPECT_EQ(first->capability.end, End::Complete);
    // The gate reads only the bytes still wanted, so the four trailing bytes stay in the socket
    // for the session, as the next lines check.
    EXPECT_EQ(first->capability.bytes, kPacket) << "nothing beyond the packet is read";
    EXPECT_EQ(handshake_text(*first), "");
    uint8_t rest[4] = {};
    size_t got = 0;
    EXPECT_EQ(net::receive_some(first->socket, rest, sizeof rest, got), net::IoStatus::Ok);
    EXPECT_EQ(got, 4u);

    // With the packet gone, the closed connection is the only one done; the other 40 wait out
    // their limit.
    auto second = gate.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->capability.end, End::Closed);
    EXPECT_EQ(handshake_text(*second), "Receiver closed during capability negotiation");

    int timedOut = 0, silent = 0;
    while (gate.waiting() > 0) {
        auto arrival = gate.next();
        ASSERT_TRUE(arrival);
        EXPECT_EQ(arrival->capability.end, End::TimedOut);
        ++timedOut;
        if (arrival->capability.bytes.empty()) {
            ++silent;
            EXPECT_EQ(handshake_text(*arrival),
                      "Receiver handshake timed out before authentication");
        }
    }
    EXPECT_EQ(timedOut, 40);
    // Only the 20 peers that sent nothing get the message about timing out before authentication.
    EXPECT_EQ(silent, 20);
    // The 40 time out together because each limit runs from acceptance, not one after another.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLimitMs + 300))
        << "all of them within the one limit";
}

// A peer that sends the start of its packet and goes silent is given up half
// a second after its last byte, not at the end of the whole limit.
TEST(HandshakeGate, APeerSilentInTheMiddleOfItsPacketIsGivenUpAfterHalfASecond) {
    Door door;
    auto silent = door.connect({'S', 'C', 'A', 'P', 0});
    // A 2000 ms limit leaves the quiet limit after the fifth byte as the one that ends the wait.
    HandshakeGate gate(door.listener, 2000);
    const auto start = Clock::now();
    auto arrival = gate.next();
    ASSERT_TRUE(arrival);
    const auto took = Clock::now() - start;
    EXPECT_EQ(arrival->capability.end, End::TimedOut);
    EXPECT_EQ(arrival->capability.bytes.size(), 5u);
    EXPECT_EQ(handshake_text(*arrival), "Receiver closed during capability negotiation");
    // The lower bound leaves slack below the half second.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "not the whole two seconds";
}

TEST(HandshakeGate, TooManyWaitingMakesTheOldestRoom) {
    Door door;
    std::vector<std::unique_ptr<net::Socket>> peers;
    for (int i = 0; i < 6; ++i) peers.push_back(door.connect());
    auto real = door.connect(kPacket);
    // Peers 0 to 3 fill the four places. Peer 4, peer 5 and the real one each evict the oldest
    // unfinished connection, peers 0, 1 and 2, giving 3 evictions and keeping the real one.
    HandshakeGate gate(door.listener, kLimitMs, 4);
    auto arrival = gate.next();
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->capability.end, End::Complete);
    EXPECT_EQ(gate.evicted(), 3u);
    // The evicted ones were closed: their peers read the end of the stream.
    uint8_t byte;
    size_t got = 0;
    // The timeout makes a socket the gate wrongly kept open fail after two seconds instead of
    // hanging the test.
    net::set_receive_timeout(*peers[0], 2000);
    EXPECT_EQ(net::receive_some(*peers[0], &byte, 1, got), net::IoStatus::Closed);
}

TEST(HandshakeGate, TimeSpentInASessionDoesNotCountAgainstTheWaiting) {
    Door door;
    auto real = door.connect(kPacket);
    // Sends the packet's first two bytes now and the rest after the simulated session.
    auto slow = door.connect({'S', 'C'});
    HandshakeGate gate(door.listener, kLimitMs);
    auto first = gate.next();
    ASSERT_TRUE(first);
    ASSERT_EQ(gate.waiting(), 1u);
    // This is longer than the 400 ms limit; only resumeClocks, moving the deadline by the time
    // away, keeps the slow peer from timing out.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 100));  // the session
    net::send_all(*slow, kPacket.data() + 2, kPacket.size() - 2);
    auto second = gate.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->capability.end, End::Complete);
    EXPECT_EQ(second->capability.bytes, kPacket);
}

// A refused connection stays open for its linger while the next receiver is
// served at once, and is closed once the linger passed.
TEST(HandshakeGate, ARefusedConnectionLingersWithoutHoldingUpTheNext) {
    Door door;
    auto refused = door.connect(kPacket);
    HandshakeGate gate(door.listener, kLimitMs);
    auto first = gate.next();
    ASSERT_TRUE(first);
    const auto refusedAt = Clock::now();
    // Hands the first connection back to linger for 200 ms instead of being served.
    gate.closeLater(std::move(first->socket), 200);
    EXPECT_EQ(gate.lingering(), 1u);

    auto next = door.connect(kPacket);
    auto second = gate.next();
    ASSERT_TRUE(second);
    EXPECT_LT(Clock::now() - refusedAt, std::chrono::milliseconds(150)) << "served at once";
    uint8_t byte = 0;
    size_t got = 0;
    // Non-blocking, so the still-open check answers WouldBlock at once instead of waiting.
    net::set_nonblocking(*refused, true);
    EXPECT_EQ(net::receive_some(*refused, &byte, 1, got), net::IoStatus::WouldBlock)
        << "still open during its linger";

    // The gate closes it while it waits for the next arrival.
    std::thread late([&] {
        // With nothing waiting, waitMs is the linger's close time, so the gate wakes at about 200
        // ms, closes the refused socket, and keeps waiting for this connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        door.connect(kPacket);
    });
    auto third = gate.next();
    late.join();
    ASSERT_TRUE(third);
    EXPECT_EQ(gate.lingering(), 0u);
    net::set_nonblocking(*refused, false);
    net::set_receive_timeout(*refused, 2000);
    EXPECT_EQ(net::receive_some(*refused, &byte, 1, got), net::IoStatus::Closed);
    // The refused connection is closed no earlier than its 200 ms linger.
    EXPECT_GE(Clock::now() - refusedAt, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace zel
