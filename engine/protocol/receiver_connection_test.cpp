/*
 * Tests ReceiverConnection over real loopback sockets. A TcpPair plays the accepted control
 * connection, UdpPeer sockets play the receiver's media ports, and a FakeClock drives clock
 * replies, input age and silence judging. Handshake tests feed capability bytes that arrive whole,
 * cut short, trickled or not at all, then check the refusal texts, the timing and what the
 * connection records. Transport tests parse what the engine sends on UDP and TCP. Poll, Liveness
 * and Concurrency tests send receiver messages to the engine's learned address and check
 * pollReceiver, isAlive and the two sending threads. Each test builds its own sockets and
 * connection, so the tests do not depend on each other's order.
 */
#include "engine/protocol/receiver_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "base/bytes.h"
#include "base/engine_error.h"
#include "tests/support/fake_clock.h"
#include "tests/support/net_environment.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace protocol;

// Session token used by most UDP tests. Tests derive a wrong token from it by adding one.
constexpr uint64_t kToken = 0x1122334455667788ull;

// A connected TCP pair on loopback: the receiver's end and the engine's.
struct TcpPair {
    net::Socket receiver;
    net::Socket engine;
    // Binding to port 0 lets the system pick a free loopback port, which local_endpoint then
    // reports. The listener's backlog of one is enough because exactly one client connects before
    // accept. The listener goes out of scope afterwards, leaving only the connected pair.
    TcpPair() {
        net::Socket listener = net::tcp_socket();
        EXPECT_TRUE(net::bind(listener, {net::kLoopbackAddress, 0}));
        EXPECT_TRUE(net::listen(listener, 1));
        net::Ipv4Endpoint local;
        EXPECT_TRUE(net::local_endpoint(listener, local));
        receiver = net::tcp_socket();
        // A 2000 ms connect timeout keeps a broken loopback setup from hanging the test. The
        // EXPECT_TRUE checks record a failure without aborting the constructor.
        EXPECT_TRUE(net::connect(receiver, local, 2000));
        engine = net::accept(listener);
        EXPECT_TRUE(engine.valid());
    }
};

// A UDP socket of the receiver on an ephemeral loopback port.
struct UdpPeer {
    net::Socket socket = net::udp_socket();
    uint16_t port = 0;
    UdpPeer() {
        EXPECT_TRUE(net::bind(socket, {net::kLoopbackAddress, 0}));
        // The 8 MiB receive buffer holds a whole burst, such as the 74 datagrams of a 100000-byte
        // key frame or the 280 of the concurrency test, before the test starts reading. Without
        // it, loopback drops would look like engine faults.
        net::set_receive_buffer(socket, 8 << 20);
        // Every receive gives up after two seconds, so a missing datagram ends the test's wait
        // instead of blocking it.
        net::set_receive_timeout(socket, 2000);
        net::Ipv4Endpoint local;
        EXPECT_TRUE(net::local_endpoint(socket, local));
        port = local.port;
    }
    // One datagram, or nothing after the timeout.
    std::optional<Bytes> receive(net::Ipv4Endpoint* from = nullptr) {
        // 2048 bytes is larger than any maxDatagram these tests announce, so a datagram is never
        // truncated here.
        Bytes data(2048);
        size_t got = 0;
        net::Ipv4Endpoint source;
        if (net::receive_from(socket, data.data(), data.size(), got, source) != net::IoStatus::Ok)
            return std::nullopt;
        data.resize(got);
        if (from) *from = source;
        return data;
    }
    void send(const Bytes& data, net::Ipv4Endpoint to) {
        EXPECT_EQ(net::send_to(socket, data.data(), data.size(), to), net::IoStatus::Ok);
    }
};

// ASSERT inside a void helper ends only this helper on failure. The calling test carries on, with
// the failure recorded.
void send_bytes(net::Socket& s, const Bytes& data) {
    ASSERT_TRUE(net::send_all(s, data.data(), data.size()));
}

// Reads until receive_some reports anything but Ok, which is the peer's end of stream or the
// two-second timeout. The result is every byte the engine wrote before closing.
Bytes read_to_end(net::Socket& s) {
    net::set_receive_timeout(s, 2000);
    Bytes all;
    uint8_t buffer[256];
    for (;;) {
        size_t got = 0;
        if (net::receive_some(s, buffer, sizeof buffer, got) != net::IoStatus::Ok) break;
        all.insert(all.end(), buffer, buffer + got);
    }
    return all;
}

// Runs the blocking handshake and returns the EngineError message, or an empty string when it
// succeeds. Every refusal must carry the Connection category.
std::string handshake_error(ReceiverConnection& connection) {
    try {
        connection.handshake();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::Connection);
        return e.message();
    }
    return "";
}

