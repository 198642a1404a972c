// Handshakes over a connection without an IPv4 peer address. A Unix-domain
// socket pair is the simplest one: getpeername names no IPv4 peer there.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "engine/protocol/receiver_connection.h"

namespace zel {
namespace {

using namespace protocol;

// A nonzero session token, which the capability packet and the control packets both carry.
constexpr uint64_t kToken = 0x1122334455667788ull;

struct UnixPair {
    net::Socket receiver;
    net::Socket engine;
    UnixPair() {
        int fds[2] = {-1, -1};
        // Both ends live in this process; the receiver end gets a read timeout, so a missing reply
        // fails the test instead of hanging it.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        receiver = net::Socket(fds[0]);
        engine = net::Socket(fds[1]);
        net::set_receive_timeout(receiver, 2000);
    }
    void send(std::span<const uint8_t> bytes) {
        ASSERT_TRUE(net::send_all(receiver, bytes.data(), bytes.size()));
    }
};

TEST(HandshakeWithoutPeerAddress, UdpReceiverStaysOnTcpAndItsTokenStillEndsTheSession) {
    UnixPair pair;
    net::Ipv4Endpoint peer;
    // Confirms the premise: the engine's socket has no IPv4 peer, so a UDP address cannot be
    // derived.
    ASSERT_FALSE(net::peer_endpoint(pair.engine, peer));

    // The receiver asks for UDP, but the handshake must still succeed and stay on the stream.
    pair.send(build_capability_packet({2, kFlagUdp | kFlagWantsAudio, 6000, 1400, kToken, 0}));
    ReceiverConnection connection(pair.engine, kToken);
    ASSERT_NO_THROW(connection.handshake());
    EXPECT_FALSE(connection.udpActive());
    EXPECT_EQ(connection.token(), kToken);

    // Frames travel on the stream instead.
    ASSERT_TRUE(connection.sendVideoFrame({{1, 2, 3}, 0, 0, true, true}));
    // The frame header plus the three payload bytes sent above.
    uint8_t header[kFrameV2HeaderSize + 3] = {};
    size_t got = 0;
    ASSERT_EQ(net::receive_exact(pair.receiver, header, sizeof header, got), net::IoStatus::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), "SFR2");

    // A token one off must leave the session running; only the session's own token ends it.
    for (const auto& [token, ends] : {std::pair{kToken + 1, false}, std::pair{kToken, true}}) {
        pair.send(build_control({2, kControlEndSession, 1, 0, token}));
        // Gives the control packet time to arrive before the receiver is polled.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(connection.pollReceiver().endRequested, ends) << std::hex << token;
    }
}

}  // namespace
}  // namespace zel
