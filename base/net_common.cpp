/*
 * Implements the socket calls that read alike on Windows and Linux: address conversion and
 * parsing, options set through one int-valued setsockopt helper, endpoint queries, and blocking
 * send and receive loops built on send_some and receive_some. Endpoints stay in host byte order
 * until to_sockaddr turns them into network order, and from_sockaddr turns them back. Waits go
 * through detail::wait_for and wait_any_readable.
 */
#include <charconv>
#include <vector>

#include "base/net.h"
#include "base/socket_api.h"

namespace zel::net {

namespace detail {

sockaddr_in to_sockaddr(Ipv4Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // htonl and htons put the host-order fields into network order, so 0x7F000001 goes out as the
    // bytes 127, 0, 0, 1.
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

Ipv4Endpoint from_sockaddr(const sockaddr_in& a) {
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

}  // namespace detail

namespace {

using detail::from_sockaddr;
using detail::SockLen;
using detail::to_sockaddr;

// Windows declares the option value as char, POSIX as void; a char pointer
// suits both.
bool set_int_option(Socket& s, int level, int name, int value) {
    return ::setsockopt(s.native(), level, name, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

// The socket's own (peer false) or its peer's address; false when the call
// fails or the address is not IPv4 (a Unix-domain socket, say).
bool socket_name(const Socket& s, bool peer, Ipv4Endpoint& out) {
    sockaddr_in a{};
    SockLen len = sizeof a;
    auto* name = reinterpret_cast<sockaddr*>(&a);
    const int r =
        peer ? ::getpeername(s.native(), name, &len) : ::getsockname(s.native(), name, &len);
    if (r != 0 || a.sin_family != AF_INET) return false;
    out = from_sockaddr(a);
    return true;
}

}  // namespace

std::string format_ipv4(uint32_t a) {
    // The most significant byte comes first: 0xC0A80114 gives 192.168.1.20.
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

bool parse_ipv4(std::string_view text, uint32_t& address) {
    uint32_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 4) ++pos;
        if (pos == start || pos - start > 3) return false;
        unsigned value = 0;
        // from_chars cannot fail here, since the range holds one to three digits; a leading zero
        // as in 010 reads as decimal 10.
        std::from_chars(text.data() + start, text.data() + pos, value);
        if (value > 255) return false;
        result = (result << 8) | value;
    }
    // Trailing text, such as a space or a fifth part, makes the whole input invalid.
    if (pos != text.size()) return false;
    address = result;
    return true;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // The self-check keeps self-assignment from closing the handle it would then keep.
    if (this != &other) {
        close();
        s_ = other.release();
    }
    return *this;
}

bool bind(Socket& s, Ipv4Endpoint local) {
    const sockaddr_in a = to_sockaddr(local);
    return ::bind(s.native(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool listen(Socket& s, int backlog) {
    return ::listen(s.native(), backlog) == 0;
}

bool set_send_buffer(Socket& s, int bytes) {
    return set_int_option(s, SOL_SOCKET, SO_SNDBUF, bytes);
}
bool set_receive_buffer(Socket& s, int bytes) {
    return set_int_option(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

int send_buffer_size(const Socket& s) {
    int v = 0;
    SockLen len = sizeof v;
    if (::getsockopt(s.native(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&v), &len) != 0)
        return -1;
    return v;
}

int wait_readable_either(const Socket& a, const Socket& b, int timeoutMs) {
    std::vector<bool> ready;
    const int r = wait_any_readable({&a, &b}, timeoutMs, ready);
    if (r <= 0) return r;
    // Bit 0 stands for a and bit 1 for b, so both readable gives 3.
    return (ready[0] ? 1 : 0) | (ready[1] ? 2 : 0);
}

bool keepalive_enabled(const Socket& s) {
    int v = 0;
    SockLen len = sizeof v;
    // False both when getsockopt fails and when keepalive is off; a caller cannot tell these
    // apart.
    return ::getsockopt(s.native(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&v), &len) ==
               0 &&
           v != 0;
}

bool set_tcp_nodelay(Socket& s, bool on) {
    return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on);
}
bool set_ip_tos(Socket& s, int tos) {
    return set_int_option(s, IPPROTO_IP, IP_TOS, tos);
}
bool set_reuse_address(Socket& s, bool on) {
    return set_int_option(s, SOL_SOCKET, SO_REUSEADDR, on);
}
bool set_broadcast(Socket& s, bool on) {
    return set_int_option(s, SOL_SOCKET, SO_BROADCAST, on);
}

bool local_endpoint(const Socket& s, Ipv4Endpoint& out) {
    return socket_name(s, false, out);
}
bool peer_endpoint(const Socket& s, Ipv4Endpoint& out) {
    return socket_name(s, true, out);
}

int wait_readable(const Socket& s, int timeoutMs) {
    return detail::wait_for(s, false, timeoutMs);
}
int wait_writable(const Socket& s, int timeoutMs) {
    return detail::wait_for(s, true, timeoutMs);
}

bool send_all(Socket& s, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t sent = 0;
        const IoStatus st = send_some(s, p, size, sent);
        // A full send buffer on a non-blocking socket is waited on up to a second at a time and
        // then retried; only a failed wait ends the send, while a time-out just loops again.
        if (st == IoStatus::WouldBlock) {
            if (wait_writable(s, 1000) < 0) return false;
            continue;
        }
        if (st != IoStatus::Ok) return false;
        // send_some may take only part of the data, so the pointer and the remaining size advance
        // by what it took.
        p += sent;
        size -= sent;
    }
    return true;
}

IoStatus receive_exact(Socket& s, void* data, size_t size, size_t& received) {
    auto* p = static_cast<uint8_t*>(data);
    // received counts the bytes already placed even when a failure or Closed cuts the read short,
    // so the caller learns how much arrived.
    received = 0;
    while (received < size) {
        size_t got = 0;
        const IoStatus st = receive_some(s, p + received, size - received, got);
        if (st != IoStatus::Ok) return st;
        received += got;
    }
    return IoStatus::Ok;
}

}  // namespace zel::net
