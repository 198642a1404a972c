#pragma once

// Peers that abuse the engine and the host's control service, for fault
// tests and the load benchmark: connections that trickle a capability packet
// one byte at a time (and connect again when the engine drops them), a flood
// of junk datagrams at UDP sockets, silent and oversized-line connections and
// timed real requests for the control service. Each runs on its own thread until it is destroyed.
// Linux: the engine's sockets and CPU time are read from /proc.

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "engine/protocol/packets.h"

namespace zel {

class TricklingPeers {
  public:
    // bytesPerSend: 1 trickles; the packet's size sends it whole each time,
    // and the engine refuses it (its token is never the engine's).
    TricklingPeers(net::Ipv4Endpoint engine, int count, int intervalMs, size_t bytesPerSend = 1)
        : engine_(engine),
          intervalMs_(intervalMs),
          bytesPerSend_(bytesPerSend),
          peers_(size_t(count)) {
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
                const size_t offset = p.sent % packet.size();
                const size_t length = std::min(bytesPerSend_, packet.size() - offset);
                size_t sent = 0;
                if (net::send_some(p.socket, packet.data() + offset, length, sent) ==
                        net::IoStatus::Ok &&
                    sent > 0) {
                    p.sent += sent;
                    bytes_ += sent;
                }
                p.next = now + std::chrono::milliseconds(intervalMs_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const net::Ipv4Endpoint engine_;
    const int intervalMs_;
    const size_t bytesPerSend_;
    std::vector<Peer> peers_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> connects_{0}, bytes_{0}, dropped_{0};
    std::thread thread_;
};

// The local UDP ports of a process, from its descriptors and the kernel's
// socket table of this network namespace.
inline std::vector<uint16_t> udp_ports_of(int pid) {
    std::set<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(fdDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            char target[256] = {};
            const std::string link = fdDir + "/" + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? size_t(n) : 0);
            if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
        }
        ::closedir(d);
    }
    std::vector<uint16_t> ports;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (inodes.count(inode)) {
            ports.push_back(uint16_t(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// CPU seconds (user + system) a process has used so far.
inline double cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Junk at the ports until stopped, at most `rate` datagrams a second: a third
// random bytes, a third oversized receiver headers, a third well-formed input
// events with tokens that are not the session's. From 8 ports of its own.
class Flood {
  public:
    Flood(std::vector<uint16_t> ports, double rate) : ports_(std::move(ports)), rate_(rate) {
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    uint64_t sent() const { return sent_; }

  private:
    void run() {
        std::mt19937_64 random(3);
        std::vector<net::Socket> senders;
        for (int i = 0; i < 8; ++i) {
            senders.push_back(net::udp_socket());
            net::set_nonblocking(senders.back(), true);
            net::set_send_buffer(senders.back(), 4 << 20);
        }
        constexpr int kBatch = 64;
        std::vector<std::vector<uint8_t>> datagrams(kBatch);
        std::vector<sockaddr_in> to(kBatch);
        std::vector<iovec> iov(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        const auto start = std::chrono::steady_clock::now();
        uint64_t round = 0;
        while (!stop_) {
            const double due =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
                rate_;
            if (double(sent_) >= due) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            for (int i = 0; i < kBatch; ++i) {
                auto& d = datagrams[size_t(i)];
                switch ((round + uint64_t(i)) % 3) {
                    case 0:
                        d.resize(100);
                        for (auto& b : d) b = uint8_t(random());
                        break;
                    case 1:
                        d = protocol::build_feedback_header(protocol::kKeyFrameRequest, 0,
                                                            random() | 1, 100);
                        break;
                    default:
                        d = protocol::build_input_event(
                            random() | 1, {{kInputKey, 1, 0, 65, 0, 0}, uint32_t(random()), 0});
                        break;
                }
                to[size_t(i)] = {};
                to[size_t(i)].sin_family = AF_INET;
                to[size_t(i)].sin_addr.s_addr = htonl(net::kLoopbackAddress);
                to[size_t(i)].sin_port = htons(ports_[size_t(i) % ports_.size()]);
                iov[size_t(i)] = {d.data(), d.size()};
                messages[size_t(i)] = {};
                messages[size_t(i)].msg_hdr.msg_name = &to[size_t(i)];
                messages[size_t(i)].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                messages[size_t(i)].msg_hdr.msg_iov = &iov[size_t(i)];
                messages[size_t(i)].msg_hdr.msg_iovlen = 1;
            }
            const int n =
                ::sendmmsg(senders[round % senders.size()].native(), messages.data(), kBatch, 0);
            if (n > 0) sent_ += uint64_t(n);
            ++round;
        }
    }
    const std::vector<uint16_t> ports_;
    const double rate_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Junk for the host's control service over TCP, on its own thread until
// destroyed: `silent` connections that send nothing (opened again when the
// service drops them) and `oversized` ones at a time that each send a 16 KiB
// line-less junk line, read what comes back and connect again.
class ControlJunkPeers {
  public:
    ControlJunkPeers(net::Ipv4Endpoint service, int silent, int oversized)
        : service_(service), silent_(size_t(silent)), oversized_(size_t(oversized)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ControlJunkPeers() {
        stop_ = true;
        thread_.join();
    }
    ControlJunkPeers(const ControlJunkPeers&) = delete;
    ControlJunkPeers& operator=(const ControlJunkPeers&) = delete;

    uint64_t silentConnects() const { return silentConnects_.load(); }
    uint64_t oversizedSent() const { return oversizedSent_.load(); }
    uint64_t answered() const { return answered_.load(); }  // replies to oversized lines

  private:
    struct Peer {
        net::Socket socket;
        size_t sent = 0;
    };
    net::Socket open() {
        net::Socket s = net::tcp_socket();
        net::set_nonblocking(s, true);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(service_.address);
        a.sin_port = htons(service_.port);
        if (::connect(s.native(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
            errno != EINPROGRESS) {
            s.close();
        }
        return s;
    }
    void run() {
        const std::string junk(16384, 'x');
        while (!stop_) {
            for (auto& p : silent_) {
                if (!p.socket.valid()) {
                    p.socket = open();
                    ++silentConnects_;
                    continue;
                }
                pollfd fd{p.socket.native(), POLLIN, 0};
                if (::poll(&fd, 1, 0) > 0) p.socket.close();  // dropped or answered
            }
            for (auto& p : oversized_) {
                if (!p.socket.valid()) {
                    p.socket = open();
                    p.sent = 0;
                    continue;
                }
                if (p.sent < junk.size()) {
                    size_t n = 0;
                    if (net::send_some(p.socket, junk.data() + p.sent, junk.size() - p.sent, n) ==
                        net::IoStatus::Ok) {
                        p.sent += n;
                        if (p.sent == junk.size()) ++oversizedSent_;
                    }
                }
                pollfd fd{p.socket.native(), POLLIN, 0};
                if (::poll(&fd, 1, 0) > 0) {
                    char buffer[256];
                    size_t got = 0;
                    if (net::receive_some(p.socket, buffer, sizeof buffer, got) ==
                            net::IoStatus::Ok &&
                        got > 0) {
                        ++answered_;
                    }
                    p.socket.close();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const net::Ipv4Endpoint service_;
    std::vector<Peer> silent_, oversized_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> silentConnects_{0}, oversizedSent_{0}, answered_{0};
    std::thread thread_;
};

// Real requests to the host's control service, each timed: seconds until
// the answer, nullopt when none came within timeoutMs.
inline std::optional<double> timed_discover(net::Ipv4Endpoint service, int timeoutMs) {
    const std::string request =
        R"({"product":"ZEL Stream Receiver","command":"discover","protocolVersion":3})";
    net::Socket s = net::udp_socket();
    net::bind(s, {net::kLoopbackAddress, 0});
    const auto start = std::chrono::steady_clock::now();
    net::send_to(s, request.data(), request.size(), service);
    while (net::wait_readable(s, timeoutMs) == 1) {
        char buffer[4096];
        size_t got = 0;
        net::Ipv4Endpoint from;
        if (net::receive_from(s, buffer, sizeof buffer, got, from) != net::IoStatus::Ok) break;
        if (std::string(buffer, got).find("\"ZEL Stream Host\"") != std::string::npos) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    return std::nullopt;
}
// One TCP request line; the answer (up to the service's close) must start
// with `expected`.
inline std::optional<double> timed_request(net::Ipv4Endpoint service, const std::string& line,
                                           const std::string& expected, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    net::Socket s = net::tcp_socket();
    if (!net::connect(s, service, timeoutMs)) return std::nullopt;
    net::set_receive_timeout(s, timeoutMs);
    if (!net::send_all(s, line.data(), line.size())) return std::nullopt;
    std::string reply;
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        if (net::receive_some(s, buffer, sizeof buffer, got) != net::IoStatus::Ok || got == 0)
            break;
        reply.append(buffer, got);
    }
    if (reply.rfind(expected, 0) != 0) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
inline const std::string kControlNetworkTest =
    R"({"product":"ZEL Stream Receiver","command":"networkTest","protocolVersion":3,)"
    R"("responseLength":65536})"
    "\n";
// A start request whose code nobody confirms: the host answers code_required.
inline const std::string kControlStartRequest =
    R"({"product":"ZEL Stream Receiver","command":"startCast","protocolVersion":3,)"
    R"("accessCode":"QQQQ","receiverId":"flood-tv","receiverName":"Flood TV"})"
    "\n";

}  // namespace zel
