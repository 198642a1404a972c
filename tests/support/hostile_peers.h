#pragma once

// Peers that abuse the engine's TCP port, for fault tests and the load
// benchmark: connections that trickle a capability packet one byte at a time
// (and connect again when the engine drops them), and connections that send
// nothing at all. Each set runs on its own thread until it is destroyed.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/net.h"
#include "engine/protocol/packets.h"

namespace zel {

class TricklingPeers {
  public:
    TricklingPeers(net::Ipv4Endpoint engine, int count, int intervalMs)
        : engine_(engine), intervalMs_(intervalMs), peers_(size_t(count)) {
        thread_ = std::thread([this] { run(); });
    }
    ~TricklingPeers() {
        stop_ = true;
        thread_.join();
    }
    TricklingPeers(const TricklingPeers&) = delete;
    TricklingPeers& operator=(const TricklingPeers&) = delete;

    uint64_t connects() const { return connects_.load(); }
    uint64_t bytesSent() const { return bytes_.load(); }
    uint64_t dropped() const { return dropped_.load(); }  // the engine closed them

  private:
    using Clock = std::chrono::steady_clock;
    struct Peer {
        net::Socket socket;
        size_t sent = 0;
        bool connected = false;
        Clock::time_point next;
    };

    // Starts a connection without waiting for it: a full backlog (while the
    // engine serves a session) must not stall the other peers.
    void connect(Peer& p) {
        p.socket = net::tcp_socket();
        p.sent = 0;
        p.connected = false;
        p.next = Clock::now() + std::chrono::milliseconds(intervalMs_);
        net::set_nonblocking(p.socket, true);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(engine_.address);
        a.sin_port = htons(engine_.port);
        if (::connect(p.socket.native(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
            errno != EINPROGRESS) {
            p.socket.close();  // again at p.next
        }
    }

    void run() {
        // A valid packet whose token the engine never accepts; it never
        // gets that far anyway.
        const auto packet = protocol::build_capability_packet({2, 0x07, 5000, 1400, 7, 5001});
        // The first connects are spread over two seconds, the time the
        // engine gives each: a burst would mostly be dropped by the listen
        // backlog instead of reaching the engine. Later ones follow each
        // drop, so the churn stays even.
        const auto start = Clock::now();
        for (size_t i = 0; i < peers_.size(); ++i) {
            peers_[i].next = start + std::chrono::milliseconds(2000 * i / peers_.size());
        }
        while (!stop_) {
            const auto now = Clock::now();
            for (auto& p : peers_) {
                if (!p.socket.valid()) {
                    if (now >= p.next) connect(p);
                    continue;
                }
                // Anything readable on a peer that only sends is the
                // engine's end of the connection.
                pollfd fd{p.socket.native(), short(POLLIN | (p.connected ? 0 : POLLOUT)), 0};
                if (::poll(&fd, 1, 0) > 0) {
                    if (fd.revents & (POLLIN | POLLERR | POLLHUP)) {
                        if (p.connected) ++dropped_;
                        connect(p);
                        continue;
                    }
                    if (!p.connected) {
                        p.connected = true;
                        ++connects_;
                    }
                }
                if (!p.connected || now < p.next) continue;
                const uint8_t byte = packet[p.sent % packet.size()];
                size_t sent = 0;
                if (net::send_some(p.socket, &byte, 1, sent) == net::IoStatus::Ok && sent == 1) {
                    ++p.sent;
                    ++bytes_;
                }
                p.next = now + std::chrono::milliseconds(intervalMs_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const net::Ipv4Endpoint engine_;
    const int intervalMs_;
    std::vector<Peer> peers_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> connects_{0}, bytes_{0}, dropped_{0};
    std::thread thread_;
};

}  // namespace zel
