/*
 * Serves the host's control port, where one port number carries UDP discovery datagrams and TCP
 * control requests from receivers. loop owns the sockets and answers discovers directly. It reads
 * each accepted connection without blocking until the request completes, reading fails or a
 * deadline passes, and finishReading then routes it. Start-cast requests go through queue_ to
 * answerThread_, which may block in the decider. Network tests go through newPayloads_ to
 * payloadThread_, which streams their filler bytes. queueLock_ and payloadLock_ guard these two
 * hand-offs, and clearing running_ ends all three threads.
 */
#include "host/net/control_service.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/text.h"
#include "host/core/json.h"
#include "host/core/platform.h"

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
        // A zero-byte send also counts as failure, so the loop cannot spin without progress.
        if (net::send_some(s, data, size, sent) != net::IoStatus::Ok || sent == 0) return false;
        data += sent;
        size -= sent;
    }
    return true;
}

}  // namespace

// Any value other than the three named decisions, kStartUnavailable included, maps to
// "unavailable".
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

// Example: an engine that is not running, or is running with status "ready", gives "available".
// Running with "streaming" gives "streaming". Running with any other state, even an empty one,
// gives "starting".
std::string announced_state(bool engineRunning, std::string_view statusState) {
    if (!engineRunning || statusState == "ready") return "available";
    return statusState == "streaming" ? "streaming" : "starting";
}

// All three must match: the product name, the command and protocol version 3. A missing version
// reads as 0 and fails.
bool is_receiver_request(std::string_view text, std::string_view command) {
    return jsonString(text, "product") == "ZEL Stream Receiver" &&
           jsonString(text, "command") == command && jsonInt(text, "protocolVersion", 0) == 3;
}

// Builds the reply by concatenation in a fixed member order. Texts go through jsonEscape, while
// the ports and the launchModes array are literal. "steam_big_picture" is listed only when Steam
// is installed.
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

// Example: a responseLength of 0, negative, missing or above kMaxNetworkTestBytes gives 0, so the
// reply promises no payload and none is sent.
int network_test_length(std::string_view request) {
    const int n = jsonInt(request, "responseLength", 0);
    return n < 1 || n > kMaxNetworkTestBytes ? 0 : n;
}

std::optional<std::string> answer_discover_datagram(
    std::string_view datagram, const std::function<HostAnnouncement()>& announcement) {
    // Only the first kMaxControlRequestBytes are parsed, the same size as the receive buffer in
    // answerDatagrams. announcement() is called only for a valid discover.
    datagram = datagram.substr(0, kMaxControlRequestBytes);
    if (!is_receiver_request(datagram, "discover")) return std::nullopt;
    return host_discover_reply(announcement());
}

// Keeps at most room() bytes and drops the rest. The line-end flag looks only at the kept bytes,
// so a newline past the limit does not mark the request as ended.
void ControlRequestBuffer::append(const char* data, size_t size) {
    const size_t n = std::min(size, room());
    if (std::find(data, data + n, '\n') != data + n) lineEnded_ = true;
    text_.append(data, n);
}

// A network test returns its length as payloadBytes, and the caller sends that many filler bytes
// after the head. Every other request gets a status word and no payload. Fields are read for any
// request, but decider.decide runs only for a valid startCast.
ControlReply answer_control_request(std::string_view request, const std::string& peerAddress,
                                    StartRequestDecider& decider) {
    if (is_receiver_request(request, "networkTest")) {
        const int length = network_test_length(request);
        return {"{\"contentLength\":" + std::to_string(length) + "}\n", length};
    }
    ReceiverStartRequest start;
    start.peerAddress = peerAddress;
    start.accessCode = jsonString(request, "accessCode");
    start.receiverId = jsonString(request, "receiverId");
    start.receiverName = jsonString(request, "receiverName");
    start.launchMode = jsonString(request, "launchMode");
    int decision = kStartUnavailable;
    if (is_receiver_request(request, "startCast")) decision = decider.decide(start);
    return {std::string("{\"status\":\"") + start_decision_word(decision) + "\"}\n", 0};
}

