/*
 * Linux socket layer: thin wrappers over POSIX calls that retry on EINTR and map errno to
 * IoStatus, with poll-based waiting and a timed connect. Every socket created or accepted here is
 * close-on-exec, so spawned children do not inherit it.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/net.h"
#include "base/socket_api.h"

namespace zel::net {

using detail::from_sockaddr;
using detail::to_sockaddr;

namespace detail {

// 1 when the socket is ready, 0 on timeout, -1 on error; a signal restarts the wait with the full
// timeout.
int wait_for(const Socket& s, bool forWrite, int timeoutMs) {
    pollfd p{s.native(), short(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

}  // namespace detail

namespace {

// A timeout set with set_receive_timeout or set_send_timeout reports EAGAIN on Linux, so it
// arrives as WouldBlock rather than Timeout.
IoStatus status_from_errno(int e) {
    if (e == EAGAIN || e == EWOULDBLOCK) return IoStatus::WouldBlock;
    if (e == ETIMEDOUT) return IoStatus::Timeout;
    return IoStatus::Error;
}

}  // namespace

void Socket::close() {
    // The handle is reset, so a second close does nothing.
    if (s_ != kInvalidSocket) {
        ::close(s_);
        s_ = kInvalidSocket;
    }
}

// Linux needs no socket library initialisation, so startup always succeeds and cleanup does
// nothing.
bool startup() {
    return true;
}
void cleanup() {}

Socket tcp_socket() {
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}
Socket udp_socket() {
    return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

Socket accept(Socket& listener) {
    for (;;) {
        const int c = ::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC);
        // ECONNABORTED means a pending connection was dropped before accept took it; the loop
        // waits for the next. Other failures return Socket(-1).
        if (c < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
        return Socket(c);
    }
}

IoStatus try_accept(Socket& listener, Socket& connection) {
    for (;;) {
        const int c = ::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            connection = Socket(c);
            return IoStatus::Ok;
        }
        if (errno == EINTR) continue;
        // A connection aborted before it was taken counts as nothing to accept, like an empty
        // queue.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
            return IoStatus::WouldBlock;
        }
        return IoStatus::Error;
    }
}

int wait_any_readable(const std::vector<const Socket*>& sockets, int timeoutMs,
                      std::vector<bool>& ready) {
    std::vector<pollfd> fds(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) fds[i] = {sockets[i]->native(), POLLIN, 0};
    int r;
    while ((r = ::poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    ready.assign(sockets.size(), false);
    if (r <= 0) return r < 0 ? -1 : 0;
    // Any revents counts as ready, error and hang-up included, so the caller's next read reports
    // them.
    for (size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
    return r;
}

bool connect(Socket& s, Ipv4Endpoint remote, int timeoutMs) {
    const int flags = ::fcntl(s.native(), F_GETFL, 0);
    // Non-blocking only for the connect itself, so the timeout can apply; the original flags are
    // restored before returning.
    if (flags < 0 || ::fcntl(s.native(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
    const sockaddr_in a = to_sockaddr(remote);
    bool ok = ::connect(s.native(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (!ok && errno == EINPROGRESS && detail::wait_for(s, true, timeoutMs) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR carries the outcome of the pending connect; it is copied into errno so
        // last_error reports the real cause.
        ok = ::getsockopt(s.native(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        if (!ok && err) errno = err;
    }
    // fcntl may change errno, so the connect's errno is saved around the restore.
    const int saved = errno;
    ::fcntl(s.native(), F_SETFL, flags);
    errno = saved;
    return ok;
}

bool shutdown_both(Socket& s) {
    return ::shutdown(s.native(), SHUT_RDWR) == 0;
}
bool shutdown_send(Socket& s) {
    return ::shutdown(s.native(), SHUT_WR) == 0;
}

bool set_nonblocking(Socket& s, bool on) {
    const int flags = ::fcntl(s.native(), F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(s.native(), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool set_receive_timeout(Socket& s, int milliseconds) {
    timeval tv{};
    // 2500 ms, for example, gives 2 s and 500000 us.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(s.native(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool set_send_timeout(Socket& s, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(s.native(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool set_keepalive(Socket& s, int idleSeconds, int intervalSeconds, int probes) {
    const int on = 1;
    // Idle seconds before the first probe, seconds between probes, and unanswered probes before
    // the connection is dropped; stops at the first setsockopt that fails.
    return ::setsockopt(s.native(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(s.native(), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) ==
               0 &&
           ::setsockopt(s.native(), IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                        sizeof intervalSeconds) == 0 &&
           ::setsockopt(s.native(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

// Does nothing on Linux and reports success.
bool set_exclusive_address(Socket&) {
    return true;
}

bool allow_rebind_while_lingering(Socket& listener) {
    // SO_REUSEADDR on Linux lets a listener bind its port while old connections linger in
    // TIME_WAIT.
    return set_reuse_address(listener, true);
}

IoStatus send_some(Socket& s, const void* data, size_t size, size_t& sent) {
    sent = 0;
    for (;;) {
        // MSG_NOSIGNAL: sending on a closed connection returns EPIPE instead of raising SIGPIPE.
        const ssize_t r = ::send(s.native(), data, size, MSG_NOSIGNAL);
        if (r >= 0) {
            sent = size_t(r);
            return IoStatus::Ok;
        }
        if (errno == EINTR) continue;
        return status_from_errno(errno);
    }
}

IoStatus receive_some(Socket& s, void* data, size_t size, size_t& received) {
    received = 0;
    for (;;) {
        const ssize_t r = ::recv(s.native(), data, size, 0);
        if (r > 0) {
            received = size_t(r);
            return IoStatus::Ok;
        }
        // recv returns 0 both at the peer's orderly shutdown and for a zero-length buffer; only
        // the first is Closed.
        if (r == 0) return size == 0 ? IoStatus::Ok : IoStatus::Closed;
        if (errno == EINTR) continue;
        return status_from_errno(errno);
    }
}

IoStatus send_to(Socket& s, const void* data, size_t size, Ipv4Endpoint remote) {
    const sockaddr_in a = to_sockaddr(remote);
    for (;;) {
        const ssize_t r = ::sendto(s.native(), data, size, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (r >= 0) return IoStatus::Ok;
        if (errno == EINTR) continue;
        return status_from_errno(errno);
    }
}

IoStatus receive_from(Socket& s, void* data, size_t size, size_t& received, Ipv4Endpoint& from,
                      bool* truncated) {
    received = 0;
    if (truncated) *truncated = false;
    for (;;) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // MSG_TRUNC makes recvfrom return the datagram's full length, so a 1500-byte datagram into
        // a 1000-byte buffer gives received 1000 and truncated true.
        const ssize_t r =
            ::recvfrom(s.native(), data, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
        if (r >= 0) {
            received = std::min(size_t(r), size);
            if (truncated) *truncated = size_t(r) > size;
            from = from_sockaddr(a);
            return IoStatus::Ok;
        }
        if (errno == EINTR) continue;
        // A previous send to a closed port reports ECONNREFUSED here; that is
        // not a failure of this socket.
        if (errno == ECONNREFUSED) return IoStatus::WouldBlock;
        return status_from_errno(errno);
    }
}

// errno of the calling thread, so it must be read before another call changes it.
int last_error() {
    return errno;
}
std::string error_text(int code) {
    return ::strerror(code);
}

}  // namespace zel::net
