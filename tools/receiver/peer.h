#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/net.h"
#include "tools/receiver/peer_api.h"
#include "tools/receiver/receiver_client.h"

namespace zel::receiver {

// Serves the receiver API over HTTP: one handler call per request, on the
// server's own threads.
class ApiHttpServer {
  public:
    virtual ~ApiHttpServer() = default;
    // False (with error) when the address cannot be bound.
    virtual bool start(net::Ipv4Endpoint local, std::function<ApiAnswer(const ApiRequest&)> handler,
                       std::string& error) = 0;
    // Stops listening and waits for the handlers that run (hung ones give up).
    virtual void stop() = 0;
};
// The platform's server; nullptr where this build has none (Windows).
std::unique_ptr<ApiHttpServer> make_api_http_server();

// The receiver as a TV: answers discovery, serves the API, streams from the
// engine a cast names, and can itself ask a host to cast.
struct TvOptions {
    ApiOptions api;
    uint32_t listenAddress = net::kAnyAddress;
    uint16_t httpPort = 28000;
    uint16_t discoveryPort = 48201;
    uint64_t sessions = 0;  // end after this many streaming sessions; 0: run until stopped
    // Set: ask this host's control service to cast once everything listens.
    std::optional<net::Ipv4Endpoint> requestCastTo;
    std::string launchMode = "desktop";
    std::string jsonPath;  // every session's summary also written here
};

// Runs until stop is set or the sessions are done. stream is the template of
// every session (flags, ports, decoding, frames); its engine and token come
// from each cast. Prints a line to standard error once it serves, and each
// session's JSON summary on standard output. The exit code: 0, or 1 when a
// port cannot be bound, 4 when the host refused the start request.
int run_tv(const TvOptions& options, const ReceiverOptions& stream, const std::atomic<bool>& stop);

}  // namespace zel::receiver
