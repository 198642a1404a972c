#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/net.h"
#include "tools/receiver/peer_api.h"

namespace zel::receiver {

// The 22-byte probe hosts broadcast to find receivers.
inline constexpr std::string_view kReceiverProbe = "ZEL_STREAM_DISCOVER_V1";

// The one-datagram answer to a probe: protocolVersion, device, deviceId.
std::string discovery_answer(const ApiOptions& options);

// Answers probes on UDP on its own thread; anything but the exact probe is
// ignored.
class DiscoveryResponder {
  public:
    ~DiscoveryResponder() { stop(); }
    // False (with error) when the port cannot be bound.
    bool start(net::Ipv4Endpoint local, std::string answer, std::string& error);
    void stop();
    uint64_t answered() const { return answered_; }

  private:
    void loop();
    net::Socket socket_;
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> answered_{0};
    std::thread thread_;
};

// What a receiver sends to find hosts, and the start request it sends to a
// host's control port.
std::string host_discover_request();
std::string start_cast_request(const ApiOptions& options, std::string_view launchMode);

struct HostReply {
    net::Ipv4Endpoint from;
    std::string text;
};
// Sends a discover request to target (a host or a broadcast address) from
// local every kDiscoverResendMs and collects one reply per host for waitMs.
inline constexpr int kDiscoverResendMs = 500;
std::vector<HostReply> find_hosts(net::Ipv4Endpoint target, net::Ipv4Endpoint local, int waitMs,
                                  std::string& error);

// Sends the start request to host's control port from local and reads the
// one-line reply (without its line feed). False (with error) when the host
// cannot be reached or closes without a line within timeoutMs.
bool request_cast(net::Ipv4Endpoint host, net::Ipv4Endpoint local, const std::string& request,
                  int timeoutMs, std::string& reply, std::string& error);

}  // namespace zel::receiver
