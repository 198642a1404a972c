/*
 * Winsock implementation of the socket layer: TCP and UDP calls, timeouts, keepalive and address
 * options, and waits built on select and WSAPoll. Every socket created or accepted here is made
 * non-inheritable. Results come back as IoStatus through status_from_error, while last_error and
 * error_text expose the raw code. startup must succeed before any socket is made and is paired
 * with cleanup.
 */
#include <algorithm>
#include <vector>

#include "base/net.h"
#include "base/socket_api.h"

// After winsock2.h, which it needs.
#include <mstcpip.h>

namespace zel::net {

using detail::from_sockaddr;
using detail::to_sockaddr;

namespace detail {

int wait_for(const Socket& s, bool forWrite, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s.native(), &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s.native(), &errors);
    timeval tv{};
    // The timeout splits into seconds and microseconds: 2500 gives 2 s and 500000 us. A negative
    // value waits without limit, and Winsock ignores select's first argument.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    const int r = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors,
                           timeoutMs < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return 0;
    // For a write wait, the error set marks a failed connection attempt, so the result is -1. For
    // a read wait, the socket counts as ready, and the caller's next receive meets the condition.
    if (FD_ISSET(s.native(), &errors)) return forWrite ? -1 : 1;
    return 1;
}

}  // namespace detail

namespace {

IoStatus status_from_error(int e) {
    if (e == WSAEWOULDBLOCK) return IoStatus::WouldBlock;
    if (e == WSAETIMEDOUT) return IoStatus::Timeout;
    if (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) return IoStatus::Error;
    return IoStatus::Error;
}

// Winsock lengths are int, so larger requests are cut to INT_MAX and the caller sees a partial
// transfer.
int clamp_size(size_t size) {
    return int(std::min<size_t>(size, 0x7FFFFFFF));
}

}  // namespace

void Socket::close() {
    if (s_ != kInvalidSocket) {
        ::closesocket(s_);
        s_ = kInvalidSocket;
    }
}

// Asks for Winsock 2.2. Each success must be matched by a cleanup() call, since Winsock counts
// them.
bool startup() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void cleanup() {
    ::WSACleanup();
}

