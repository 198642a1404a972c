#pragma once

// The BSD socket interface as each system spells it, for base/net's own
// files only: the shared code in net_common.cpp and the per-OS files.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "base/net.h"

namespace zel::net::detail {

#ifdef _WIN32
using SockLen = int;
#else
using SockLen = socklen_t;
#endif

sockaddr_in to_sockaddr(Ipv4Endpoint e);
Ipv4Endpoint from_sockaddr(const sockaddr_in& a);

// poll (Linux) or select (Windows) on one socket: 1 ready, 0 timed out,
// -1 error.
int wait_for(const Socket& s, bool forWrite, int timeoutMs);

}  // namespace zel::net::detail
