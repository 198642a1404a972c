#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::net {

#ifdef _WIN32
using NativeSocket = uintptr_t;  // SOCKET
inline constexpr NativeSocket kInvalidSocket = ~NativeSocket(0);
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

inline constexpr uint32_t kAnyAddress = 0;
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

std::string format_ipv4(uint32_t address);
// Dotted quad only ("192.168.1.20"); false for anything else.
bool parse_ipv4(std::string_view text, uint32_t& address);

// Result of one socket operation. WouldBlock: a non-blocking socket had nothing
// to do now. Timeout: a receive timeout ran out. Closed: the peer ended the
// stream (TCP) in order. Error: anything else; last_error() tells which.
enum class IoStatus { Ok, WouldBlock, Timeout, Closed, Error };

// Owns one socket handle; closes it on destruction.
class Socket {
  public:
    Socket() = default;
    explicit Socket(NativeSocket s) : s_(s) {}
    Socket(Socket&& other) noexcept : s_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    NativeSocket native() const { return s_; }
    bool valid() const { return s_ != kInvalidSocket; }
    void close();
    NativeSocket release() {
        NativeSocket s = s_;
        s_ = kInvalidSocket;
        return s;
    }

  private:
    NativeSocket s_ = kInvalidSocket;
};

// Winsock start-up and clean-up; nothing to do on Linux.
bool startup();
void cleanup();

Socket tcp_socket();
Socket udp_socket();

// A backlog that asks for the system's maximum (both systems cut it to theirs).
inline constexpr int kMaxBacklog = 0x7FFFFFFF;

bool bind(Socket& s, Ipv4Endpoint local);
bool listen(Socket& s, int backlog);
// A blocking accept; the result is invalid when accept failed.
Socket accept(Socket& listener);
// One waiting connection of a non-blocking listener: Ok with it in
// connection (a blocking socket), WouldBlock when none waits now (or one
// went away before it was taken), Error when accept failed.
IoStatus try_accept(Socket& listener, Socket& connection);
// Connects, giving up after timeoutMs; the socket keeps its blocking mode.
bool connect(Socket& s, Ipv4Endpoint remote, int timeoutMs);
bool shutdown_both(Socket& s);
// Ends the sending direction only: the peer reads what was sent, then end of stream.
bool shutdown_send(Socket& s);

bool set_nonblocking(Socket& s, bool on);
bool set_send_buffer(Socket& s, int bytes);
bool set_receive_buffer(Socket& s, int bytes);
int send_buffer_size(const Socket& s);  // -1 on failure
bool set_receive_timeout(Socket& s, int milliseconds);
// A blocking send that cannot hand its data to the kernel for this long
// fails (WouldBlock) instead of waiting on; 0 waits for ever.
bool set_send_timeout(Socket& s, int milliseconds);
// TCP keepalive: a probe after idleSeconds without traffic, then one every
// intervalSeconds; after `probes` unanswered ones the connection fails.
// Windows sends its own fixed number of probes and ignores `probes`.
bool set_keepalive(Socket& s, int idleSeconds, int intervalSeconds, int probes);
bool keepalive_enabled(const Socket& s);
bool set_tcp_nodelay(Socket& s, bool on);
bool set_ip_tos(Socket& s, int tos);
bool set_reuse_address(Socket& s, bool on);
// Lets a listener bind its port again while connections of an earlier one
// linger in TIME_WAIT, as Windows allows by default; a second live listener
// is still refused. SO_REUSEADDR on Linux; nothing on Windows, where
// SO_REUSEADDR would let a second live listener take the port.
bool allow_rebind_while_lingering(Socket& listener);
bool set_broadcast(Socket& s, bool on);
// Keeps every other socket off this one's port while it is bound, before
// bind: SO_EXCLUSIVEADDRUSE on Windows, where another program's socket with
// SO_REUSEADDR could bind the same port and take its traffic. Linux refuses
// such a second bind already unless this socket itself set SO_REUSEADDR:
// nothing to do there.
bool set_exclusive_address(Socket& s);

// False when the call fails or the address is not an IPv4 one.
bool local_endpoint(const Socket& s, Ipv4Endpoint& out);
bool peer_endpoint(const Socket& s, Ipv4Endpoint& out);

// Sends what the kernel takes now; sent tells how much.
IoStatus send_some(Socket& s, const void* data, size_t size, size_t& sent);
// Receives up to size bytes; Closed when the peer ended the stream.
IoStatus receive_some(Socket& s, void* data, size_t size, size_t& received);
// Blocking helpers: loop until everything is sent / received or a failure.
bool send_all(Socket& s, const void* data, size_t size);
IoStatus receive_exact(Socket& s, void* data, size_t size, size_t& received);

IoStatus send_to(Socket& s, const void* data, size_t size, Ipv4Endpoint remote);
// One datagram. A datagram larger than the buffer is cut to the buffer and
// *truncated (when given) is set. Windows' ICMP "port unreachable" reports on
// UDP sockets are not errors of this socket and read as WouldBlock.
IoStatus receive_from(Socket& s, void* data, size_t size, size_t& received, Ipv4Endpoint& from,
                      bool* truncated = nullptr);

// 1 ready, 0 timed out, -1 error.
int wait_readable(const Socket& s, int timeoutMs);
// Two sockets at once: bit 0 set when a is readable, bit 1 when b is; 0 timed
// out, -1 error.
int wait_readable_either(const Socket& a, const Socket& b, int timeoutMs);
int wait_writable(const Socket& s, int timeoutMs);
// Waits until one of the sockets has something to read (data, a waiting
// connection, end of stream or an error) or timeoutMs passes (-1: no limit).
// ready[i] tells which. The number of ready sockets, 0 on time-out, -1 when
// the wait itself failed.
int wait_any_readable(const std::vector<const Socket*>& sockets, int timeoutMs,
                      std::vector<bool>& ready);

int last_error();
std::string error_text(int code);

}  // namespace zel::net
