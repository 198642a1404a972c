/*
 * Sends each datagram with its own send_to call and returns how many reported Ok; a failed send
 * doesn't stop later ones.
 */
#include "tools/receiver/datagram_batch.h"

namespace zel::receiver {

size_t send_datagrams(net::Socket& socket, std::span<const std::span<const uint8_t>> datagrams,
                      net::Ipv4Endpoint to) {
    size_t sent = 0;
    for (const auto& d : datagrams) {
        if (net::send_to(socket, d.data(), d.size(), to) == net::IoStatus::Ok) ++sent;
    }
    return sent;
}

}  // namespace zel::receiver
