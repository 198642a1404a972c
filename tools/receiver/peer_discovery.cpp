/*
 * Builds the JSON texts of receiver discovery, answers UDP probes with a fixed answer from a
 * background thread, finds hosts by resending a discover request over a time window, and sends a
 * cast request over TCP, reading back one reply line. DiscoveryResponder::start stores the answer
 * and binds before its thread starts, and stop must run before the responder goes away, since the
 * thread uses its members. find_hosts and request_cast are self-contained: each opens, uses and
 * drops its own socket.
 */
#include "tools/receiver/peer_discovery.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"

namespace zel::receiver {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + json_escape(text) + "\"";
}

std::string endpoint_text(net::Ipv4Endpoint e) {
    return net::format_ipv4(e.address) + ":" + std::to_string(e.port);
}

}  // namespace

// protocolVersion is inserted unquoted, so the option text must already be a valid JSON value.
std::string discovery_answer(const ApiOptions& o) {
    return "{\"protocolVersion\":" + o.protocolVersion + ",\"device\":" + quoted(o.name) +
           ",\"deviceId\":" + quoted(o.deviceId) + "}";
}

// The answer is stored before the thread starts, so the loop never sees it change; address reuse
// lets the bind share the port with other sockets.
bool DiscoveryResponder::start(net::Ipv4Endpoint local, std::string answer, std::string& error) {
    answer_ = std::move(answer);
    socket_ = net::udp_socket();
    if (!socket_.valid() || !net::set_reuse_address(socket_, true) || !net::bind(socket_, local)) {
        error =
            "cannot bind UDP " + endpoint_text(local) + ": " + net::error_text(net::last_error());
        return false;
    }
    // Cleared here so a responder that was stopped can be started again.
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
    return true;
}

// The loop notices the flag within one 100 ms wait; joining before the close keeps the thread from
// using a closed socket.
void DiscoveryResponder::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    socket_.close();
}

void DiscoveryResponder::loop() {
    char buffer[2048];
    while (!stop_) {
        if (net::wait_readable(socket_, 100) != 1) continue;
        size_t got = 0;
        net::Ipv4Endpoint from;
        bool truncated = false;
        if (net::receive_from(socket_, buffer, sizeof buffer, got, from, &truncated) !=
            net::IoStatus::Ok) {
            continue;
        }
        // Only a whole datagram equal to the probe is answered; truncated or other datagrams are
        // dropped without a reply.
        if (truncated || std::string_view(buffer, got) != kReceiverProbe) continue;
        net::send_to(socket_, answer_.data(), answer_.size(), from);
        ++answered_;
    }
}

std::string host_discover_request() {
    return "{\"product\":\"ZEL Stream Receiver\",\"command\":\"discover\",\"protocolVersion\":3}";
}

// The trailing newline ends the request as one line, the same framing that request_cast expects of
// the reply.
std::string start_cast_request(const ApiOptions& o, std::string_view launchMode) {
    return "{\"product\":\"ZEL Stream Receiver\",\"command\":\"startCast\",\"protocolVersion\":3,"
           "\"accessCode\":" +
           quoted(o.accessCode) + ",\"receiverId\":" + quoted(o.deviceId) +
           ",\"receiverName\":" + quoted(o.name) + ",\"launchMode\":" + quoted(launchMode) + "}\n";
}

std::vector<HostReply> find_hosts(net::Ipv4Endpoint target, net::Ipv4Endpoint local, int waitMs,
                                  std::string& error) {
    std::vector<HostReply> replies;
    net::Socket s = net::udp_socket();
    if (!s.valid() || !net::set_broadcast(s, true) || !net::bind(s, local)) {
        error = "cannot open a UDP socket on " + endpoint_text(local);
        return replies;
    }
    // Like a TV app, ask again every half second until the window ends: one
    // lost datagram on a busy network must not hide a host. Each host is
    // listed once, with its first reply.
    const std::string request = host_discover_request();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(waitMs);
    auto nextSend = start;
    char buffer[4096];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (now >= nextSend) {
            // A failed send ends the search at once, keeping the replies gathered so far alongside
            // the error.
            if (net::send_to(s, request.data(), request.size(), target) != net::IoStatus::Ok) {
                error = "cannot send to " + endpoint_text(target) + ": " +
                        net::error_text(net::last_error());
                return replies;
            }
            nextSend = now + std::chrono::milliseconds(kDiscoverResendMs);
        }
        // Waits only until the next resend or the deadline, whichever comes first; the 1 ms floor
        // keeps a remainder truncated to 0 ms, say 0.4 ms, from becoming a zero wait that spins.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(deadline, nextSend) - now);
        if (net::wait_readable(s, int(std::max<int64_t>(left.count(), 1))) != 1) continue;
        size_t got = 0;
        HostReply reply;
        if (net::receive_from(s, buffer, sizeof buffer, got, reply.from) != net::IoStatus::Ok) {
            continue;
        }
        // Hosts are told apart by address and port together, so repeated answers to the resends
        // are dropped.
        const bool known = std::any_of(replies.begin(), replies.end(),
                                       [&](const HostReply& r) { return r.from == reply.from; });
        if (known) continue;
        reply.text.assign(buffer, got);
        replies.push_back(std::move(reply));
    }
    return replies;
}

bool request_cast(net::Ipv4Endpoint host, net::Ipv4Endpoint local, const std::string& request,
                  int timeoutMs, std::string& reply, std::string& error) {
    net::Socket s = net::tcp_socket();
    if (!s.valid() || !net::bind(s, local)) {
        error = "cannot open a TCP socket on " + endpoint_text(local);
        return false;
    }
    if (!net::connect(s, host, timeoutMs)) {
        error = "cannot connect to the host at " + endpoint_text(host);
        return false;
    }
    if (!net::send_all(s, request.data(), request.size())) {
        error = "cannot send the start request";
        return false;
    }
    net::set_receive_timeout(s, timeoutMs);
    reply.clear();
    char buffer[512];
    // Reads until a newline arrives, 4096 bytes pile up, or a receive fails or times out; the last
    // read can carry the total past 4096.
    while (reply.find('\n') == std::string::npos && reply.size() < 4096) {
        size_t got = 0;
        if (net::receive_some(s, buffer, sizeof buffer, got) != net::IoStatus::Ok) break;
        reply.append(buffer, got);
    }
    const size_t end = reply.find('\n');
    if (end == std::string::npos) {
        error = "the host sent no reply line";
        return false;
    }
    // Keeps only the first line, without its newline; anything after it is discarded.
    reply.erase(end);
    return true;
}

}  // namespace zel::receiver
