/*
 * Sends a batch of UDP datagrams to one IPv4 address with sendmmsg, retrying until every one has
 * gone or the socket refuses one.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "tools/receiver/datagram_batch.h"

namespace zel::receiver {

size_t send_datagrams(net::Socket& socket, std::span<const std::span<const uint8_t>> datagrams,
                      net::Ipv4Endpoint to) {
    // All headers point at this one address, and at parts entries; both must outlive the sendmmsg
    // calls, which they do as locals.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(to.address);
    address.sin_port = htons(to.port);
    std::vector<iovec> parts(datagrams.size());
    std::vector<mmsghdr> messages(datagrams.size());
    for (size_t i = 0; i < datagrams.size(); ++i) {
        parts[i] = {const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &address;
        messages[i].msg_hdr.msg_namelen = sizeof address;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    size_t sent = 0;
    while (sent < messages.size()) {
        const int n = ::sendmmsg(socket.native(), messages.data() + sent,
                                 unsigned(messages.size() - sent), MSG_NOSIGNAL);
        // A signal interrupting the call is retried; any other error, or zero sent, stops the loop
        // and returns the count sent so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += size_t(n);
    }
    return sent;
}

}  // namespace zel::receiver
