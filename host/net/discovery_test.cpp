/*
 * Tests receiver discovery: broadcast targets built from adapter address lists, the local network
 * status report, the rules for accepting discovery replies, a search that probes endpoints over
 * UDP and falls back to an HTTP query of the typed address, and the route-local address lookup.
 * The fixture starts networking and forces English texts so that expected messages can be compared
 * literally. It restores automatic language afterwards. LoopbackResponder threads act as receivers
 * on loopback sockets, recording each probe and answering with a fixed reply. FakeHttpClient
 * records HTTP requests and serves canned answers.
 */
#include "host/net/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "host/ui/localisation.h"
#include "tests/support/fake_http_client.h"

namespace zel {
namespace {

// A parse failure fails the current test and names the offending text.
uint32_t ip(const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(net::parse_ipv4(text, a)) << text;
    return a;
}

class Discovery : public ::testing::Test {
  protected:
    // net::startup runs before any socket or adapter call, and English mode makes message
    // comparisons independent of the machine's language.
    Discovery() {
        net::startup();
        set_language_mode(kLanguageEnglish);
    }
    // Restoring automatic mode keeps the forced language from carrying over into later tests.
    ~Discovery() override { set_language_mode(kLanguageAutomatic); }
};

TEST(BroadcastTargets, DirectedBroadcastPerAddress) {
    EXPECT_EQ(net::format_ipv4(directed_broadcast(ip("192.168.1.20"), 24)), "192.168.1.255");
    EXPECT_EQ(net::format_ipv4(directed_broadcast(ip("192.168.1.20"), 32)), "192.168.1.20");
    EXPECT_EQ(net::format_ipv4(directed_broadcast(ip("10.1.2.3"), 0)), "255.255.255.255");
    // A /12 keeps 172 and the high nibble of 16 as network bits, so the second byte becomes 16 |
    // 15 = 31 and the last two bytes become 255.
    EXPECT_EQ(net::format_ipv4(directed_broadcast(ip("172.16.5.4"), 12)), "172.31.255.255");

    // The loopback, tunnel and down adapters and the invalid /33 prefix add no targets in the
    // expected list, so only the up Wi-Fi and Ethernet addresses produce broadcasts.
    const std::vector<NetworkAdapter> adapters = {
        {"Wi-Fi", kIfTypeWifi, true, {{ip("192.168.1.20"), 24}, {ip("10.0.0.7"), 8}}},
        {"Loopback", kIfTypeLoopback, true, {{ip("127.0.0.1"), 8}}},
        {"VPN", kIfTypeTunnel, true, {{ip("10.8.0.2"), 24}}},
        {"Unplugged", kIfTypeEthernet, false, {{ip("172.16.0.2"), 16}}},
        {"Ethernet", kIfTypeEthernet, true, {{ip("192.168.1.21"), 24}, {ip("1.2.3.4"), 33}}},
    };
    std::vector<std::string> targets;
    for (const auto& t : broadcast_targets(adapters)) {
        // Every target carries the same discovery port, whichever adapter it came from.
        EXPECT_EQ(t.port, 48201);
        targets.push_back(net::format_ipv4(t.address));
    }
    // Adapter and address order, duplicates kept.
    EXPECT_EQ(targets,
              (std::vector<std::string>{"192.168.1.255", "10.255.255.255", "192.168.1.255"}));
}

TEST_F(Discovery, LocalNetworkCheck) {
    const std::vector<NetworkAdapter> home = {
        {"Wi-Fi", kIfTypeWifi, true, {{ip("192.168.1.20"), 24}}},
        {"Ethernet", kIfTypeEthernet, true, {{ip("10.0.0.7"), 8}}},
        {"VPN", kIfTypeTunnel, true, {{ip("10.8.0.2"), 24}}},
    };
    // The route-local address picks the adapter; the walk stops there, before the tunnel.
    LocalNetworkStatus s = local_network_status(home, "10.0.0.7", "10.20.30.40");
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.adapterName, "Ethernet");
    EXPECT_EQ(s.localAddress, "10.0.0.7");
    EXPECT_EQ(s.prefixLength, 8);
    EXPECT_TRUE(s.sameSubnet);
    // The tunnel adapter is listed, yet no VPN is reported, because Ethernet already matched.
    EXPECT_FALSE(s.vpnDetected);
    EXPECT_EQ(s.message, text("host_message_7"));

    // No route match: the first address stands, the tunnel is seen.
    s = local_network_status(home, "127.0.0.1", "192.168.1.50");
    EXPECT_EQ(s.localAddress, "192.168.1.20");
    EXPECT_TRUE(s.vpnDetected);
    EXPECT_EQ(s.message, "VPN detected. If devices are not found, disable the VPN and try again.");