TEST(Handshake, RefusesBrokenCapabilityPacketsWithTheirTexts) {
    struct Case {
        const char* name;
        Bytes sent;
        bool closeAfter;
        const char* error;
    };
    // Each case is sent in full before the handshake starts. closeAfter closes the receiver's end,
    // so the engine sees end of stream instead of waiting out the quiet limit. Five bytes give the
    // same closed text whether the peer stays silent or closes, while eight or more bytes that
    // break the rules report an incomplete packet, and a well-formed packet with values outside
    // the limits reports an invalid one. maxDatagram 575 is refused, while 576 is accepted
    // elsewhere in these tests.
    const Case cases[] = {
        {"five bytes then silence",
         {'S', 'C', 'A', 'P', 0},
         false,
         "Receiver closed during capability negotiation"},
        {"five bytes then close",
         {'S', 'C', 'A', 'P', 0},
         true,
         "Receiver closed during capability negotiation"},
        {"wrong tag",
         {'S', 'C', 'A', 'X', 0, 2, 0, 0},
         false,
         "Receiver sent an incomplete capability packet"},
        {"audio port without UDP",
         {'S', 'C', 'A', 'P', 0, 2, 0, 0x84},
         false,
         "Receiver sent an incomplete capability packet"},
        {"22-byte form cut short",
         {'S', 'C', 'A', 'P', 0, 2, 0, 0x06, 1, 2, 5, 0x78},
         true,
         "Receiver sent an incomplete capability packet"},
        {"HEVC needed but not decodable",
         {'S', 'C', 'A', 'P', 0, 2, 0, 0x80},
         false,
         "Receiver sent an invalid capability packet"},
        {"maxDatagram 575", build_capability_packet({2, 0x02, 5000, 575, kToken, 0}), false,
         "Receiver sent an invalid capability packet"},
        {"token 0", build_capability_packet({2, 0x02, 5000, 1400, 0, 0}), false,
         "Receiver sent an invalid capability packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair tcp;
        send_bytes(tcp.receiver, c.sent);
        if (c.closeAfter) tcp.receiver.close();
        // expectedToken 0 turns authentication off, so only the packet's own checks can refuse
        // these cases.
        ReceiverConnection connection(tcp.engine, 0);
        EXPECT_EQ(handshake_error(connection), c.error);
    }
}

TEST(Handshake, SilentReceiverTimesOut) {
    TcpPair tcp;
    ReceiverConnection connection(tcp.engine, 0);
    // No byte ever arrives, so the quiet limit between bytes never starts. The whole two-second
    // handshake limit runs out, which gives the timed-out text.
    EXPECT_EQ(handshake_error(connection), "Receiver handshake timed out before authentication");
}

// One deadline for the whole handshake: a peer that sends its packet a byte
// at a time is cut off when the two seconds are up, however steadily it sends.
TEST(Handshake, ATricklingPeerIsCutOffAfterTwoSecondsInAll) {
    TcpPair tcp;
    std::atomic<bool> stop{false};
    // Sends one byte, then waits 200 ms in 10 ms steps so that stop can end the thread quickly.
    // Each gap stays under the 500 ms quiet limit, so only the overall limit can end the
    // handshake. After about ten bytes that limit has run out.
    std::thread trickle([&] {
        const Bytes packet = build_capability_packet({2, 0x07, 5000, 1400, kToken, 5001});
        for (size_t i = 0; i < packet.size() && !stop; ++i) {
            net::send_all(tcp.receiver, &packet[i], 1);
            for (int wait = 0; wait < 20 && !stop; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    ReceiverConnection connection(tcp.engine, kToken);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handshake_error(connection), "Receiver sent an incomplete capability packet");
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    trickle.join();
    // The bounds allow for scheduling jitter around kHandshakeLimitMs, which is 2000 ms.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// Half a second of silence in the middle of the packet ends the handshake,
// well before the whole limit; what arrived decides the text.
TEST(Handshake, APacketThatStopsHalfwayIsGivenUpAfterHalfASecondOfSilence) {
    const Bytes packet = build_capability_packet({2, 0x07, 5000, 1400, kToken, 5001});
    struct Case {
        size_t bytes;
        const char* error;
    };
    // Both prefixes are sent at once, then nothing more arrives. Five bytes of a valid packet
    // report a close during negotiation, while twelve bytes report an incomplete packet. Both end
    // after about kHandshakeQuietLimitMs, which is 500 ms.
    const Case cases[] = {{5, "Receiver closed during capability negotiation"},
                          {12, "Receiver sent an incomplete capability packet"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TcpPair tcp;
        send_bytes(tcp.receiver, Bytes(packet.begin(), packet.begin() + ptrdiff_t(c.bytes)));
        ReceiverConnection connection(tcp.engine, kToken);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(handshake_error(connection), c.error);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(450));
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << "not the whole two seconds";
    }
}

TEST(Handshake, WrongTokenGetsExactlyTheRefusalThenEndOfStream) {
    // Three refusals: a token one off from the expected one, a version-1 packet, and a version-2
    // packet without UDP. The second and third carry no token, so a connection that expects kToken
    // refuses them too.
    for (const Bytes& scap : {build_capability_packet({2, 0x07, 5000, 1400, kToken + 1, 5001}),
                              build_capability_packet({1, 0, 0, 0, 0, 0}),
                              build_capability_packet({2, 0x01, 0, 0, 0, 0})}) {
        TcpPair tcp;
        send_bytes(tcp.receiver, scap);
        ReceiverConnection connection(tcp.engine, kToken);
        EXPECT_EQ(handshake_error(connection),
                  "Receiver authentication failed; check the TV access code");
        // The receiver reads the 12-byte refusal packet and then end of stream, with nothing
        // before or after it. So the handshake itself writes the refusal, and the test's close of
        // the engine end follows it.
        EXPECT_EQ(read_to_end(tcp.receiver), (Bytes{'S', 'E', 'R', 'R', 2, 1, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(Handshake, RecordsWhatTheReceiverAnnounced) {
    struct Case {
        const char* name;
        CapabilityPacket caps;
        uint64_t expectedToken;
        bool udp;
        bool ownAudioSocket;
        uint8_t channels;
    };
    // channels is the count the connection derives from the flags: 2 when none is announced, 6
    // with kFlagSixChannels, and 8 for the flag sets in the two UDP cases. Without UDP the
    // recorded token stays 0, even when the packet carries flags.
    const Case cases[] = {
        {"v1 short form", {1, 0, 0, 0, 0, 0}, 0, false, false, 2},
        {"v2 without UDP", {2, kFlagWantsAudio | kFlagSixChannels, 0, 0, 0, 0}, 0, false, false, 6},
        {"v2 UDP, shared port", {2, 0x4B, 6000, 576, kToken, 0}, kToken, true, true, 8},
        {"v2 UDP, own audio port", {2, 0xFF, 6000, 1400, kToken, 6001}, kToken, true, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair tcp;
        send_bytes(tcp.receiver, build_capability_packet(c.caps));
        ReceiverConnection connection(tcp.engine, c.expectedToken);
        ASSERT_EQ(handshake_error(connection), "");
        EXPECT_EQ(connection.versionAtLeast2(), c.caps.version >= 2);
        EXPECT_EQ(connection.flags(), c.caps.flags);
        EXPECT_EQ(connection.udpActive(), c.udp);
        EXPECT_EQ(connection.receiverChannels(), c.channels);
        if (c.udp) {
            EXPECT_EQ(connection.token(), kToken);
            EXPECT_EQ(connection.maxDatagram(), c.caps.maxDatagram);
            // The video destination is the receiver's TCP peer address, here loopback, combined
            // with the announced video port.
            EXPECT_EQ(connection.videoDestination(),
                      (net::Ipv4Endpoint{net::kLoopbackAddress, c.caps.videoPort}));
            // Audio goes to the announced audio port only when the packet sets
            // kFlagSeparateAudioPort. Otherwise it goes to the video port.
            const uint16_t audioPort =
                (c.caps.flags & kFlagSeparateAudioPort) ? c.caps.audioPort : c.caps.videoPort;
            EXPECT_EQ(connection.audioDestination().port, audioPort);
        } else {
            EXPECT_EQ(connection.token(), 0u);
        }
    }
}

// A session whose receiver listens on real UDP ports.
struct UdpSession {
    TcpPair tcp;
    UdpPeer video;
    UdpPeer audio;
    FakeClock clock;
    std::unique_ptr<ReceiverConnection> connection;

    // Announces the UdpPeer ports and kToken, and requires the same token, so the handshake
    // succeeds and UDP is active. The FakeClock passed in lets tests move time by hand.
    explicit UdpSession(uint16_t maxDatagram = 1400, uint16_t flags = 0x07) {
        send_bytes(tcp.receiver, build_capability_packet(
                                     {2, flags, video.port, maxDatagram, kToken, audio.port}));
        connection = std::make_unique<ReceiverConnection>(tcp.engine, kToken, clock);
        connection->handshake();
    }

    // Sends one tiny frame so the receiver learns the engine's address.
    net::Ipv4Endpoint engineAddress() {
        // A key frame is sent, so the drop impairment cannot withhold it. The datagram's source
        // endpoint is the engine's video socket, which is where the tests send receiver messages.
        EncodedVideoFrame frame{{1, 2, 3}, 0, 0, true, true};
        EXPECT_TRUE(connection->sendVideoFrame(frame));
        net::Ipv4Endpoint from;
        EXPECT_TRUE(video.receive(&from));
        return from;
    }
};

struct Datagram {
    MediaHeader header;
    Bytes payload;
};

// Stops early when a receive times out. Callers therefore compare the returned size with the count
// they expect.
std::vector<Datagram> receive_all(UdpPeer& peer, size_t count) {
    std::vector<Datagram> out;
    while (out.size() < count) {
        const auto data = peer.receive();
        if (!data) break;
        Datagram d;
        std::span<const uint8_t> payload;
        EXPECT_TRUE(parse_media_datagram(*data, d.header, payload));
        d.payload.assign(payload.begin(), payload.end());
        out.push_back(std::move(d));
    }
    return out;
}

// i * 7 + i / 251 gives a sequence that does not repeat with a short period. A fragment placed at
// the wrong offset or out of order fails the byte comparison.
Bytes pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

TEST(Transport, KeyFrameIsCutIntoFullChunks) {
    UdpSession s;
    // With maxDatagram 1400 and a 40-byte header, each chunk carries 1360 bytes. 100000 / 1360 is
    // 73.5, which gives 74 datagrams: 73 full ones and a last one of 100000 - 73 * 1360 = 720
    // bytes.
    const Bytes data = pattern(100000);
    EncodedVideoFrame frame{data, 41, 123456789, true, true};
    ASSERT_TRUE(s.connection->sendVideoFrame(frame));
    const auto datagrams = receive_all(s.video, 74);
    ASSERT_EQ(datagrams.size(), 74u);
    Bytes joined;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const auto& h = datagrams[i].header;
        EXPECT_EQ(h.fragmentIndex, i);
        EXPECT_EQ(h.fragmentCount, 74);
        // datagramSequence starts at 0 because engineAddress was not called, so this frame is the
        // first video sent.
        EXPECT_EQ(h.datagramSequence, i);
        EXPECT_EQ(h.frameSequence, 41u);
        EXPECT_EQ(h.timestampUs, 123456789u);
        EXPECT_EQ(h.mediaType, kMediaVideo);
        EXPECT_EQ(h.mediaFlags, kMediaKeyFrame);
        EXPECT_EQ(h.token, kToken);
        EXPECT_EQ(h.payloadLength, i < 73 ? 1360 : 100000 - 73 * 1360);
        joined.insert(joined.end(), datagrams[i].payload.begin(), datagrams[i].payload.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(s.connection->videoDatagrams(), 74u);
    // videoBytes counts the headers too: 100000 payload bytes plus 74 headers of 40 bytes, which
    // is 102960.
    EXPECT_EQ(s.connection->videoBytes(), 100000u + 74 * 40);
}

TEST(Transport, FrameOfExactlyOneChunkTravelsInOneDatagram) {
    for (uint16_t maxDatagram : {uint16_t(576), uint16_t(1400)}) {
        UdpSession s(maxDatagram);
        // maxDatagram - 40 bytes fill exactly one datagram of maxDatagram bytes. Offset 34 holds
        // the 16-bit fragment count, which must read 1. One more byte needs a second datagram.
        EncodedVideoFrame frame{pattern(maxDatagram - 40u), 1, 2, false, true};
        ASSERT_TRUE(s.connection->sendVideoFrame(frame));
        const auto d = s.video.receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size(), maxDatagram);
        EXPECT_EQ(get_u16_be(d->data() + 34), 1);
        EncodedVideoFrame bigger{pattern(maxDatagram - 39u), 2, 2, false, true};
        ASSERT_TRUE(s.connection->sendVideoFrame(bigger));
        EXPECT_EQ(receive_all(s.video, 2).size(), 2u);
    }
}

TEST(Transport, EmptyOrOversizedPayloadsAreRefusedWithoutSending) {
    UdpSession s(576);
    EXPECT_FALSE(s.connection->sendDatagrams(kMediaVideo, 0, 0, 0, 0, {}));
    // With maxDatagram 576 each chunk carries 536 bytes. 65536 chunks is one more than a 16-bit
    // fragment count can hold, so the payload is refused before any datagram goes out.
    const Bytes huge(size_t(65536) * 536, 0);
    EXPECT_FALSE(s.connection->sendDatagrams(kMediaVideo, 0, 0, 0, 0, huge));
    EXPECT_EQ(s.connection->videoDatagrams(), 0u);
}

TEST(Transport, ImpairmentWithholdsEveryTenthNonKeyDatagram) {
    UdpSession s;
    s.connection->setDropInterval(10);
    // Ten frames of ten datagrams each: sequences 0..99.
    for (uint32_t f = 0; f < 10; ++f) {
        // 13600 bytes is exactly ten chunks of 1360. Frame f therefore takes sequences 10f to 10f
        // + 9.
        ASSERT_TRUE(s.connection->sendVideoFrame({pattern(13600), f, f, false, true}));
    }
    // Key frames are never withheld, whatever their sequence numbers.
    ASSERT_TRUE(s.connection->sendVideoFrame({pattern(13600), 10, 10, true, true}));
    const auto datagrams = receive_all(s.video, 100);
    ASSERT_EQ(datagrams.size(), 100u);
    std::vector<uint32_t> seen;
    for (const auto& d : datagrams) seen.push_back(d.header.datagramSequence);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 100; ++i) {
        // A withheld datagram still uses up its sequence number. With interval 10, the datagrams
        // dropped are those where (sequence + 1) % 10 == 0, which are 9, 19 and so on up to 99.
        if ((i + 1) % 10 != 0) expected.push_back(i);
    }
    for (uint32_t i = 100; i < 110; ++i) expected.push_back(i);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(s.connection->droppedDatagrams(), 10u);
    // 110 datagrams were cut. The 10 withheld ones count in droppedDatagrams and not in
    // videoDatagrams, which leaves 100.
    EXPECT_EQ(s.connection->videoDatagrams(), 100u);
}

TEST(Transport, AudioTravelsToItsOwnPortOnlyWhenWanted) {
    // 200 payload bytes plus the 40-byte header give the 240 audioBytes checked below. 480 is the
    // sample count carried in the header.
    EncodedAudioFrame packet{pattern(200), 3, 30000, 480};
    {
        UdpSession s;
        ASSERT_TRUE(s.connection->sendAudioPacket(packet));
        const auto d = receive_all(s.audio, 1);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].header.mediaType, kMediaAudio);
        EXPECT_EQ(d[0].header.samples, 480);
        EXPECT_EQ(d[0].header.frameSequence, 3u);
        EXPECT_EQ(d[0].header.timestampUs, 30000u);
        EXPECT_EQ(d[0].payload, packet.data);
        EXPECT_EQ(s.connection->audioBytes(), 240u);
    }
    {
        // Only kFlagUdp is set, so sendAudioPacket returns true without sending. The shared video
        // port stays empty for 200 ms, and audioBytes stays 0.
        UdpSession s(1400, kFlagUdp);  // no audio wanted
        ASSERT_TRUE(s.connection->sendAudioPacket(packet));
        net::set_receive_timeout(s.video.socket, 200);
        EXPECT_FALSE(s.video.receive());
        EXPECT_EQ(s.connection->audioBytes(), 0u);
    }
}

TEST(Transport, TcpCarriersForReceiversWithoutUdp) {
    struct Case {
        CapabilityPacket caps;
        Bytes expected;
    };
    const Bytes payload = {0, 0, 0, 1, 0x65};
    const Bytes opus = {0xFC, 0x01};
    // The metadata tag and the video carrier follow the version: a 12-byte frame header for
    // version 1 and a 20-byte one, with the 64-bit timestamp, for version 2. An audio carrier
    // appears only in the version-2 case with flag 0x01. The version-1 case with the same flag,
    // and the version-2 case without it, get no audio.
    const Case cases[] = {
        {{1, 0x01, 0, 0, 0, 0}, {'Z', 'E', 'L', '1', 0, 64, 0, 48, 0, 30, 2, 2, 'S', 'F', 'R',
                                 '1', 0,   0,   0,   5, 0,  0, 0,  5, 0,  0, 0, 1,   0x65}},
        {{2, 0x01, 0, 0, 0, 0},
         {'Z', 'E', 'L', '2', 0,    64,  0,    48,  0,   30, 2, 2,    'S', 'F', 'R', '2',
          0,   0,   0,   5,   0,    0,   0,    0,   0,   0,  0, 9,    0,   0,   0,   5,
          0,   0,   0,   1,   0x65, 'S', 'A',  'U', '1', 0,  0, 0,    7,   0,   0,   0,
          0,   0,   0,   0,   8,    1,   0xE0, 0,   0,   0,  2, 0xFC, 0x01}},
        {{2, 0x00, 0, 0, 0, 0},
         {'Z', 'E', 'L', '2', 0, 64, 0, 48, 0, 30, 2, 2, 'S', 'F', 'R', '2', 0, 0,   0,
          5,   0,   0,   0,   0, 0,  0, 0,  9, 0,  0, 0, 5,   0,   0,   0,   1, 0x65}},
    };
    for (const auto& c : cases) {
        TcpPair tcp;
        send_bytes(tcp.receiver, build_capability_packet(c.caps));
        ReceiverConnection connection(tcp.engine, 0);
        connection.handshake();
        connection.sendMetadata(64, 48, 30, 2, 2);
        ASSERT_TRUE(connection.sendVideoFrame({payload, 5, 9, true, true}));
        ASSERT_TRUE(connection.sendAudioPacket({opus, 7, 8, 480}));
        // Closing the engine end lets read_to_end return at end of stream instead of waiting out
        // its timeout.
        tcp.engine.close();
        EXPECT_EQ(read_to_end(tcp.receiver), c.expected);
        // videoBytes counts the TCP frame header as well as the payload: 5 + 12 for version 1 and
        // 5 + 20 for version 2. Audio is not included.
        EXPECT_EQ(connection.videoBytes(), payload.size() + (c.caps.version >= 2 ? 20 : 12));
    }
}

TEST(Poll, ClockPingIsAnsweredAndSetsTheOffset) {
    UdpSession s;
    const auto engine = s.engineAddress();
    // The reply is 32 bytes. Byte 5 holds the message type, offset 16 holds the host time in
    // microseconds when the ping was handled, and offset 24 echoes the receiver's 1000. The offset
    // becomes host now - 1000.
    s.video.send(build_clock_ping(kToken, 1000, 0xFFFF), engine);
    // Real sleeps give loopback time to deliver before the non-blocking poll. The fake clock does
    // not move during them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.connection->pollReceiver();
    const auto reply = s.video.receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 32u);
    EXPECT_EQ((*reply)[5], kClockReply);
    EXPECT_EQ(get_u64_be(reply->data() + 16), s.clock.nowUs());
    EXPECT_EQ(get_u64_be(reply->data() + 24), 1000u);
    EXPECT_TRUE(s.connection->clockValid());
    EXPECT_EQ(s.connection->clockOffsetUs(), int64_t(s.clock.nowUs()) - 1000);

    // A ping that carries receiver time 0 is still answered, but it leaves the clock invalid.
    s.video.send(build_clock_ping(kToken, 0), engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.connection->pollReceiver();
    EXPECT_TRUE(s.video.receive());
    EXPECT_FALSE(s.connection->clockValid());
}

ReceiverEvents poll_after(UdpSession& s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return s.connection->pollReceiver();
}

Bytes input(uint32_t sequence, uint64_t timestampUs, uint8_t kind = 1, uint8_t slot = 0) {
    return build_input_event(kToken, {{kind, 1, slot, 65, 0, 0}, sequence, timestampUs});
}

TEST(Poll, InputAcceptanceBySequence) {
    UdpSession s;
    const auto engine = s.engineAddress();
    // Without a valid clock the timestamp of 1 passes. Only the sequence order decides, and two
    // events get through.
    for (uint32_t seq : {5u, 5u, 4u, 6u, 0xFFFFFFFFu, 0u}) s.video.send(input(seq, 1), engine);
    const auto events = poll_after(s);
    // 5 accepted, 5 again and 4 are not newer, 6 is; 0xFFFFFFFF is more than
    // half the space ahead of 6 and so older; 0 after 6 is older too.
    ASSERT_EQ(events.inputEvents.size(), 2u);

    // Each step from the last accepted sequence is less than half the 32-bit space. For example,
    // 0xFFFFFFFE - 0x7FFFFFFF = 0x7FFFFFFF, so every one of the five counts as newer and is
    // accepted.
    s.video.send(input(0x7FFFFFFF, 1), engine);
    s.video.send(input(0xFFFFFFFE, 1), engine);
    s.video.send(input(0xFFFFFFFF, 1), engine);
    s.video.send(input(0, 1), engine);  // wrapped: newer than 0xFFFFFFFF
    s.video.send(input(1, 1, 5, 0), engine);
    const auto later = poll_after(s);
    ASSERT_EQ(later.inputEvents.size(), 5u);
    EXPECT_EQ(later.inputEvents[4].kind, 5);
    EXPECT_EQ(later.inputEvents[4].player, 1);  // slot 0 of a gamepad event is player 1
    // Kind 1 events keep player 0, while the kind-5 event's slot 0 becomes player 1.
    EXPECT_EQ(later.inputEvents[0].player, 0);
}

TEST(Poll, InputAgeWindowWhenTheClockIsKnown) {
    UdpSession s;
    const auto engine = s.engineAddress();
    const uint64_t receiverNow = 700'000'000;
    s.video.send(build_clock_ping(kToken, receiverNow), engine);
    poll_after(s);
    ASSERT_TRUE(s.connection->clockValid());
    struct Case {
        int64_t ageUs;
        bool accepted;
    };
    // The window is 250 ms into the past and 100 ms into the future, both ends included. Age is
    // host now minus (stamp + offset), so 250000 and -100000 pass, while 250001 and -100001 are
    // refused.
    const Case cases[] = {{0, true},       {250000, true},   {250001, false},
                          {-100000, true}, {-100001, false}, {1, true}};
    uint32_t sequence = 1;
    for (const auto& c : cases) {
        s.video.send(input(sequence++, uint64_t(int64_t(receiverNow) - c.ageUs)), engine);
        EXPECT_EQ(poll_after(s).inputEvents.size(), c.accepted ? 1u : 0u) << c.ageUs;
    }
    // Once the clock is valid, a zero timestamp counts as far too old and is refused.
    s.video.send(input(sequence++, 0), engine);
    EXPECT_TRUE(poll_after(s).inputEvents.empty());
    // The clock moves on; the same receiver time is now 300 ms old.
    s.clock.ns += 300'000'000;
    s.video.send(input(sequence++, receiverNow), engine);
    EXPECT_TRUE(poll_after(s).inputEvents.empty());
}

TEST(Poll, WithoutClockAnyTimestampIsAccepted) {
    UdpSession s;
    const auto engine = s.engineAddress();
    // With no ping ever received the clock is not valid, so neither 0 nor 12345 is tested for age.
    s.video.send(input(1, 0), engine);
    s.video.send(input(2, 12345), engine);
    EXPECT_EQ(poll_after(s).inputEvents.size(), 2u);
}

// Late and reordered releases still let go of what is held, unless the same
// control was pressed again since; presses stay refused, a release of what
// is not held is refused (junk must not reach the OS), and a release let
// through does not move the newest accepted sequence.
TEST(Poll, LateAndReorderedReleasesLetGoOfWhatIsHeld) {
    UdpSession s;
    const auto engine = s.engineAddress();
    const uint64_t receiverNow = 700'000'000;
    s.video.send(build_clock_ping(kToken, receiverNow), engine);
    poll_after(s);
    ASSERT_TRUE(s.connection->clockValid());
    constexpr int64_t kLate = 400'000;  // beyond the 250 ms the age test allows
    // An age equal to receiverNow gives a stamp of 0, which means no timestamp.
    constexpr int64_t kNoStamp = 700'000'000;
    struct Step {
        const char* what;
        RemoteInputEvent event;
        uint32_t sequence;
        int64_t ageUs;
        bool performed;
    };
    auto key = [](uint16_t code, uint8_t action) {
        return RemoteInputEvent{kInputKey, action, 0, code, 0, 0};
    };
    auto pad = [](uint8_t kind, uint8_t action, uint8_t slot, uint16_t code, int32_t x) {
        return RemoteInputEvent{kind, action, slot, code, x, 0};
    };
    // Each step is sent alone and polled, so an empty result means that very event was refused.
    // Late releases of held keys, buttons, touches and pad controls go through, and so does a
    // trigger's return to rest. A late press, move, wheel or stick push is refused. The last step
    // is a release of a held key, but it is refused because its sequence lies 100000 ahead of
    // every sequence sent.
    const Step steps[] = {
        {"A down", key('A', 1), 1, 0, true},
        {"B down", key('B', 1), 3, 0, true},
        {"A up, overtaken by B down", key('A', 0), 2, 0, true},
        {"A up again: a copy", key('A', 0), 2, 0, false},
        {"C down, late", key('C', 1), 4, kLate, false},
        {"B up, late and ahead of the rest", key('B', 0), 10, kLate, true},
        {"D down, in order: the late release moved nothing", key('D', 1), 5, 0, true},
        {"D down again", key('D', 1), 7, 0, true},
        {"D up of the first press, after the second", key('D', 0), 6, 0, false},
        {"E up, never pressed, without a timestamp", key('E', 0), 8, kNoStamp, false},
        {"right button down", {kInputMouseButton, 1, 0, 2, 0, 0}, 9, 0, true},
        {"right button up, late", {kInputMouseButton, 0, 0, 2, 0, 0}, 11, kLate, true},
        {"wheel, late: holds nothing", {kInputMouseButton, 0, 0, 4, 0, -120}, 12, kLate, false},
        {"touch 1 down", {kInputTouch, 1, 0, 1, 100, 100}, 13, 0, true},
        {"touch 1 move, late", {kInputTouch, 2, 0, 1, 200, 100}, 14, kLate, false},
        {"touch 1 up, late", {kInputTouch, 0, 0, 1, 200, 100}, 15, kLate, true},
        {"pad 2 A down", pad(kInputGamepadButton, 1, 2, 1, 0), 16, 0, true},
        {"pad 2 A up, late", pad(kInputGamepadButton, 0, 2, 1, 0), 17, kLate, true},
        {"pad 2 trigger pulled", pad(kInputGamepadAxis, 1, 2, 5, 30000), 18, 0, true},
        {"pad 2 trigger at rest, late", pad(kInputGamepadAxis, 1, 2, 5, 0), 19, kLate, true},
        {"pad 2 stick pushed, late", pad(kInputGamepadAxis, 1, 2, 1, 9000), 20, kLate, false},
        {"pad 2 neutral, late, nothing held", pad(kInputGamepadNeutral, 0, 2, 0, 0), 21, kLate,
         false},
        {"pad 1 stick pushed", pad(kInputGamepadAxis, 1, 1, 1, 9000), 23, 0, true},
        {"pad 1 neutral, older than the push", pad(kInputGamepadNeutral, 0, 1, 0, 0), 22, 0, false},
        {"pad 1 neutral, late", pad(kInputGamepadNeutral, 0, 1, 0, 0), 24, kLate, true},
        {"F down", key('F', 1), 25, 0, true},
        {"F up, far ahead of every sequence sent", key('F', 0), 25 + 100'000, kLate, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto stamp = uint64_t(int64_t(receiverNow) - step.ageUs);
        s.video.send(build_input_event(kToken, {step.event, step.sequence, stamp}), engine);
        const auto events = poll_after(s);
        ASSERT_EQ(events.inputEvents.size(), step.performed ? 1u : 0u);
        if (!step.performed) continue;
        EXPECT_EQ(events.inputEvents[0].code, step.event.code);
    }
}

// A ping that waited in the socket while the session was busy must not make
// the input sent after it look as if it came from the future: whether it is
// the only ping so far, or one read promptly came before it.
TEST(Poll, APingReadLateDoesNotTurnFreshInputAway) {
    UdpSession s;
    const auto engine = s.engineAddress();
    const uint64_t hostStart = s.clock.nowUs();
    const uint64_t receiverStart = 700'000'000;
    // Sent at once, read 150 ms later.
    s.video.send(build_clock_ping(kToken, receiverStart), engine);
    s.clock.ns += 150'000'000;
    poll_after(s);
    const auto reply = s.video.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_u64_be(reply->data() + 16), hostStart + 150'000) << "answered as read";
    // Keys sent now on the receiver's clock and read at once; one from far
    // ahead is still refused.
    s.video.send(input(1, receiverStart + 150'000), engine);
    EXPECT_EQ(poll_after(s).inputEvents.size(), 1u);
    s.video.send(input(2, receiverStart + 150'000 + 250'001), engine);
    EXPECT_TRUE(poll_after(s).inputEvents.empty());

    // Half a second later the next ping is read at once; the one after it
    // waits 150 ms again.
    s.clock.ns += 500'000'000;
    s.video.send(build_clock_ping(kToken, receiverStart + 650'000), engine);
    poll_after(s);
    s.clock.ns += 500'000'000;
    // The ping sent at host +1150 ms is read only at +1300 ms. The offset stays hostStart -
    // receiverStart from the prompt ping, so input stamped receiverStart + 1300000 maps to the
    // present.
    s.video.send(build_clock_ping(kToken, receiverStart + 1'150'000), engine);
    s.clock.ns += 150'000'000;
    poll_after(s);
    s.video.send(input(3, receiverStart + 1'300'000), engine);
    EXPECT_EQ(poll_after(s).inputEvents.size(), 1u);
    EXPECT_EQ(s.connection->clockOffsetUs(), int64_t(hostStart - receiverStart))
        << "the prompt ping's offset";
    // What is too old is too old whichever ping says so.
    s.video.send(input(4, receiverStart + 1'300'000 - 250'001), engine);
    EXPECT_TRUE(poll_after(s).inputEvents.empty());
}

TEST(Poll, ReportsOfTheTurnKeepTheLastOfEachKind) {
    UdpSession s;
    const auto engine = s.engineAddress();
    s.video.send(build_key_frame_request(kToken), engine);
    // Two transport reports arrive in one turn, and only the second one's values survive.
    s.video.send(build_transport_report(kToken, {100, 10, 1, 0, 0, 1}), engine);
    s.video.send(build_transport_report(kToken, {200, 20, 2, 3, 4, 2}), engine);
    s.video.send(build_audio_report(kToken, {-5, 1, 2, 3, 4}), engine);
    s.video.send(build_elapsed_report(kDecoderStarted, kToken, 1234, 9), engine);
    s.video.send(build_elapsed_report(kReferenceRecovered, kToken, 77, 9), engine);
    s.video.send(build_health_report(kToken, {59500, 60, 1, 3, 1500, 9, 2, 100, true}), engine);
    const auto e = poll_after(s);
    EXPECT_TRUE(e.keyFrameRequested);
    ASSERT_TRUE(e.transport);
    EXPECT_EQ(e.transport->rttUs, 200u);
    EXPECT_EQ(e.transport->lost, 2u);
    EXPECT_EQ(e.transport->mediaQueue, 4);
    ASSERT_TRUE(e.audio);
    EXPECT_EQ(e.audio->avSyncUs, -5);
    EXPECT_EQ(e.decoderStartedUs, 1234u);
    EXPECT_EQ(e.referenceRecoveredUs, 77u);
    ASSERT_TRUE(e.health);
    // The health report's 59500 and 1500 arrive scaled to 59.5 fps and 1.5 percent.
    EXPECT_DOUBLE_EQ(e.health->fps, 59.5);
    EXPECT_DOUBLE_EQ(e.health->lossPercent, 1.5);
    EXPECT_EQ(e.health->availableMemoryMb, 100u);
    // Events belong to the turn in which they were read, so the next poll starts empty.
    const auto next = poll_after(s);
    EXPECT_FALSE(next.keyFrameRequested);
    EXPECT_FALSE(next.transport);
}

TEST(Poll, DatagramsFromAnotherPortOrWithAnotherTokenAreIgnored) {
    UdpSession s;
    const auto engine = s.engineAddress();
    UdpPeer stranger;
    // Only datagrams from the receiver's video port that carry kToken count. The stranger's
    // right-token messages, the wrong token from the right port, and the receiver's own audio port
    // are all ignored. The stranger's ping gets no reply and leaves the clock invalid.
    stranger.send(build_key_frame_request(kToken), engine);
    stranger.send(build_clock_ping(kToken, 5), engine);
    s.video.send(build_key_frame_request(kToken + 1), engine);
    s.audio.send(build_key_frame_request(kToken), engine);
    const auto e = poll_after(s);
    EXPECT_FALSE(e.keyFrameRequested);
    EXPECT_FALSE(s.connection->clockValid());
    net::set_receive_timeout(stranger.socket, 100);
    EXPECT_FALSE(stranger.receive());
}

// 100-byte junk from anywhere, even from the receiver's own port, is skipped:
// the clock ping, key-frame request and input behind it are read in the same
// turn.
TEST(Poll, OversizedDatagramsAreSkippedAndTheRestStillRead) {
    UdpSession s;
    const auto engine = s.engineAddress();
    UdpPeer stranger;
    // A valid key-frame request padded to 100 bytes is too long to be accepted from any port.
    Bytes big = build_key_frame_request(kToken);
    big.resize(100);
    for (int i = 0; i < 5; ++i) {
        stranger.send(big, engine);
        s.video.send(big, engine);
    }
    s.video.send(input(1, 0), engine);
    s.video.send(build_clock_ping(kToken, 1000), engine);
    s.video.send(build_key_frame_request(kToken), engine);
    const auto e = poll_after(s);
    EXPECT_TRUE(e.keyFrameRequested);
    EXPECT_EQ(e.inputEvents.size(), 1u);
    EXPECT_TRUE(s.connection->clockValid());
    const auto reply = s.video.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[5], kClockReply);
}

TEST(Poll, HostileDatagramsNeverInject) {
    UdpSession s;
    const auto engine = s.engineAddress();
    // Every truncation of every valid message, and each with a wrong tag.
    const std::vector<Bytes> valid = {
        input(1, 0), build_transport_report(kToken, {1, 1, 1, 1, 1, 1}),
        build_health_report(kToken, {1, 1, 1, 1, 1, 1, 0, 0, false}),
        build_elapsed_report(kDecoderStarted, kToken, 1, 1), build_key_frame_request(kToken)};
    for (const auto& message : valid) {
        for (size_t n = 1; n < message.size(); ++n) {
            const Bytes cut(message.begin(), message.begin() + ptrdiff_t(n));
            // A key-frame request cut to 32 bytes or more still parses as a valid request, so such
            // cuts are left out. Every other cut must be dropped.
            if (n >= 32 && message[5] == kKeyFrameRequest) continue;  // still a valid request
            s.video.send(cut, engine);
        }
        Bytes wrong = message;
        wrong[0] = 'X';
        s.video.send(wrong, engine);
    }
    ReceiverEvents e;
    // Five turns make sure that any datagrams beyond one turn's kMaxDatagramsPerPoll are read and
    // judged too.
    for (int turn = 0; turn < 5; ++turn) {
        e = poll_after(s);
        EXPECT_TRUE(e.inputEvents.empty());
        EXPECT_FALSE(e.keyFrameRequested);
        EXPECT_FALSE(e.transport);
        EXPECT_FALSE(e.health);
        EXPECT_FALSE(e.decoderStartedUs);
    }
}

TEST(Poll, JunkFloodFromAnotherPortNeitherBlocksNorInjects) {
    UdpSession s;
    const auto engine = s.engineAddress();
    std::atomic<bool> stop{false};
    // Sends as fast as possible from a foreign port. Byte 16 changes on each send, so the copies
    // are not identical.
    std::thread flood([&] {
        UdpPeer stranger;
        Bytes junk = input(1, 0);
        uint32_t n = 0;
        while (!stop) {
            junk[16] = uint8_t(n++);
            net::send_to(stranger.socket, junk.data(), junk.size(), engine);
        }
    });
    // Each poll reads at most 512 datagrams, so it returns even while the flood keeps arriving.
    // None of those datagrams may produce input.
    for (int turn = 0; turn < 50; ++turn) {
        const auto e = s.connection->pollReceiver();
        EXPECT_TRUE(e.inputEvents.empty());
    }
    s.video.send(build_key_frame_request(kToken), engine);
    bool seen = false;
    // The receiver's request waits behind the flood in the socket, so it may take several capped
    // turns before it is read.
    for (int turn = 0; turn < 200 && !seen; ++turn) {
        seen = s.connection->pollReceiver().keyFrameRequested;
    }
    stop = true;
    flood.join();
    EXPECT_TRUE(seen);
}

TEST(Poll, ControlPacketEndsOnlyWithTheSessionToken) {
    UdpSession s;
    struct Case {
        ControlPacket control;
        bool ends;
    };
    // Only the first case has the field value and token that end the session. A different value in
    // the third field, or a token one off, must leave the session running.
    const Case cases[] = {{{2, 1, 1, 0, kToken}, true},
                          {{2, 1, 2, 0, kToken}, false},
                          {{2, 1, 1, 0, kToken + 1}, false}};
    for (const auto& c : cases) {
        const auto packet = build_control(c.control);
        // Split over two turns: the packet is assembled from both reads.
        send_bytes(s.tcp.receiver, Bytes(packet.begin(), packet.begin() + 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(s.connection->pollReceiver().endRequested);
        send_bytes(s.tcp.receiver, Bytes(packet.begin() + 5, packet.end()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Receiving data mid-packet does not count as the TCP connection ending.
        EXPECT_TRUE(s.connection->isAlive());
        EXPECT_EQ(s.connection->pollReceiver().endRequested, c.ends);
    }
}

TEST(Poll, ControlPacketOverPlainTcpNeverTakesEffect) {
    TcpPair tcp;
    // A version-2 receiver without UDP. The connection has no session token, so a control packet
    // that carries kToken must not end it.
    send_bytes(tcp.receiver, build_capability_packet({2, 0, 0, 0, 0, 0}));
    ReceiverConnection connection(tcp.engine, 0);
    connection.handshake();
    const auto packet = build_control({2, 1, 1, 0, kToken});
    send_bytes(tcp.receiver, Bytes(packet.begin(), packet.end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(connection.pollReceiver().endRequested);
}

TEST(Liveness, ClosedPeerIsNotAlive) {
    TcpPair tcp;
    send_bytes(tcp.receiver, build_capability_packet({1, 0, 0, 0, 0, 0}));
    ReceiverConnection connection(tcp.engine, 0);
    connection.handshake();
    EXPECT_TRUE(connection.isAlive());
    // The peer's close reaches the engine as end of stream, and the next isAlive reports it.
    tcp.receiver.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(connection.isAlive());
}

// A frozen receiver closes nothing; its silence is judged only once it has
// shown a cadence of pings or reports, and by that cadence.
TEST(Liveness, AReceiverThatStopsReportingIsNotAliveAfterItsSilenceLimit) {
    UdpSession s;
    const auto engine = s.engineAddress();
    auto send = [&](const std::vector<uint8_t>& datagram, uint64_t thenMs) {
        s.video.send(datagram, engine);
        poll_after(s);
        s.clock.advanceMs(thenMs);
    };
    // A minute with no message at all: a receiver that has shown no cadence is never judged
    // silent.
    s.clock.advanceMs(60'000);
    EXPECT_TRUE(s.connection->isAlive()) << "a receiver that never reported is not judged";
    // Messages that answer events are no cadence: a receiver that only
    // started its decoder and typed, then watched quietly, stays.
    send(build_elapsed_report(kDecoderStarted, kToken, 1234, 9), 1'000);
    send(input(1, 0), 1'000);
    send(build_key_frame_request(kToken), 1'000);
    send(build_transport_report(kToken, {1, 1, 0, 0, 0, 1}), 60'000);
    EXPECT_TRUE(s.connection->isAlive()) << "one report is no cadence";

    // The earlier transport report, this ping and the next report make three periodic messages,
    // which starts the judging. The gaps are 60 s from report to ping and 1 s from ping to report,
    // so the limit is 5 * 60 s = 300 s. 9999 ms later the receiver is still well within it.
    send(build_clock_ping(kToken, 0), 1'000);
    send(build_transport_report(kToken, {1, 1, 0, 0, 0, 1}), 9'999);
    EXPECT_EQ(s.connection->silenceLimitNs(), 300'000'000'000u)
        << "five times the longest gap, the minute of quiet above";
    EXPECT_TRUE(s.connection->isAlive());
}

TEST(Liveness, ASteadyReceiverIsJudgedAfterTenSecondsAndASlowOneByItsPace) {
    struct Case {
        uint64_t paceMs, limitMs;
    } cases[] = {{500, 10'000}, {1'000, 10'000}, {4'000, 20'000}};
    for (const auto& c : cases) {
        UdpSession s;
        const auto engine = s.engineAddress();
        for (int i = 0; i < 3; ++i) {
            s.clock.advanceMs(c.paceMs);
            s.video.send(i == 1 ? build_clock_ping(kToken, 0)
                                : build_transport_report(kToken, {1, 1, 0, 0, 0, 1}),
                         engine);
            poll_after(s);
        }
        // One millisecond short of the limit the receiver is still alive. The wrong-token request
        // in between does not refresh the last message time, so one more millisecond reaches the
        // limit exactly and counts as silent.
        s.clock.advanceMs(c.limitMs - 1);
        EXPECT_TRUE(s.connection->isAlive()) << c.paceMs;
        // Messages with another token are not the receiver's.
        s.video.send(build_key_frame_request(kToken + 1), engine);
        poll_after(s);
        s.clock.advanceMs(1);
        EXPECT_EQ(s.connection->silenceLimitNs(), c.limitMs * 1'000'000) << c.paceMs;
        EXPECT_TRUE(s.connection->receiverWentSilent()) << c.paceMs;
        EXPECT_FALSE(s.connection->isAlive()) << c.paceMs;
    }
}

TEST(Concurrency, AudioOnTheVideoSocketAndVideoFromTwoThreadsStayIntact) {
    // No separate audio port: audio shares the video socket and destination.
    UdpSession s(1400, kFlagUdp | kFlagWantsAudio);
    std::thread audio([&] {
        for (uint32_t i = 0; i < 50; ++i) {
            EXPECT_TRUE(s.connection->sendAudioPacket({pattern(300), i, uint64_t(i) * 10000, 480}));
        }
    });
    for (uint32_t f = 0; f < 10; ++f) {
        ASSERT_TRUE(s.connection->sendVideoFrame({pattern(30000), f, f, true, true}));
    }
    audio.join();
    // 30000 / 1360 is 22.06, so each frame takes 23 datagrams: 10 frames give 230, plus 50 audio
    // packets of one datagram each, which makes 280.
    const auto all = receive_all(s.video, 10 * 23 + 50);
    ASSERT_EQ(all.size(), 280u);
    std::map<uint8_t, uint32_t> nextSequence;
    for (const auto& d : all) {
        // Video and audio keep separate sequence counters. Each must arrive as 0, 1, 2 and so on
        // within its own type, showing that concurrent sends neither skip nor repeat a number.
        EXPECT_EQ(d.header.datagramSequence, nextSequence[d.header.mediaType]++);
        if (d.header.mediaType == kMediaVideo) {
            // Each video fragment's payload must match the pattern at fragmentIndex * 1360. Bytes
            // mixed up between frames or threads would fail this comparison.
            const size_t offset = size_t(d.header.fragmentIndex) * 1360;
            const Bytes expected = pattern(30000);
            EXPECT_TRUE(std::equal(d.payload.begin(), d.payload.end(),
                                   expected.begin() + ptrdiff_t(offset)));
        }
    }
}

}  // namespace
}  // namespace zel
