#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net.h"
#include "host/net/adapters.h"
#include "host/net/receivers.h"

namespace zel {

class HttpClient;

inline constexpr uint16_t kReceiverDiscoveryPort = 48201;
// Exactly these 22 bytes, no terminator.
inline constexpr std::string_view kReceiverProbe = "ZEL_STREAM_DISCOVER_V1";

// Whether a usable local network exists for a receiver address, and the hint
// shown when a search finds nothing.
struct LocalNetworkStatus {
    bool ready = false;        // an up Ethernet or Wi-Fi adapter with IPv4
    bool vpnDetected = false;  // a tunnel adapter was seen
    bool sameSubnet = true;    // the receiver lies in the chosen address's subnet
    std::string adapterName;   // friendly name, or the "Local network" text
    std::string localAddress;  // the chosen local address, dotted
    int prefixLength = 0;
    std::string message;  // the hint or error text
};

// address | ~mask of the top prefixLength bits (0 gives 255.255.255.255).
uint32_t directed_broadcast(uint32_t address, int prefixLength);
// One target per unicast address (prefix at most 32) of every up adapter
// that is neither loopback nor tunnel, in adapter and address order, port
// 48201; duplicates kept.
std::vector<net::Ipv4Endpoint> broadcast_targets(const std::vector<NetworkAdapter>& adapters);

// The check over an adapter list (nullopt: the system could not be asked)
// and the route-local address for receiverAddress (which may be empty).
LocalNetworkStatus local_network_status(const std::optional<std::vector<NetworkAdapter>>& adapters,
                                        const std::string& routeLocalAddress,
                                        const std::string& receiverAddress);
// The same with the system's adapters and route (window thread).
LocalNetworkStatus check_local_network(const std::string& receiverAddress);

// The local address the system would use to reach target: a UDP socket
// connected to target:28000 (nothing is sent). A target that is not dotted
// IPv4 is replaced by 8.8.8.8; any failure gives "127.0.0.1".
std::string route_local_address(const std::string& target);

// Takes one reply datagram from `from`: appended (true) when protocolVersion
// is exactly the one character 2 and it is not a duplicate of an entry
// (find_same_receiver); dropped (false) otherwise.
bool accept_discovery_reply(std::vector<ReceiverEntry>& entries, std::string_view reply,
                            uint32_t from);

// Handed from the search worker to the window (result kind 4).
struct DiscoveryResult {
    bool found = false;
    std::vector<ReceiverEntry> receivers;  // in the order they answered
    std::string selectedAddress, selectedName;
    std::string message;
};

// Copied on the window thread before a search starts.
struct SearchJob {
    std::string address;  // the receiver field: selected entry's address, else its text
    LocalNetworkStatus network;
};

struct SearchTiming {
    int windowMs = 1750;      // collection window after the probes went out
    int receiveWaitMs = 250;  // each receive waits at most this long
};

// The search worker: one probe to each target, replies collected for the
// window, then GET /v1/info to the job's address when nothing answered.
DiscoveryResult run_search(const SearchJob& job, const std::vector<net::Ipv4Endpoint>& targets,
                           HttpClient& http, SearchTiming timing = {});
// The result's selection and message for the entries found.
DiscoveryResult discovery_result(std::vector<ReceiverEntry> found, const SearchJob& job);

}  // namespace zel