    s = local_network_status(home, "192.168.1.20", "192.168.2.50");
    EXPECT_FALSE(s.sameSubnet);
    EXPECT_EQ(s.message, text("host_message_5"));
    // A host name cannot be placed in a subnet and counts as outside, while an empty target counts
    // as inside.
    EXPECT_FALSE(local_network_status(home, "192.168.1.20", "tv.local").sameSubnet);
    EXPECT_TRUE(local_network_status(home, "192.168.1.20", "").sameSubnet);

    const std::vector<NetworkAdapter> unnamed = {
        {"", kIfTypeEthernet, true, {{ip("10.1.1.1"), 16}}}};
    // An adapter without a name is reported under a generic label.
    EXPECT_EQ(local_network_status(unnamed, "", "").adapterName, "Local network");

    const std::vector<NetworkAdapter> none = {
        {"Loopback", kIfTypeLoopback, true, {{ip("127.0.0.1"), 8}}},
        {"Cable out", kIfTypeEthernet, false, {{ip("10.1.1.1"), 16}}},
    };
    // Only loopback and a down adapter remain, so nothing is usable and ready is false.
    s = local_network_status(none, "127.0.0.1", "10.1.1.2");
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.message, "Local network is inactive. Enable Wi-Fi or connect Ethernet.");
    // nullopt means the adapters could not be listed at all, and this gets its own message,
    // distinct from an inactive network.
    s = local_network_status(std::nullopt, "127.0.0.1", "");
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.message, "Unable to read Windows network status. Check Wi-Fi or Ethernet.");
}

TEST(DiscoveryReplies, VersionAndDuplicateRules) {
    std::vector<ReceiverEntry> list;
    const uint32_t a = ip("10.0.0.5"), b = ip("10.0.0.6");
    // The version may arrive as a number or as a numeric string; this first reply is accepted.
    EXPECT_TRUE(
        accept_discovery_reply(list, R"({"protocolVersion":2,"device":"TV","deviceId":"x"})", a));
    // The same receiver answering on a second subnet.
    EXPECT_FALSE(accept_discovery_reply(list, R"({"protocolVersion":"2","deviceId":"x"})", b));
    // Version 3 is rejected, and so is 2.0, so the floating-point form does not count as version
    // 2.
    EXPECT_FALSE(accept_discovery_reply(list, R"({"protocolVersion":"3","device":"New"})", b));
    EXPECT_FALSE(accept_discovery_reply(list, R"({"protocolVersion":2.0,"device":"New"})", b));
    // Bytes that are not JSON are rejected without adding an entry.
    EXPECT_FALSE(accept_discovery_reply(list, "\x01\x02 not json", b));
    // Without ids the address decides.
    EXPECT_TRUE(accept_discovery_reply(list, R"({"protocolVersion":"2","device":"Old TV"})", b));
    EXPECT_FALSE(accept_discovery_reply(list, R"({"protocolVersion":2,"device":"Again"})", b));
    ASSERT_EQ(list.size(), 2u);
    // Entries keep name, dotted address and id in arrival order, with an absent id stored as
    // empty.
    EXPECT_EQ(list[0], (ReceiverEntry{"TV", "10.0.0.5", "x"}));
    EXPECT_EQ(list[1], (ReceiverEntry{"Old TV", "10.0.0.6", ""}));
}

