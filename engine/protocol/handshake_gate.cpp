#include "engine/protocol/handshake_gate.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace zel {

namespace {

// Connections taken from the backlog per wake-up, so a connection storm
// cannot keep the gate from reading the ones it already has.
constexpr int kAcceptsPerRound = 64;

}  // namespace

HandshakeGate::HandshakeGate(net::Socket& listener, int limitMs, size_t maxWaiting, int quietMs)
    : listener_(listener),
      limitNs_(uint64_t(limitMs) * 1'000'000),
      maxWaiting_(maxWaiting),
      quietNs_(uint64_t(quietMs) * 1'000'000) {}

void HandshakeGate::resumeClocks(uint64_t nowNs) {
    if (!returnedNs_) return;
    const uint64_t away = nowNs - *returnedNs_;
    for (auto& w : waiting_) {
        if (w.done) continue;
        w.deadlineNs += away;
        if (w.nextByteByNs) w.nextByteByNs += away;
    }
    returnedNs_.reset();
}

void HandshakeGate::closeLater(net::Socket socket, int lingerMs) {
    const uint64_t closeAt = steady_now_ns() + uint64_t(std::max(lingerMs, 0)) * 1'000'000;
    lingering_.push_back({std::move(socket), closeAt});
}

void HandshakeGate::closeLingering(uint64_t nowNs) {
    std::erase_if(lingering_, [&](const Lingering& l) { return l.closeAtNs <= nowNs; });
}

std::optional<HandshakeGate::Arrival> HandshakeGate::takeDone(uint64_t nowNs) {
    for (auto& w : waiting_) {
        if (!w.done && nowNs >= w.dueNs()) {
            w.done = true;
            w.capability.end = CapabilityBytes::End::TimedOut;
        }
    }
    // A whole packet first: a real receiver is not kept waiting while the
    // engine reports the failures of the connections before it.
    auto pick = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) {
        return w.done && w.capability.end == CapabilityBytes::End::Complete;
    });
    if (pick == waiting_.end()) {
        pick =
            std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.done; });
    }
    if (pick == waiting_.end()) return std::nullopt;
    Arrival arrival{std::move(pick->socket), std::move(pick->capability)};
    waiting_.erase(pick);
    return arrival;
}

bool HandshakeGate::acceptWaiting(uint64_t nowNs) {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        net::Socket connection;
        const net::IoStatus status = net::try_accept(listener_, connection);
        if (status == net::IoStatus::WouldBlock) return true;
        if (status != net::IoStatus::Ok) return false;
        if (waiting_.size() >= maxWaiting_) {
            const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                             [](const Waiting& w) { return !w.done; });
            if (oldest == waiting_.end()) return true;  // the new one waits in the backlog
            waiting_.erase(oldest);
            ++evicted_;
        }
        waiting_.push_back({std::move(connection), {}, nowNs + limitNs_, false});
    }
    return true;
}

void HandshakeGate::read(Waiting& w) {
    auto& bytes = w.capability.bytes;
    const size_t wanted = protocol::capability_bytes_wanted(bytes);
    uint8_t data[protocol::kCapabilityUdpAudioSize];
    size_t got = 0;
    const net::IoStatus status = net::receive_some(w.socket, data, wanted - bytes.size(), got);
    if (status == net::IoStatus::WouldBlock) return;
    if (status != net::IoStatus::Ok) {
        w.done = true;
        w.capability.end = CapabilityBytes::End::Closed;
        return;
    }
    bytes.insert(bytes.end(), data, data + got);
    w.nextByteByNs = steady_now_ns() + quietNs_;
    // Complete, or the first bytes already decided it.
    w.done = bytes.size() >= protocol::capability_bytes_wanted(bytes);
}

int HandshakeGate::waitMs(uint64_t nowNs) const {
    std::optional<uint64_t> soonest;
    for (const auto& w : waiting_) {
        if (!w.done) soonest = std::min(soonest.value_or(w.dueNs()), w.dueNs());
    }
    for (const auto& l : lingering_) soonest = std::min(soonest.value_or(l.closeAtNs), l.closeAtNs);
    if (!soonest) return -1;
    if (*soonest <= nowNs) return 0;
    return int((*soonest - nowNs + 999'999) / 1'000'000);
}

std::optional<HandshakeGate::Arrival> HandshakeGate::next() {
    std::vector<const net::Socket*> sockets;
    std::vector<bool> ready;
    resumeClocks(steady_now_ns());
    for (;;) {
        closeLingering(steady_now_ns());
        if (auto arrival = takeDone(steady_now_ns())) {
            returnedNs_ = steady_now_ns();
            return arrival;
        }

        // Nothing is done here (takeDone returned it), so every waiting
        // connection is watched, in order, behind the listener.
        sockets.assign(1, &listener_);
        for (const auto& w : waiting_) sockets.push_back(&w.socket);
        if (net::wait_any_readable(sockets, waitMs(steady_now_ns()), ready) < 0) {
            // Nothing sensible to do but try again a moment later.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The waiting connections first: accepting may evict some of them.
        for (size_t i = 1; i < ready.size(); ++i) {
            if (ready[i]) read(waiting_[i - 1]);
        }
        if (ready[0] && !acceptWaiting(steady_now_ns())) return std::nullopt;
    }
}

}  // namespace zel
