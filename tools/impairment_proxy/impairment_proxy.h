#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/net.h"
#include "tools/impairment_proxy/impairment.h"

namespace zel::impair {

// A proxy on loopback between the engine and a receiver that impairs the UDP
// traffic in both directions: media (engine -> receiver: video, audio, clock
// replies) and reports (receiver -> engine: pings, reports, input).
//
// The receiver connects its TCP to the proxy's port instead of the engine's.
// The proxy connects on to the engine and relays the TCP bytes unchanged,
// except the capability packet: in it the receiver's UDP ports are replaced
// by ports of the proxy, so the engine sends its media to the proxy, which
// presents itself to the engine as the receiver (its reports come from the
// announced video port, as the engine requires) and to the receiver as the
// engine (the media comes from one of its ports, to which the receiver sends
// its reports). Several receivers may pass at the same time, each with its
// own ports.
//
// Runs on a thread of its own between start() and stop(); the settings can
// change at any time from any thread.
class ImpairmentProxy {
  public:
    struct Counts {
        ImpairmentCounts media;
        ImpairmentCounts reports;
        uint64_t connections = 0;
    };

    explicit ImpairmentProxy(net::Ipv4Endpoint engine, uint64_t seed = 1);
    ~ImpairmentProxy();
    ImpairmentProxy(const ImpairmentProxy&) = delete;
    ImpairmentProxy& operator=(const ImpairmentProxy&) = delete;

    // Listens on loopback (port 0: any free one); false when it cannot.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }

    void setMedia(const ImpairmentSettings& settings);
    void setReports(const ImpairmentSettings& settings);
    Counts counts();

  private:
    struct Flow;
    struct Pending;
    void run();
    void acceptFlows();
    // False when the flow ended.
    bool serviceFlow(const std::shared_ptr<Flow>& flow, const std::vector<bool>& ready,
                     size_t base);
    // Reads what arrived on `from` and queues it through the media or the
    // reports impairment.
    void forward(const std::shared_ptr<Flow>& flow, bool media, net::Socket& from);
    void releaseDue(uint64_t nowNs);

    const net::Ipv4Endpoint engine_;
    net::Socket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex lock_;  // the two impairments and the connection count
    Impairment media_, reports_;
    uint64_t connections_ = 0;

    // Proxy thread only.
    std::vector<std::shared_ptr<Flow>> flows_;  // queued datagrams share them
    std::vector<Pending> pending_;              // a heap by departure time
    uint64_t order_ = 0;
};

}  // namespace zel::impair