// A receiver on a loopback address that answers every probe it gets.
class LoopbackResponder {
  public:
    // Binding to port 0 lets the system pick a free port, which local_endpoint reads back for
    // endpoint().
    LoopbackResponder(const char* address, std::string answer) : answer_(std::move(answer)) {
        socket_ = net::udp_socket();
        EXPECT_TRUE(net::bind(socket_, {ip(address), 0}));
        net::local_endpoint(socket_, endpoint_);
        // The 20 ms wait bounds how long the thread takes to notice stop_. Each datagram is
        // recorded under the lock before the fixed answer goes back to its sender.
        thread_ = std::thread([this] {
            char buffer[256];
            while (!stop_) {
                if (net::wait_readable(socket_, 20) != 1) continue;
                size_t got = 0;
                net::Ipv4Endpoint from;
                if (net::receive_from(socket_, buffer, sizeof buffer, got, from) !=
                    net::IoStatus::Ok)
                    continue;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    probes_.push_back(std::string(buffer, got));
                }
                net::send_to(socket_, answer_.data(), answer_.size(), from);
            }
        });
    }
    // Setting stop_ before join ends the loop within one wait period, so the join does not block
    // indefinitely.
    ~LoopbackResponder() {
        stop_ = true;
        thread_.join();
    }
    net::Ipv4Endpoint endpoint() const { return endpoint_; }
    // Returns a copy taken under the lock, since the receive thread may still be appending.
    std::vector<std::string> probes() {
        std::lock_guard<std::mutex> g(lock_);
        return probes_;
    }

  private:
    net::Socket socket_;
    net::Ipv4Endpoint endpoint_;
    std::string answer_;
    // Guards probes_ between the receive thread and the test thread.
    std::mutex lock_;
    std::vector<std::string> probes_;
    // Atomic because the destructor writes it while the receive thread reads it on every pass.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Discovery, SearchCollectsRepliesOnce) {
    // Loopback peers on one address (Wine reports every loopback sender as
    // 127.0.0.1), told apart by their ids.
    LoopbackResponder first("127.0.0.1",
                            R"({"protocolVersion":2,"device":"First","deviceId":"a"})");
    LoopbackResponder second("127.0.0.1",
                             R"({"protocolVersion":"2","device":"Second","deviceId":"b"})");
    LoopbackResponder newer("127.0.0.1",
                            R"({"protocolVersion":3,"device":"Newer","deviceId":"c"})");
    FakeHttpClient http;
    SearchJob job{"127.0.0.1", {}};
    // The first receiver is reached twice (as on two subnets).
    const DiscoveryResult r =
        run_search(job, {first.endpoint(), second.endpoint(), first.endpoint(), newer.endpoint()},
                   http, {400, 50});
    ASSERT_TRUE(r.found);
    ASSERT_EQ(r.receivers.size(), 2u);
    std::vector<std::string> names{r.receivers[0].name, r.receivers[1].name};
    // Sorted because the responder threads may answer in any order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(r.message, "2 receivers found. Select one from the list.");
    // first got the probe once per listed endpoint, and newer got it once even though its reply
    // was refused.
    EXPECT_EQ(first.probes(),
              (std::vector<std::string>{"ZEL_STREAM_DISCOVER_V1", "ZEL_STREAM_DISCOVER_V1"}));
    EXPECT_EQ(newer.probes().size(), 1u);
    // With replies found over UDP, no HTTP request was made.
    EXPECT_TRUE(http.requests.empty());
}

TEST_F(Discovery, TheTypedAddressIsSelectedWhenFound) {
    const std::vector<ReceiverEntry> found{{"A", "10.0.0.5", ""}, {"B", "10.0.0.6", ""}};
    // A typed address that matches an entry selects it; one not in the list falls back to the
    // first entry.
    DiscoveryResult r = discovery_result(found, {"10.0.0.6", {}});
    EXPECT_EQ(r.selectedAddress, "10.0.0.6");
    EXPECT_EQ(r.selectedName, "B");
    r = discovery_result(found, {"10.0.0.99", {}});
    EXPECT_EQ(r.selectedAddress, "10.0.0.5");
    // The single-receiver message lacks the prompt to select that the two-receiver message
    // carries.
    EXPECT_EQ(discovery_result({found[1]}, {"", {}}).message, "1 receivers found.");
}

TEST_F(Discovery, TypedAddressFallbackAndNothingFound) {
    FakeHttpClient http;
    http.answer("GET /v1/info", 200, R"({"protocolVersion":2,"device":"Typed TV"})");
    SearchJob job{"192.0.2.10", {}};
    job.network.message = "HINT";
    // With no endpoints, only the HTTP query of the typed address can find a receiver.
    DiscoveryResult r = run_search(job, {}, http, {100, 50});
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.receivers, (std::vector<ReceiverEntry>{{"Typed TV", "192.0.2.10", ""}}));
    EXPECT_EQ(r.message, "1 receivers found.");
    ASSERT_EQ(http.requests.size(), 1u);
    // The info query goes out without a token and with the default 5000 ms timeout.
    EXPECT_EQ(http.requests[0].token, "");
    EXPECT_EQ(http.requests[0].timeoutMs, 5000);

    FakeHttpClient newer;
    newer.answer("GET /v1/info", 200, R"({"protocolVersion":3,"device":"Typed TV"})");
    // A version-3 answer over HTTP is refused just as over UDP, and the nothing-found message
    // appends the network message.
    r = run_search(job, {}, newer, {100, 50});
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.message, "No receivers found yet. HINT");

    FakeHttpClient untouched;
    // An empty typed address skips the HTTP query entirely.
    r = run_search({"", job.network}, {}, untouched, {100, 50});
    EXPECT_EQ(r.message, "No receivers found yet. HINT");
    EXPECT_TRUE(untouched.requests.empty());
}

TEST(RouteLocal, LoopbackAndFallbacks) {
    ASSERT_TRUE(net::startup());
    // A loopback target is reached through the loopback address.
    EXPECT_EQ(route_local_address("127.0.0.5"), "127.0.0.1");
    // Not an address: 8.8.8.8 is asked instead, unreachable in a private
    // namespace, which gives the loopback text.
    const std::string other = route_local_address("not an address");
    // Whatever fallback is taken, the result must still be parseable IPv4 text.
    uint32_t parsed = 0;
    EXPECT_TRUE(net::parse_ipv4(other, parsed)) << other;
}

}  // namespace
}  // namespace zel
