/*
 * Checks that impairment texts survive a describe-and-parse round trip, that Impairment's loss,
 * burst, reorder, duplicate, delay and rate decisions come out near their configured rates, and
 * that the proxy works end to end on loopback. The statistical tests drive one Impairment through
 * run(), a synthetic stream with the fixed seed 42, so their counts are the same on every run and
 * the tolerances cover only how far that sequence lies from the exact rates. The proxy test plays
 * both the engine and the receiver with plain sockets, then switches the impairment of each
 * direction to total loss in turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/protocol/packets.h"
#include "tools/impairment_proxy/impairment.h"
#include "tools/impairment_proxy/impairment_proxy.h"

namespace zel::impair {
namespace {

// Nanoseconds in a millisecond; schedule() works in nanoseconds.
constexpr uint64_t kMsNs = 1'000'000;

TEST(Impairment, TextsParseAndDescribeThemselves) {
    const auto s = parse_impairment(
        "loss=10,burst=1,burst-length=8,reorder=5,duplicate=2,"
        "delay=20,jitter=5,rate=8M,queue=50,reorder-delay=3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lossPercent, 10);
    EXPECT_EQ(s->burstLength, 8);
    EXPECT_EQ(s->rateBitsPerSecond, 8'000'000u);
    EXPECT_EQ(s->reorderDelayMs, 3);
    // Equality uses ImpairmentSettings' defaulted operator==, so every field has to survive
    // describe() and parse back unchanged.
    EXPECT_EQ(parse_impairment(describe(*s)), s);
    EXPECT_EQ(parse_impairment("off"), ImpairmentSettings{});
    // The bad texts are: a key without a value, a negative value, a value that is not a number, an
    // unknown key, and an unknown rate suffix.
    for (const char* bad : {"loss", "loss=-1", "loss=x", "lost=1", "rate=8X"}) {
        EXPECT_FALSE(parse_impairment(bad)) << bad;
    }
}

// 100 000 datagrams of 1000 bytes, one every 100 us, through each setting.
struct Outcome {
    ImpairmentCounts counts;
    std::vector<uint64_t> departures;  // of first copies, in offer order
    uint64_t overtaken = 0;            // departures earlier than one offered before
    // A run is a stretch of consecutive lost datagrams closed by a delivered one; a stretch still
    // open at the end of the stream is not counted.
    uint64_t longestLossRun = 0;
    double meanLossRun = 0;
};

// Offers are 100 000 ns (100 us) apart, and every call uses seed 42, so each setting sees the same
// random sequence.
Outcome run(const ImpairmentSettings& s, int datagrams = 100'000) {
    Impairment impairment(s, 42);
    Outcome r;
    uint64_t latest = 0, lossRun = 0, runs = 0, lostInRuns = 0;
    for (int i = 0; i < datagrams; ++i) {
        const auto copies = impairment.schedule(uint64_t(i) * 100'000, 1000);
        if (copies.empty()) {
            ++lossRun;
            continue;
        }
        if (lossRun) {
            ++runs;
            lostInRuns += lossRun;
            r.longestLossRun = std::max(r.longestLossRun, lossRun);
            lossRun = 0;
        }
        // A first copy that leaves before the latest departure of any earlier offer has overtaken
        // that earlier offer.
        if (copies.front() < latest) ++r.overtaken;
        latest = std::max(latest, copies.front());
        r.departures.push_back(copies.front());
    }
    r.counts = impairment.counts();
    // Only closed runs count, so no losses at all gives 0 rather than a division by zero.
    r.meanLossRun = runs ? double(lostInRuns) / double(runs) : 0;
    return r;
}

TEST(Impairment, LossBurstsReorderingAndDuplicatesAtTheirRates) {
    const Outcome loss = run(*parse_impairment("loss=10"));
    // 10 % of 100 000 offers is 10 000, within 400.
    EXPECT_NEAR(double(loss.counts.lost), 10'000, 400);
    EXPECT_EQ(loss.overtaken, 0u) << "loss alone keeps the order";
    EXPECT_LT(loss.meanLossRun, 1.3) << "independent losses rarely come in runs";

    const Outcome burst = run(*parse_impairment("burst=1,burst-length=10"));
    // The mean length of closed runs should come out near the configured burst length of 10.
    EXPECT_NEAR(burst.meanLossRun, 10, 1.5);
    // One good datagram in a hundred starts ten lost ones: about 9 % lost.
    EXPECT_NEAR(double(burst.counts.burstLost), 9'000, 1'500);
    // A longest run well beyond the mean of 10 shows that burst lengths vary instead of being
    // fixed at 10.
    EXPECT_GT(burst.longestLossRun, 25u);

    const Outcome reorder = run(*parse_impairment("reorder=5,reorder-delay=5"));
    EXPECT_NEAR(double(reorder.counts.reordered), 5'000, 400);
    // A held-back datagram leaves 5 ms later, which is 50 offer gaps, so datagrams offered during
    // that hold leave before it and count as overtaken.
    EXPECT_GT(reorder.overtaken, 4'000u) << "the held-back ones are overtaken";

    const Outcome duplicate = run(*parse_impairment("duplicate=2"));
    EXPECT_NEAR(double(duplicate.counts.duplicated), 2'000, 250);
    // No loss is configured, so every offer sends once, plus once more for each duplicate.
    EXPECT_EQ(duplicate.counts.sent, 100'000 + duplicate.counts.duplicated);
}

TEST(Impairment, DelayJitterAndRateLimit) {
    // 10 000 offers are enough here; with no loss, departures[i] belongs to offer i.
    const Outcome delayed = run(*parse_impairment("delay=20,jitter=5"), 10'000);
    for (size_t i = 0; i < delayed.departures.size(); ++i) {
        const uint64_t offered = uint64_t(i) * 100'000;
        // Delay 20 with jitter 5 keeps every first copy between 15 and 25 ms after its offer.
        ASSERT_GE(delayed.departures[i], offered + 15 * kMsNs);
        ASSERT_LE(delayed.departures[i], offered + 25 * kMsNs);
    }
    // The jitter spreads departures over 10 ms while offers are only 0.1 ms apart, so many swap
    // places.
    EXPECT_GT(delayed.overtaken, 1'000u) << "jitter wider than the gap reorders";

    // 80 Mbit/s offered (1000 bytes every 100 us) into 40 Mbit/s with 50 ms of
    // queue: half is dropped once the queue is full, the rest leaves at the rate.
    const Outcome limited = run(*parse_impairment("rate=40M,queue=50"));
    // Half of the 100 000 offers.
    EXPECT_NEAR(double(limited.counts.rateDropped), 50'000, 1'000);
    const double seconds = double(limited.departures.back() - limited.departures.front()) / 1e9;
    // The rate actually achieved is bytes sent times 8 over the span between the first and last
    // departures.
    EXPECT_NEAR(double(limited.counts.bytesSent) * 8 / seconds, 40e6, 1e6);
}

// The proxy between a stand-in engine and a stand-in receiver on loopback:
// the receiver's capability packet reaches the engine with the proxy's ports,
// media reaches the receiver's real port, its reports reach the engine's
// video socket from the announced port, and the impairment applies per
// direction.
TEST(ImpairmentProxy, PresentsItselfAsTheReceiverAndAsTheEngine) {
    ASSERT_TRUE(net::startup());
    {
        net::Socket engineListener = net::tcp_socket();
        ASSERT_TRUE(net::bind(engineListener, {net::kLoopbackAddress, 0}));
        ASSERT_TRUE(net::listen(engineListener, 1));
        net::Ipv4Endpoint engineAt;
        ASSERT_TRUE(net::local_endpoint(engineListener, engineAt));
        ImpairmentProxy proxy(engineAt);
        ASSERT_TRUE(proxy.start());

        net::Socket receiverUdp = net::udp_socket();
        ASSERT_TRUE(net::bind(receiverUdp, {net::kLoopbackAddress, 0}));
        net::set_receive_timeout(receiverUdp, 2000);
        net::Ipv4Endpoint receiverAt;
        ASSERT_TRUE(net::local_endpoint(receiverUdp, receiverAt));
        net::Socket receiverTcp = net::tcp_socket();
        ASSERT_TRUE(net::connect(receiverTcp, {net::kLoopbackAddress, proxy.port()}, 2000));
        // Announces version 2 with only the UDP flag and the receiver's port; without
        // kFlagSeparateAudioPort the proxy makes no audio sockets. Token 99 is checked on the
        // engine side.
        const auto caps = protocol::build_capability_packet(
            {2, protocol::kFlagUdp, receiverAt.port, 1400, 99, 0});
        ASSERT_TRUE(net::send_all(receiverTcp, caps.data(), caps.size()));

        // The proxy connects to the engine only after accepting the receiver, so this accept waits
        // for that connection.
        net::Socket engineTcp = net::accept(engineListener);
        ASSERT_TRUE(engineTcp.valid());
        net::set_receive_timeout(engineTcp, 2000);
        std::vector<uint8_t> got(caps.size());
        size_t n = 0;
        ASSERT_EQ(net::receive_exact(engineTcp, got.data(), got.size(), n), net::IoStatus::Ok);
        const auto announced = protocol::parse_capability_packet(got);
        ASSERT_TRUE(announced);
        // The announced port must be the proxy's, while the other fields, such as the token, pass
        // through unchanged.
        EXPECT_NE(announced->videoPort, receiverAt.port);
        EXPECT_EQ(announced->token, 99u);
        const net::Ipv4Endpoint proxyVideo{net::kLoopbackAddress, announced->videoPort};

        net::Socket engineUdp = net::udp_socket();
        net::set_receive_timeout(engineUdp, 2000);
        protocol::MediaHeader header;
        header.token = 99;
        // For the proxy to learn where to send reports, this datagram has to pass forward's
        // video-or-reply test.
        std::vector<uint8_t> media(protocol::kMediaHeaderSize + 4, 7);
        header.payloadLength = 4;
        protocol::write_media_header(media.data(), header);
        // Returns whether the media reached the receiver, and whether the receiver's ping reached
        // the engine from the announced video port at full size. The ping is sent back to where
        // the media came from, which is the proxy's receiver-facing socket.
        auto exchange = [&]() -> std::pair<bool, bool> {
            net::send_to(engineUdp, media.data(), media.size(), proxyVideo);
            uint8_t buffer[2048];
            size_t size = 0;
            net::Ipv4Endpoint from;
            if (net::receive_from(receiverUdp, buffer, sizeof buffer, size, from) !=
                net::IoStatus::Ok) {
                return {false, false};
            }
            const auto ping = protocol::build_clock_ping(99, 5);
            net::send_to(receiverUdp, ping.data(), ping.size(), from);
            net::Ipv4Endpoint seenFrom;
            const bool back = net::receive_from(engineUdp, buffer, sizeof buffer, size, seenFrom) ==
                                  net::IoStatus::Ok &&
                              seenFrom == proxyVideo && size == ping.size();
            return {true, back};
        };
        EXPECT_EQ(exchange(), std::make_pair(true, true));

        // The shorter timeout makes the expected loss of the ping fail fast.
        proxy.setReports(*parse_impairment("loss=100"));
        net::set_receive_timeout(engineUdp, 300);
        EXPECT_EQ(exchange(), std::make_pair(true, false)) << "reports lost, media passes";
        proxy.setReports({});
        proxy.setMedia(*parse_impairment("loss=100"));
        net::set_receive_timeout(receiverUdp, 300);
        // With the media lost, the receive times out, so no ping is sent in this exchange.
        EXPECT_EQ(exchange().first, false);

        // TCP passes unchanged both ways after the capability packet.
        const auto control = protocol::build_control({2, 1, 1, 0, 99});
        ASSERT_TRUE(net::send_all(receiverTcp, control.data(), control.size()));
        got.resize(control.size());
        ASSERT_EQ(net::receive_exact(engineTcp, got.data(), got.size(), n), net::IoStatus::Ok);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), control.begin()));
        const auto counts = proxy.counts();
        EXPECT_EQ(counts.connections, 1u);
        // One media datagram per exchange (three), the third of them lost. One report lost (the
        // second exchange's ping), since the third exchange sends none. The media count expects
        // the counts to carry over across setSettings.
        EXPECT_EQ(counts.media.datagrams, 3u);
        EXPECT_EQ(counts.media.lost, 1u);
        EXPECT_EQ(counts.reports.lost, 1u);
        proxy.stop();
    }
    // Runs after the scope has closed, so the proxy and every socket are gone first.
    net::cleanup();
}

}  // namespace
}  // namespace zel::impair