namespace {

// Sockets are created inheritable by default: a process started later (a
// console host, a launched application) would take them along and keep a
// listening port taken after this program has gone.
SOCKET private_socket(int type, int protocol) {
    return ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

SOCKET private_accept(Socket& listener) {
    const SOCKET c = ::accept(listener.native(), nullptr, nullptr);
    // The accepted handle is made non-inheritable afterwards, matching private_socket.
    if (c != INVALID_SOCKET)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    return c;
}

}  // namespace

Socket tcp_socket() {
    return Socket(private_socket(SOCK_STREAM, IPPROTO_TCP));
}
Socket udp_socket() {
    return Socket(private_socket(SOCK_DGRAM, IPPROTO_UDP));
}

Socket accept(Socket& listener) {
    return Socket(private_accept(listener));
}

IoStatus try_accept(Socket& listener, Socket& connection) {
    Socket c(private_accept(listener));
    if (!c.valid()) {
        const int e = ::WSAGetLastError();
        // A connection reset before it could be accepted is treated like an empty queue, so a
        // polling caller just tries again.
        if (e == WSAEWOULDBLOCK || e == WSAECONNRESET) return IoStatus::WouldBlock;
        return IoStatus::Error;
    }
    // An accepted socket inherits the listener's non-blocking mode here.
    if (!set_nonblocking(c, false)) return IoStatus::Error;
    connection = std::move(c);
    return IoStatus::Ok;
}

int wait_any_readable(const std::vector<const Socket*>& sockets, int timeoutMs,
                      std::vector<bool>& ready) {
    std::vector<WSAPOLLFD> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) fds[i] = {sockets[i]->native(), POLLRDNORM, 0};
    const int r = ::WSAPoll(fds.data(), ULONG(fds.size()), timeoutMs);
    ready.assign(sockets.size(), false);
    if (r == SOCKET_ERROR) return -1;
    // Any revents counts as ready, error or hang-up included, so the next receive reports what
    // happened. The return value is WSAPoll's count of ready sockets.
    for (size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
    return r;
}

bool connect(Socket& s, Ipv4Endpoint remote, int timeoutMs) {
    u_long on = 1;
    // The socket goes non-blocking so select can bound the connect. WSAEWOULDBLOCK means the
    // attempt is under way, and success needs the socket to become writable within the timeout.
    // The blocking mode is put back either way.
    if (::ioctlsocket(s.native(), FIONBIO, &on) != 0) return false;
    const sockaddr_in a = to_sockaddr(remote);
    bool ok = ::connect(s.native(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (!ok && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set w, e;
        FD_ZERO(&w);
        FD_SET(s.native(), &w);
        FD_ZERO(&e);
        FD_SET(s.native(), &e);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int r = ::select(0, nullptr, &w, &e, &tv);
        ok = r > 0 && FD_ISSET(s.native(), &w);
    }
    // Restoring blocking mode may overwrite the error code, so the connect's code is saved and put
    // back for last_error().
    const int saved = ::WSAGetLastError();
    u_long off = 0;
    ::ioctlsocket(s.native(), FIONBIO, &off);
    ::WSASetLastError(saved);
    return ok;
}

bool shutdown_both(Socket& s) {
    return ::shutdown(s.native(), SD_BOTH) == 0;
}
bool shutdown_send(Socket& s) {
    return ::shutdown(s.native(), SD_SEND) == 0;
}

bool set_nonblocking(Socket& s, bool on) {
    u_long v = on ? 1 : 0;
    return ::ioctlsocket(s.native(), FIONBIO, &v) == 0;
}

bool set_receive_timeout(Socket& s, int milliseconds) {
    // Windows takes these timeouts as DWORD milliseconds, and 0 means no timeout.
    const DWORD v = DWORD(milliseconds);
    return ::setsockopt(s.native(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v),
                        sizeof v) == 0;
}

bool set_send_timeout(Socket& s, int milliseconds) {
    const DWORD v = DWORD(milliseconds);
    return ::setsockopt(s.native(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v),
                        sizeof v) == 0;
}

// tcp_keepalive has no probe-count field, so the third argument goes unused. Seconds are converted
// to milliseconds.
bool set_keepalive(Socket& s, int idleSeconds, int intervalSeconds, int) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = ULONG(idleSeconds) * 1000;
    values.keepaliveinterval = ULONG(intervalSeconds) * 1000;
    DWORD returned = 0;
    return ::WSAIoctl(s.native(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                      nullptr, nullptr) == 0;
}

bool set_exclusive_address(Socket& s) {
    const BOOL on = TRUE;
    return ::setsockopt(s.native(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool allow_rebind_while_lingering(Socket&) {
    return true;  // Windows' default already; SO_REUSEADDR would admit a second live listener
}

IoStatus send_some(Socket& s, const void* data, size_t size, size_t& sent) {
    sent = 0;
    const int r = ::send(s.native(), static_cast<const char*>(data), clamp_size(size), 0);
    if (r == SOCKET_ERROR) return status_from_error(::WSAGetLastError());
    sent = size_t(r);
    return IoStatus::Ok;
}

IoStatus receive_some(Socket& s, void* data, size_t size, size_t& received) {
    received = 0;
    const int r = ::recv(s.native(), static_cast<char*>(data), clamp_size(size), 0);
    if (r == SOCKET_ERROR) return status_from_error(::WSAGetLastError());
    // A zero-byte recv means the peer closed, except when a zero-size buffer was asked for.
    if (r == 0) return size == 0 ? IoStatus::Ok : IoStatus::Closed;
    received = size_t(r);
    return IoStatus::Ok;
}

IoStatus send_to(Socket& s, const void* data, size_t size, Ipv4Endpoint remote) {
    const sockaddr_in a = to_sockaddr(remote);
    const int r = ::sendto(s.native(), static_cast<const char*>(data), clamp_size(size), 0,
                           reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (r == SOCKET_ERROR) return status_from_error(::WSAGetLastError());
    return IoStatus::Ok;
}

IoStatus receive_from(Socket& s, void* data, size_t size, size_t& received, Ipv4Endpoint& from,
                      bool* truncated) {
    received = 0;
    if (truncated) *truncated = false;
    sockaddr_in a{};
    int len = sizeof a;
    const int r = ::recvfrom(s.native(), static_cast<char*>(data), clamp_size(size), 0,
                             reinterpret_cast<sockaddr*>(&a), &len);
    if (r == SOCKET_ERROR) {
        const int e = ::WSAGetLastError();
        // A datagram larger than the buffer fills it, and the remainder is lost. This is reported
        // as success, with received equal to size and truncated set.
        if (e == WSAEMSGSIZE) {
            received = size;
            if (truncated) *truncated = true;
            from = from_sockaddr(a);
            return IoStatus::Ok;
        }
        // On UDP, WSAECONNRESET reports that an earlier datagram was refused by its destination,
        // not a fault of this socket. The caller sees WouldBlock and can keep reading.
        if (e == WSAECONNRESET) return IoStatus::WouldBlock;
        return status_from_error(e);
    }
    received = size_t(r);
    from = from_sockaddr(a);
    return IoStatus::Ok;
}

int last_error() {
    return ::WSAGetLastError();
}

std::string error_text(int code) {
    return "Winsock error " + std::to_string(code);
}

}  // namespace zel::net