bool ControlService::openSockets(uint16_t port) {
    udp_ = net::udp_socket();
    tcp_ = net::tcp_socket();
    if (!udp_.valid() || !tcp_.valid()) return false;
    // Nobody else may bind the port and take receivers' requests: no
    // SO_REUSEADDR beyond what lets the listener come back while old
    // connections linger, and exclusive use where the system has it.
    net::set_exclusive_address(udp_);
    net::set_exclusive_address(tcp_);
    net::allow_rebind_while_lingering(tcp_);
    // Room for a burst of discovers (a whole room of receivers searching at
    // once, or junk around them) while the loop is busy elsewhere; the system
    // may grant less, which only means less room.
    net::set_receive_buffer(udp_, kControlDatagramBufferBytes);
    net::Ipv4Endpoint bound;
    // TCP binds first, so with port 0 the system picks a free port. UDP then binds to that same
    // port, and port_ records the port actually bound.
    if (!net::bind(tcp_, {net::kAnyAddress, port}) || !net::local_endpoint(tcp_, bound) ||
        !net::bind(udp_, {net::kAnyAddress, bound.port}) || !net::listen(tcp_, net::kMaxBacklog) ||
        !net::set_nonblocking(udp_, true) || !net::set_nonblocking(tcp_, true)) {
        return false;
    }
    port_ = bound.port;
    return true;
}

bool ControlService::start(uint16_t port) {
    // Returns the current state without reopening when already running, or when a loop thread that
    // stopped on its own has not yet been joined by stop. On failure both sockets are closed so a
    // later start begins fresh.
    if (running_ || thread_.joinable()) return running_;
    if (!openSockets(port)) {
        udp_.close();
        tcp_.close();
        return false;
    }
    running_ = true;
    answerThread_ = std::thread([this] { answerLoop(); });
    payloadThread_ = std::thread([this] { payloadLoop(); });
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ControlService::stop() {
    // Clears running_ and wakes both waiting threads, and joins all three before clearing the
    // shared containers and closing the sockets. Queued requests and payloads are dropped without
    // answers.
    running_ = false;
    queueChanged_.notify_all();
    payloadAdded_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (answerThread_.joinable()) answerThread_.join();
    if (payloadThread_.joinable()) payloadThread_.join();
    pending_.clear();
    queue_.clear();
    newPayloads_.clear();
    payloadCount_ = 0;
    udp_.close();
    tcp_.close();
}

bool ControlService::roomForConnection(Clock::time_point now) const {
    // Room means fewer than kMaxPendingControlConnections are pending, or the oldest has waited at
    // least kControlReadGraceMs and may be displaced.
    return pending_.size() < kMaxPendingControlConnections ||
           now - pending_.front().accepted >= std::chrono::milliseconds(kControlReadGraceMs);
}

void ControlService::loop() {
    std::vector<const net::Socket*> sockets;
    std::vector<bool> ready;
    while (running_) {
        // The wait ends at the earliest read deadline (or end of a grace
        // while all places are taken), at most 100 ms away.
        const Clock::time_point now = Clock::now();
        // Converts a deadline to a wait in milliseconds: truncated, plus one, and held within
        // 0..100. Example: a deadline 37.6 ms ahead gives 37 + 1 = 38; one already past gives 0,
        // so the wait returns at once.
        const auto until = [&](Clock::time_point t) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - now);
            return int(std::clamp<long long>(left.count() + 1, 0, 100));
        };
        int waitMs = 100;
        for (const Pending& p : pending_) waitMs = std::min(waitMs, until(p.deadline));
        const bool listening = roomForConnection(now);
        // While all places are taken, the listener is left out of the wait, and the wait also ends
        // when the oldest connection's grace runs out so listening can resume.
        if (!listening) {
            waitMs = std::min(waitMs, until(pending_.front().accepted +
                                            std::chrono::milliseconds(kControlReadGraceMs)));
        }
        // Index 0 is always the UDP socket and index 1 is the listener only when listening. first
        // marks where the connection sockets begin in ready.
        sockets.assign({&udp_});
        if (listening) sockets.push_back(&tcp_);
        const size_t first = sockets.size();
        for (const Pending& p : pending_) sockets.push_back(&p.socket);
        const int n = net::wait_any_readable(sockets, waitMs, ready);
        // A wait error ends the loop, and the code after the loop clears running_ and wakes the
        // helper threads so they exit too.
        if (!running_ || n < 0) break;
        if (ready[0]) answerDatagrams();
        // Connections first, then the listener: a connection taken now is
        // read at once.
        const Clock::time_point after = Clock::now();
        std::vector<Pending> kept;
        for (size_t i = 0; i < pending_.size(); ++i) {
            Pending& p = pending_[i];
            // A connection is finished when its read completes or fails, or once its deadline
            // passes with whatever arrived. The others move to kept in their original order.
            // pending_ is rebuilt before acceptConnections, so ready's indices still match the
            // connections that were waited on.
            if ((ready[first + i] && readSome(p)) || after >= p.deadline) {
                finishReading(p);
            } else {
                kept.push_back(std::move(p));
            }
        }
        pending_ = std::move(kept);
        if (listening && ready[1]) acceptConnections();
    }
    running_ = false;
    queueChanged_.notify_all();
    payloadAdded_.notify_all();
}

