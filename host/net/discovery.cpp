/*
 * Finds receivers on the local network and judges whether that network can reach them.
 * Directed-broadcast targets are derived from the adapter list, and one probe datagram is sent to
 * each. Replies with protocol version 2 are gathered for a fixed window and deduplicated. If none
 * came, the typed address is asked directly over HTTP. The local-network check picks the adapter
 * address the route to the receiver would use, compares subnets and notes any tunnel adapter, then
 * chooses one hint text.
 */
#include "host/net/discovery.h"

#include <chrono>

#include "host/core/json.h"
#include "host/net/http_client.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// The cases below 1 and above 31 are handled apart because shifting a 32-bit value by 32 is
// undefined. For 24 the shift gives 0xFFFFFF00.
uint32_t prefix_mask(int prefixLength) {
    if (prefixLength <= 0) return 0;
    if (prefixLength >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefixLength);
}

bool usable_prefix(const AdapterAddress& a) {
    return a.prefixLength >= 0 && a.prefixLength <= 32;
}

}  // namespace

uint32_t directed_broadcast(uint32_t address, int prefixLength) {
    return address | ~prefix_mask(prefixLength);
}

std::vector<net::Ipv4Endpoint> broadcast_targets(const std::vector<NetworkAdapter>& adapters) {
    std::vector<net::Ipv4Endpoint> targets;
    for (const NetworkAdapter& a : adapters) {
        // Down, loopback and tunnel adapters get no probe.
        if (!a.up || a.type == kIfTypeLoopback || a.type == kIfTypeTunnel) continue;
        for (const AdapterAddress& address : a.ipv4) {
            if (!usable_prefix(address)) continue;
            targets.push_back({directed_broadcast(address.address, address.prefixLength),
                               kReceiverDiscoveryPort});
        }
    }
    return targets;
}

LocalNetworkStatus local_network_status(const std::optional<std::vector<NetworkAdapter>>& adapters,
                                        const std::string& routeLocalAddress,
                                        const std::string& receiverAddress) {
    LocalNetworkStatus s;
    // Without an adapter list, the status is not ready and carries only the error text.
    if (!adapters) {
        s.message = text("host_message_2");
        return s;
    }
    uint32_t routeLocal = 0;
    const bool haveRoute = net::parse_ipv4(routeLocalAddress, routeLocal);
    uint32_t chosen = 0;
    for (const NetworkAdapter& a : *adapters) {
        if (!a.up) continue;
        // Only tunnels seen before the search stops count: once the route-matching address is
        // found, later adapters are not examined.
        if (a.type == kIfTypeTunnel) s.vpnDetected = true;
        if (a.type != kIfTypeEthernet && a.type != kIfTypeWifi) continue;
        bool done = false;
        for (const AdapterAddress& address : a.ipv4) {
            if (!usable_prefix(address)) continue;
            const bool matchesRoute = haveRoute && address.address == routeLocal;
            // The first usable Ethernet or Wi-Fi address is taken, and only an address that
            // matches the route replaces it, which ends the search.
            if (!s.ready || matchesRoute) {
                s.ready = true;
                chosen = address.address;
                s.localAddress = net::format_ipv4(address.address);
                s.prefixLength = address.prefixLength;
                s.adapterName = a.friendlyName.empty() ? text("host_message_3") : a.friendlyName;
            }
            if (matchesRoute) {
                done = true;
                break;
            }
        }
        if (done) break;
    }
    if (s.ready && !receiverAddress.empty()) {
        uint32_t receiver = 0;
        const uint32_t mask = prefix_mask(s.prefixLength);
        s.sameSubnet =
            net::parse_ipv4(receiverAddress, receiver) && (receiver & mask) == (chosen & mask);
    }
    // Precedence: no network, then wrong subnet, then VPN, then the ready text.
    if (!s.ready) {
        s.message = text("host_message_4");
    } else if (!s.sameSubnet) {
        s.message = text("host_message_5");
    } else if (s.vpnDetected) {
        s.message = text("host_message_6");
    } else {
        s.message = text("host_message_7");
    }
    return s;
}

LocalNetworkStatus check_local_network(const std::string& receiverAddress) {
    return local_network_status(list_network_adapters(), route_local_address(receiverAddress),
                                receiverAddress);
}

