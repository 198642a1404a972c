/*
 * Runs the proxy's one worker thread: it accepts receivers' TCP connections, opens a matching
 * connection to the engine for each, relays the TCP bytes, and rewrites the capability packet so
 * that each flow's UDP traffic passes through loopback sockets owned by the proxy. Every datagram
 * read from those sockets goes through the media or the reports Impairment, and each copy it
 * schedules waits in the heap pending_ until its departure time. lock_ guards only the two
 * Impairment objects and the connection count, which setMedia, setReports and counts() touch from
 * other threads. flows_, pending_ and order_ are used only by the worker, and by stop() once the
 * worker has been joined. Each pass of run() releases due datagrams, waits a bounded time for
 * readable sockets, services every flow, drops ended flows, then accepts new ones.
 */
#include "tools/impairment_proxy/impairment_proxy.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "engine/protocol/packets.h"

namespace zel::impair {

namespace {

// run() never waits longer than this for sockets, so a stop request takes at most about 20 ms to
// be seen.
constexpr int kMaxWaitMs = 20;  // how soon stop() is noticed
// forward() reads at most this many datagrams per call, so one busy socket cannot keep the loop
// from servicing other sockets and releasing due datagrams.
constexpr int kDatagramsPerWake = 256;

// Which socket and destination a queued datagram leaves through in releaseDue().
enum class Route { ToReceiverVideo, ToReceiverAudio, ToEngine };

// A UDP socket on a free loopback port; invalid when it cannot be made.
net::Socket loopback_udp(uint16_t& port) {
    // Binds port 0, so the system picks the port; `port` is written only on success. The 8 MiB
    // buffers are requested, but the results of those requests are not checked.
    net::Socket s = net::udp_socket();
    net::Ipv4Endpoint local;
    if (!s.valid() || !net::bind(s, {net::kLoopbackAddress, 0}) || !net::set_nonblocking(s, true) ||
        !net::local_endpoint(s, local)) {
        return {};
    }
    net::set_receive_buffer(s, 8 << 20);
    net::set_send_buffer(s, 8 << 20);
    port = local.port;
    return s;
}

}  // namespace

// One receiver's session: its TCP pair, the capability packet being gathered, and the four UDP
// sockets that carry its media and reports.
struct ImpairmentProxy::Flow {
    net::Socket down;  // the receiver's TCP connection to us
    net::Socket up;    // ours to the engine
    std::vector<uint8_t> capability;
    bool capabilityDone = false;
    // Toward the engine (announced in the capability packet) and toward the
    // receiver (the media comes from these).
    net::Socket engineVideo, engineAudio, receiverVideo, receiverAudio;
    net::Ipv4Endpoint receiverVideoAt, receiverAudioAt;
    // Set from engineVideo datagrams that look like video or a clock reply; reports are dropped
    // until it is known.
    std::optional<net::Ipv4Endpoint> engineVideoFrom;  // the engine's video socket
    bool ended = false;
};

// A scheduled copy of a datagram. The shared_ptr keeps its Flow alive after the flow leaves
// flows_, and releaseDue skips the copy once the flow is marked ended.
struct ImpairmentProxy::Pending {
    uint64_t atNs;
    // Insertion counter that breaks ties between equal departure times, so copies due at the same
    // nanosecond leave in the order they were queued.
    uint64_t order;
    std::shared_ptr<Flow> flow;
    Route route;
    std::vector<uint8_t> bytes;
};

namespace {

// Used as the heap comparator, this makes pending_ a min-heap, with the earliest atNs (then the
// lowest order) at front().
bool later(const auto& a, const auto& b) {
    return a.atNs != b.atNs ? a.atNs > b.atNs : a.order > b.order;
}

}  // namespace

ImpairmentProxy::ImpairmentProxy(net::Ipv4Endpoint engine, uint64_t seed)
    : engine_(engine), media_({}, seed), reports_({}, seed * 7919 + 1) {}

ImpairmentProxy::~ImpairmentProxy() {
    stop();
}

bool ImpairmentProxy::start(uint16_t port) {
    listener_ = net::tcp_socket();
    net::Ipv4Endpoint local;
    if (!listener_.valid() || !net::bind(listener_, {net::kLoopbackAddress, port}) ||
        !net::listen(listener_, 16) || !net::set_nonblocking(listener_, true) ||
        !net::local_endpoint(listener_, local)) {
        return false;
    }
    port_ = local.port;
    // Cleared before the thread starts, so run() does not see a stop from an earlier stop().
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ImpairmentProxy::stop() {
    // The flows and the queue are cleared only after the join, so the worker never sees them
    // change. A second call finds nothing left to join or clear.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    flows_.clear();
    pending_.clear();
    listener_.close();
}

void ImpairmentProxy::setMedia(const ImpairmentSettings& settings) {
    std::lock_guard held(lock_);
    media_.setSettings(settings);
}

void ImpairmentProxy::setReports(const ImpairmentSettings& settings) {
    std::lock_guard held(lock_);
    reports_.setSettings(settings);
}

ImpairmentProxy::Counts ImpairmentProxy::counts() {
    std::lock_guard held(lock_);
    // The counts are copied under the lock, because the worker updates them inside schedule().
    return {media_.counts(), reports_.counts(), connections_};
}

void ImpairmentProxy::acceptFlows() {
    for (;;) {
        net::Socket down;
        // The listener is non-blocking, so the loop ends as soon as no connection is waiting.
        if (net::try_accept(listener_, down) != net::IoStatus::Ok) return;
        auto flow = std::make_shared<Flow>();
        flow->down = std::move(down);
        flow->up = net::tcp_socket();
        // The connect blocks the worker for up to 2000 ms, and nothing else is serviced while it
        // waits.
        if (!net::connect(flow->up, engine_, 2000)) continue;  // the receiver sees a close
        net::set_tcp_nodelay(flow->up, true);
        net::set_tcp_nodelay(flow->down, true);
        flows_.push_back(std::move(flow));
        // Counted under the lock because counts() reads it from other threads.
        std::lock_guard held(lock_);
        ++connections_;
    }
}

void ImpairmentProxy::forward(const std::shared_ptr<Flow>& shared, bool media, net::Socket& from) {
    Flow& flow = *shared;
    // Large enough for any UDP datagram.
    uint8_t buffer[65536];
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        size_t got = 0;
        net::Ipv4Endpoint source;
        if (net::receive_from(from, buffer, sizeof buffer, got, source) != net::IoStatus::Ok) {
            return;
        }
        Route route;
        if (media) {
            const bool video = got >= 6 && std::memcmp(buffer, "SMD2", 4) == 0 && buffer[5] == 1;
            const bool reply = got >= 4 && std::memcmp(buffer, "SFB2", 4) == 0;
            // Only the engine's video socket teaches the proxy where the engine listens, and only
            // from datagrams it classifies as video or as a clock reply.
            if (&from == &flow.engineVideo && (video || reply)) flow.engineVideoFrom = source;
            // Anything from the engine's audio socket goes to the receiver's audio port;
            // everything else from engineVideo goes to its video port.
            route = &from == &flow.engineAudio ? Route::ToReceiverAudio : Route::ToReceiverVideo;
        } else {
            // This still uses up one of the kDatagramsPerWake reads.
            if (!flow.engineVideoFrom) continue;  // nowhere to send it yet
            route = Route::ToEngine;
        }
        std::vector<uint64_t> times;
        {
            std::lock_guard held(lock_);
            // Held only while scheduling, since the settings may be replaced at any time from
            // another thread. An empty result means the datagram is lost and nothing is queued.
            times = (media ? media_ : reports_).schedule(steady_now_ns(), got);
        }
        for (const uint64_t at : times) {
            // Each copy gets its own bytes and its own order number.
            pending_.push_back({at, order_++, shared, route, {buffer, buffer + got}});
            std::push_heap(pending_.begin(), pending_.end(),
                           [](const Pending& a, const Pending& b) { return later(a, b); });
        }
    }
}

void ImpairmentProxy::releaseDue(uint64_t nowNs) {
    while (!pending_.empty() && pending_.front().atNs <= nowNs) {
        std::pop_heap(pending_.begin(), pending_.end(),
                      [](const Pending& a, const Pending& b) { return later(a, b); });
        Pending p = std::move(pending_.back());
        pending_.pop_back();
        Flow& f = *p.flow;
        // The flow's sockets may already be closed.
        if (f.ended) continue;
        switch (p.route) {
            case Route::ToReceiverVideo:
                net::send_to(f.receiverVideo, p.bytes.data(), p.bytes.size(), f.receiverVideoAt);
                break;
            case Route::ToReceiverAudio:
                net::send_to(f.receiverAudio, p.bytes.data(), p.bytes.size(), f.receiverAudioAt);
                break;
            case Route::ToEngine:
                // A ToEngine copy is queued only after engineVideoFrom is set, so dereferencing it
                // here is sound.
                net::send_to(f.engineVideo, p.bytes.data(), p.bytes.size(), *f.engineVideoFrom);
                break;
        }
    }
}

bool ImpairmentProxy::serviceFlow(const std::shared_ptr<Flow>& shared,
                                  const std::vector<bool>& ready, size_t base) {
    Flow& f = *shared;
    uint8_t buffer[65536];
    // The receiver's bytes: the capability packet first, rewritten.
    if (ready[base]) {
        if (!f.capabilityDone) {
            const size_t wanted = protocol::capability_bytes_wanted(f.capability);
            size_t got = 0;
            // Reads at most what capability_bytes_wanted still asks for on the bytes gathered so
            // far, so any bytes that follow the packet stay in the socket for the plain relay
            // below. Any status other than Ok ends the flow.
            if (net::receive_some(f.down, buffer, wanted - f.capability.size(), got) !=
                net::IoStatus::Ok) {
                return false;
            }
            f.capability.insert(f.capability.end(), buffer, buffer + got);
            // The wanted size is computed again on the grown buffer before the packet is treated
            // as complete.
            if (f.capability.size() >= protocol::capability_bytes_wanted(f.capability)) {
                f.capabilityDone = true;
                auto caps = protocol::parse_capability_packet(f.capability);
                net::Ipv4Endpoint peer;
                // A packet that fails to parse, lacks version 2 or the UDP flag, or has no known
                // peer is passed on unchanged, and no UDP sockets are made for that flow.
                if (caps && protocol::capability_version2(caps->version) &&
                    (caps->flags & protocol::kFlagUdp) && net::peer_endpoint(f.down, peer)) {
                    uint16_t port = 0;
                    // Media goes to the receiver's TCP peer address on the ports it announced.
                    f.receiverVideoAt = {peer.address, caps->videoPort};
                    f.receiverAudioAt = {peer.address, caps->audioPort};
                    // loopback_udp writes the new socket's port into caps, so the rebuilt packet
                    // announces the proxy's port to the engine. The receiver-facing sockets only
                    // need some port, so theirs goes into the throwaway `port`.
                    f.engineVideo = loopback_udp(caps->videoPort);
                    f.receiverVideo = loopback_udp(port);
                    // Without a separate audio port, both audio sockets stay invalid and are never
                    // reported ready.
                    if (caps->flags & protocol::kFlagSeparateAudioPort) {
                        f.engineAudio = loopback_udp(caps->audioPort);
                        f.receiverAudio = loopback_udp(port);
                    }
                    f.capability = protocol::build_capability_packet(*caps);
                }
                if (!net::send_all(f.up, f.capability.data(), f.capability.size())) return false;
            }
        } else {
            size_t got = 0;
            if (net::receive_some(f.down, buffer, sizeof buffer, got) != net::IoStatus::Ok ||
                !net::send_all(f.up, buffer, got)) {
                return false;
            }
        }
    }
    if (ready[base + 1]) {
        size_t got = 0;
        if (net::receive_some(f.up, buffer, sizeof buffer, got) != net::IoStatus::Ok ||
            !net::send_all(f.down, buffer, got)) {
            return false;
        }
    }
    if (ready[base + 2]) forward(shared, true, f.engineVideo);
    if (ready[base + 3]) forward(shared, true, f.engineAudio);
    if (ready[base + 4]) forward(shared, false, f.receiverVideo);
    // Anything the receiver sends to the audio-facing socket is drained and thrown away.
    if (ready[base + 5]) {
        size_t got = 0;
        net::Ipv4Endpoint from;
        while (net::receive_from(f.receiverAudio, buffer, sizeof buffer, got, from) ==
               net::IoStatus::Ok) {
        }
    }
    return true;
}

void ImpairmentProxy::run() {
    std::vector<const net::Socket*> sockets;
    std::vector<bool> ready;
    while (!stop_) {
        const uint64_t now = steady_now_ns();
        releaseDue(now);
        int waitMs = kMaxWaitMs;
        if (!pending_.empty()) {
            const uint64_t next = pending_.front().atNs;
            // The time to the earliest departure, truncated to whole milliseconds and capped at
            // 20. For example, 7.9 ms ahead waits 7 ms; under 1 ms ahead waits 0, so the loop
            // polls until the copy is due.
            waitMs =
                next <= now ? 0 : int(std::min<uint64_t>(kMaxWaitMs, (next - now) / 1'000'000));
        }
        // The listener, then six sockets a flow (an invalid one is never
        // ready).
        sockets.assign(1, &listener_);
        for (const auto& f : flows_) {
            for (const net::Socket* s : {&f->down, &f->up, &f->engineVideo, &f->engineAudio,
                                         &f->receiverVideo, &f->receiverAudio}) {
                sockets.push_back(s);
            }
        }
        // On a wait error the pass is retried from the top.
        if (net::wait_any_readable(sockets, waitMs, ready) < 0) continue;
        for (size_t i = 0; i < flows_.size(); ++i) {
            // Slot 0 is the listener, so flow i's six slots start at 1 + 6i.
            if (!serviceFlow(flows_[i], ready, 1 + i * 6)) flows_[i]->ended = true;
        }
        // Ended flows are erased only after the loop, so the indices into ready stay valid while
        // flows are serviced.
        std::erase_if(flows_, [](const std::shared_ptr<Flow>& f) { return f->ended; });
        // Accepting last means new flows join the socket list on the next pass; the current ready
        // vector covers only the flows that already existed.
        if (ready[0]) acceptFlows();
    }
}

}  // namespace zel::impair
