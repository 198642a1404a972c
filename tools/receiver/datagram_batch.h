#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/net.h"

namespace zel::receiver {

// Sends the datagrams to one address in as few system calls as the OS
// allows (one sendmmsg on Linux, a sendto each on Windows). The number that
// left; the rest were refused by the socket (its buffer was full, say).
size_t send_datagrams(net::Socket& socket, std::span<const std::span<const uint8_t>> datagrams,
                      net::Ipv4Endpoint to);

}  // namespace zel::receiver
