#include "host/net/control_service.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/access_code.h"
#include "base/text.h"
#include "host/core/json.h"
#include "host/core/platform.h"
#include "host/net/http_client.h"

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

std::string json_text(std::string_view text) {
    return "\"" + jsonEscape(text) + "\"";
}

// Sends everything, giving up at the first send that fails or waits longer
// than the socket's send time-out (a peer that stopped reading).
bool send_bounded(net::Socket& s, const char* data, size_t size) {
    while (size > 0) {
        size_t sent = 0;
        if (net::send_some(s, data, size, sent) != net::IoStatus::Ok || sent == 0) return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// One request line: up to a line feed, the peer's end, a failed or timed-out
// receive, or 4 096 bytes. The whole read is bounded by the 2 s time-out too,
// so a peer that trickles bytes cannot hold the service.
std::string read_request(net::Socket& s) {
    std::string data;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kControlReadTimeoutMs);
    char buffer[1024];
    while (data.size() < kMaxControlRequestBytes && data.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || net::wait_readable(s, int(left)) != 1) break;
        size_t got = 0;
        const size_t room = std::min(sizeof buffer, kMaxControlRequestBytes - data.size());
        if (net::receive_some(s, buffer, room, got) != net::IoStatus::Ok || got == 0) break;
        data.append(buffer, got);
    }
    return data;
}

}  // namespace

const char* start_decision_word(int decision) {
    switch (decision) {
        case kStartAccepted:
            return "accepted";
        case kStartCodeRequired:
            return "code_required";
        case kStartBusy:
            return "busy";
        default:
            return "unavailable";
    }
}

std::string announced_state(bool engineRunning, std::string_view statusState) {
    if (!engineRunning || statusState == "ready") return "available";
    return statusState == "streaming" ? "streaming" : "starting";
}

bool is_receiver_request(std::string_view text, std::string_view command) {
    return jsonString(text, "product") == "ZEL Stream Receiver" &&
           jsonString(text, "command") == command && jsonInt(text, "protocolVersion", 0) == 3;
}

std::string host_discover_reply(const HostAnnouncement& h) {
    std::string r = "{\"product\":\"ZEL Stream Host\",\"name\":" + json_text(h.name) +
                    ",\"hostId\":" + json_text(h.hostId) + ",\"os\":" + json_text(host_os_name()) +
                    ",\"appVersion\":" + json_text(kHostAppVersion) + ",\"protocolVersion\":3" +
                    ",\"enginePort\":" + std::to_string(kEnginePort) +
                    ",\"controlPort\":" + std::to_string(kHostControlPort) +
                    ",\"state\":" + json_text(h.state) + ",\"launchModes\":" +
                    (h.steamInstalled ? "[\"desktop\",\"steam_big_picture\"]" : "[\"desktop\"]");
    r += ",\"gamepadDriver\":{\"name\":\"ViGEmBus\",\"installed\":";
    r += h.gamepad.installed ? "true" : "false";
    r += ",\"version\":" + json_text(h.gamepad.version) +
         ",\"status\":" + json_text(h.gamepad.status) + "}}";
    return r;
}

int network_test_length(std::string_view request) {
    const int n = jsonInt(request, "responseLength", 0);
    return n < 1 || n > kMaxNetworkTestBytes ? 0 : n;
}

bool ControlService::openSockets(uint16_t port) {
    udp_ = net::udp_socket();
    tcp_ = net::tcp_socket();
    if (!udp_.valid() || !tcp_.valid()) return false;
    net::set_reuse_address(udp_, true);
    net::set_reuse_address(tcp_, true);
    net::Ipv4Endpoint bound;
    if (!net::bind(tcp_, {net::kAnyAddress, port}) || !net::local_endpoint(tcp_, bound) ||
        !net::bind(udp_, {net::kAnyAddress, bound.port}) || !net::listen(tcp_, net::kMaxBacklog) ||
        !net::set_nonblocking(udp_, true)) {
        return false;
    }
    port_ = bound.port;
    return true;
}

bool ControlService::start(uint16_t port) {
    if (running_ || thread_.joinable()) return running_;
    if (!openSockets(port)) {
        udp_.close();
        tcp_.close();
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ControlService::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    udp_.close();
    tcp_.close();
}

void ControlService::loop() {
    while (running_) {
        const int ready = net::wait_readable_either(udp_, tcp_, 100);
        if (!running_ || ready < 0) break;
        if (ready & 1) answerDatagram();
        if (ready & 2) {
            net::Socket connection = net::accept(tcp_);
            if (connection.valid()) serveConnection(std::move(connection));
        }
    }
    running_ = false;
}

void ControlService::answerDatagram() {
    char buffer[kMaxControlRequestBytes];
    size_t got = 0;
    net::Ipv4Endpoint from;
    if (net::receive_from(udp_, buffer, sizeof buffer, got, from) != net::IoStatus::Ok) return;
    const std::string_view request(buffer, got);
    if (!is_receiver_request(request, "discover")) return;
    const std::string reply = host_discover_reply(seams_.announcement());
    net::send_to(udp_, reply.data(), reply.size(), from);
}

void ControlService::serveConnection(net::Socket c) {
    net::set_nonblocking(c, false);
    net::set_send_timeout(c, kControlReadTimeoutMs);
    const std::string request = read_request(c);

    if (is_receiver_request(request, "networkTest")) {
        const int length = network_test_length(request);
        const std::string head = "{\"contentLength\":" + std::to_string(length) + "}\n";
        if (send_bounded(c, head.data(), head.size())) {
            const std::string piece(65536, 'S');
            for (int left = length; left > 0;) {
                const int n = std::min(left, int(piece.size()));
                if (!send_bounded(c, piece.data(), size_t(n))) break;
                left -= n;
            }
        }
        net::shutdown_both(c);
        return;
    }

    ReceiverStartRequest start;
    net::Ipv4Endpoint peer;
    if (net::peer_endpoint(c, peer)) start.peerAddress = net::format_ipv4(peer.address);
    start.accessCode = jsonString(request, "accessCode");
    start.receiverId = jsonString(request, "receiverId");
    start.receiverName = jsonString(request, "receiverName");
    start.launchMode = jsonString(request, "launchMode");
    int decision = kStartUnavailable;
    if (is_receiver_request(request, "startCast")) {
        const HttpResult pair = seams_.http.request(
            {start.peerAddress, "", "POST", "/v1/pair/automatic", "{}", kPairConfirmTimeoutMs});
        const std::string confirmed = normalise_access_code(jsonString(pair.body, "accessCode"));
        start.codeConfirmed = pair.ok && confirmed.size() == 4 &&
                              confirmed == normalise_access_code(start.accessCode);
        decision = seams_.decider.decide(start);
    }
    const std::string reply =
        std::string("{\"status\":\"") + start_decision_word(decision) + "\"}\n";
    send_bounded(c, reply.data(), reply.size());
    net::shutdown_both(c);
}

}  // namespace zel