void ControlService::answerDatagrams() {
    char buffer[kMaxControlRequestBytes];
    // Handles at most kDatagramsPerTurn datagrams per turn and stops at the first receive that is
    // not Ok. Each valid discover is answered to its sender, and other datagrams get no reply.
    for (int i = 0; i < kDatagramsPerTurn; ++i) {
        size_t got = 0;
        net::Ipv4Endpoint from;
        if (net::receive_from(udp_, buffer, sizeof buffer, got, from) != net::IoStatus::Ok) return;
        const auto reply = answer_discover_datagram({buffer, got}, seams_.announcement);
        if (reply) net::send_to(udp_, reply->data(), reply->size(), from);
    }
}

void ControlService::acceptConnections() {
    // Accepts until the listener has nothing more or there is no room. Each new connection is read
    // at once, and a request that has already fully arrived is finished without being stored. When
    // all places are taken, the oldest pending connection, whose grace has passed, is dropped to
    // make room.
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!roomForConnection(now)) return;
        Pending p;
        if (net::try_accept(tcp_, p.socket) != net::IoStatus::Ok) return;
        net::set_nonblocking(p.socket, true);
        p.accepted = now;
        p.deadline = now + std::chrono::milliseconds(kControlReadTimeoutMs);
        if (readSome(p)) {
            finishReading(p);
            continue;
        }
        if (pending_.size() >= kMaxPendingControlConnections) pending_.erase(pending_.begin());
        pending_.push_back(std::move(p));
    }
}

// True means reading is over: the request is complete, the peer closed or a receive failed. False
// only when no more data is waiting yet.
bool ControlService::readSome(Pending& p) {
    char buffer[1024];
    for (;;) {
        size_t got = 0;
        const size_t room = std::min(sizeof buffer, p.request.room());
        const net::IoStatus status = net::receive_some(p.socket, buffer, room, got);
        if (status == net::IoStatus::WouldBlock) return false;
        if (status != net::IoStatus::Ok || got == 0) return true;
        p.request.append(buffer, got);
        if (p.request.complete()) return true;
    }
}

void ControlService::finishReading(Pending& p) {
    const std::string& text = p.request.text();
    // Only these two can take long (a payload, the window); anything else
    // gets its "unavailable" at once.
    if (is_receiver_request(text, "networkTest")) {
        const int length = network_test_length(text);
        // The payload takes over the socket with its reply head; headSent starts at 0, left at the
        // promised length, and the deadline is kNetworkTestPayloadMs ahead.
        Payload payload{std::move(p.socket), "{\"contentLength\":" + std::to_string(length) + "}\n",
                        0, length, Clock::now() + std::chrono::milliseconds(kNetworkTestPayloadMs)};
        std::unique_lock<std::mutex> g(payloadLock_);
        if (payloadCount_ >= kMaxNetworkTestPayloads) return;  // closed without an answer
        ++payloadCount_;
        newPayloads_.push_back(std::move(payload));
        g.unlock();
        payloadAdded_.notify_one();
        return;
    }
    // Any other text, including incomplete or malformed requests, is answered here on the loop
    // thread, and answer_control_request gives it "unavailable".
    if (!is_receiver_request(text, "startCast")) {
        serveConnection(std::move(p.socket), text);
        return;
    }
    std::unique_lock<std::mutex> g(queueLock_);
    // At most kMaxQueuedControlRequests wait, and answerThread_ serves them one at a time in
    // arrival order.
    if (queue_.size() >= kMaxQueuedControlRequests) return;  // closed without an answer
    queue_.push_back({std::move(p.socket), text});
    g.unlock();
    queueChanged_.notify_one();
}