std::string route_local_address(const std::string& target) {
    uint32_t address = 0;
    if (!net::parse_ipv4(target, address)) address = 0x08080808;  // 8.8.8.8
    net::Socket s = net::udp_socket();
    net::Ipv4Endpoint local;
    // Connecting a UDP socket only sets the route, with a 1 s limit. A zero local address is
    // treated as failure too.
    if (!s.valid() || !net::connect(s, {address, kReceiverApiPort}, 1000) ||
        !net::local_endpoint(s, local) || local.address == 0) {
        return "127.0.0.1";
    }
    return net::format_ipv4(local.address);
}

bool accept_discovery_reply(std::vector<ReceiverEntry>& entries, std::string_view reply,
                            uint32_t from) {
    if (jsonString(reply, "protocolVersion") != "2") return false;
    ReceiverEntry e{jsonString(reply, "device"), net::format_ipv4(from),
                    jsonString(reply, "deviceId")};
    // Duplicates are judged by find_same_receiver and are not appended again.
    if (find_same_receiver(entries, e)) return false;
    entries.push_back(std::move(e));
    return true;
}

DiscoveryResult discovery_result(std::vector<ReceiverEntry> found, const SearchJob& job) {
    DiscoveryResult r;
    r.receivers = std::move(found);
    r.found = !r.receivers.empty();
    if (!r.found) {
        // An empty search returns its text with the local-network hint appended.
        r.message = text("host_message_148") + job.network.message;
        return r;
    }
    // The front entry is selected unless one has exactly the job's address.
    const ReceiverEntry* selected = &r.receivers.front();
    for (const ReceiverEntry& e : r.receivers) {
        if (e.address == job.address) {
            selected = &e;
            break;
        }
    }
    r.selectedAddress = selected->address;
    r.selectedName = selected->name;
    // The count is followed by the singular text for one receiver and the plural text otherwise.
    r.message = std::to_string(r.receivers.size()) +
                text(r.receivers.size() == 1 ? "host_message_149" : "host_message_150");
    return r;
}

DiscoveryResult run_search(const SearchJob& job, const std::vector<net::Ipv4Endpoint>& targets,
                           HttpClient& http, SearchTiming timing) {
    using Clock = std::chrono::steady_clock;
    net::Socket s = net::udp_socket();
    if (!s.valid()) {
        DiscoveryResult r;
        // Without a socket, nothing is sent and the result reports not found.
        r.message = text("host_message_147");
        return r;
    }
    net::set_broadcast(s, true);
    net::set_receive_timeout(s, timing.receiveWaitMs);
    // Port 0 lets the system choose the port that the replies come back to.
    net::bind(s, {net::kAnyAddress, 0});
    for (const net::Ipv4Endpoint& target : targets) {
        // Send failures are not checked; one target failing does not stop the others.
        net::send_to(s, kReceiverProbe.data(), kReceiverProbe.size(), target);
    }
    std::vector<ReceiverEntry> found;
    const Clock::time_point start = Clock::now();
    char buffer[2048];
    // Each wait is bounded by receiveWaitMs, so the loop ends at most about that long after the
    // window closes.
    while (Clock::now() - start < std::chrono::milliseconds(timing.windowMs)) {
        // A timeout or error just re-checks the window.
        if (net::wait_readable(s, timing.receiveWaitMs) != 1) continue;
        size_t got = 0;
        net::Ipv4Endpoint from;
        if (net::receive_from(s, buffer, sizeof buffer, got, from) != net::IoStatus::Ok || got == 0)
            continue;
        accept_discovery_reply(found, std::string_view(buffer, got), from.address);
    }
    s.close();

    // Only when nothing answered and an address was typed. The request carries no code, and the
    // entry is added only when the reply succeeded and reports a compatible protocol, with an
    // empty device id.
    if (found.empty() && !job.address.empty()) {
        const HttpResult info = http.request({job.address, "", "GET", "/v1/info", "", 5000});
        const ReceiverInfo about = read_receiver_info(info.body);
        if (info.ok && about.compatible) found.push_back({about.device, job.address, ""});
    }
    return discovery_result(std::move(found), job);
}

}  // namespace zel