void ControlService::answerLoop() {
    for (;;) {
        std::unique_lock<std::mutex> g(queueLock_);
        // Wakes on a new request or every 100 ms to check running_. Each request is served with
        // queueLock_ released, so the loop thread can keep queueing while the decider runs.
        queueChanged_.wait_for(g, std::chrono::milliseconds(100),
                               [this] { return !running_ || !queue_.empty(); });
        if (!running_) return;
        if (queue_.empty()) continue;
        ReadRequest r = std::move(queue_.front());
        queue_.pop_front();
        g.unlock();
        serveConnection(std::move(r.socket), r.text);
    }
}

// True keeps the payload because its socket is full for now. False, after which payloadLoop drops
// it, means the deadline passed, the head and all filler were sent, or a send failed. The head
// always goes out fully before any filler. Example: left 100000 sends a piece of 65536, then
// 34464.
bool ControlService::sendSome(Payload& p, Clock::time_point now) {
    if (now >= p.deadline) return false;
    // The filler piece is built once and shared by every payload.
    static const std::string piece(65536, 'S');
    for (;;) {
        const bool inHead = p.headSent < p.head.size();
        if (!inHead && p.left == 0) return false;
        const char* data = inHead ? p.head.data() + p.headSent : piece.data();
        const size_t size =
            inHead ? p.head.size() - p.headSent : std::min(size_t(p.left), piece.size());
        size_t sent = 0;
        const net::IoStatus status = net::send_some(p.socket, data, size, sent);
        if (status == net::IoStatus::WouldBlock) return true;
        if (status != net::IoStatus::Ok || sent == 0) return false;
        if (inHead) {
            p.headSent += sent;
        } else {
            p.left -= int(sent);
        }
    }
}

void ControlService::payloadLoop() {
    // New payloads are moved in under the lock and then sent without holding it. Finished payloads
    // are shut down, and payloadCount_ drops by their number, which frees places that
    // finishReading checks.
    std::vector<Payload> sending;
    while (running_) {
        {
            std::unique_lock<std::mutex> g(payloadLock_);
            // Nothing to send: wait for a test. Sockets that are full: look
            // again shortly (their peers read at their own pace).
            payloadAdded_.wait_for(g, std::chrono::milliseconds(sending.empty() ? 100 : 5),
                                   [&] { return !running_ || !newPayloads_.empty(); });
            if (!running_) return;
            for (Payload& p : newPayloads_) {
                net::set_nonblocking(p.socket, true);
                sending.push_back(std::move(p));
            }
            newPayloads_.clear();
        }
        const Clock::time_point now = Clock::now();
        size_t done = 0;
        for (auto p = sending.begin(); p != sending.end();) {
            if (sendSome(*p, now)) {
                ++p;
                continue;
            }
            net::shutdown_both(p->socket);
            p = sending.erase(p);
            ++done;
        }
        if (done > 0) {
            std::lock_guard<std::mutex> g(payloadLock_);
            payloadCount_ -= done;
        }
    }
}

void ControlService::serveConnection(net::Socket c, const std::string& request) {
    // Answers on a blocking socket whose send time-out bounds each send to kControlReadTimeoutMs.
    // An unknown peer gives an empty address.
    net::set_nonblocking(c, false);
    net::set_send_timeout(c, kControlReadTimeoutMs);
    net::Ipv4Endpoint peer;
    const std::string peerAddress =
        net::peer_endpoint(c, peer) ? net::format_ipv4(peer.address) : std::string();
    const ControlReply reply = answer_control_request(request, peerAddress, seams_.decider);
    // Filler is sent only after the whole head went out, and the socket is shut down in every
    // case.
    if (send_bounded(c, reply.head.data(), reply.head.size()) && reply.payloadBytes > 0) {
        const std::string piece(65536, 'S');
        for (int left = reply.payloadBytes; left > 0;) {
            const int n = std::min(left, int(piece.size()));
            if (!send_bounded(c, piece.data(), size_t(n))) break;
            left -= n;
        }
    }
    net::shutdown_both(c);
}

}  // namespace zel
