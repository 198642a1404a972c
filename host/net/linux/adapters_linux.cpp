/*
 * Builds the adapter list from getifaddrs, which yields one entry per interface and address
 * family, and merges entries with the same interface name into one NetworkAdapter. The
 * packet-family entry sets the type from the hardware type, and IPv4 entries append an address
 * with its prefix length. The up flag is refreshed from every entry. A failed getifaddrs gives
 * nullopt rather than an empty list.
 */
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "host/net/adapters.h"

namespace zel {

namespace {

// Wi-Fi devices answer the wireless-extensions name query; wired ones do not.
bool is_wireless(const char* name) {
    // A throwaway datagram socket is enough to issue the query; if it cannot be created, the
    // device counts as not wireless.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    iwreq request{};
    // Copies at most IFNAMSIZ-1 bytes, and the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool wireless = ::ioctl(s, SIOCGIWNAME, &request) == 0;
    ::close(s);
    return wireless;
}

uint32_t interface_type(unsigned short linkType, const char* name) {
    switch (linkType) {
        case ARPHRD_ETHER:
            return is_wireless(name) ? kIfTypeWifi : kIfTypeEthernet;
        case ARPHRD_LOOPBACK:
            return kIfTypeLoopback;
        // What VPNs bring: tun and WireGuard (no link layer), PPP, IP tunnels.
        case ARPHRD_NONE:
        case ARPHRD_PPP:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_IPGRE:
        case ARPHRD_SIT:
            return kIfTypeTunnel;
        default:
            return kIfTypeOther;
    }
}

// Linear search by name. A new name starts down, of type other and without addresses, until later
// entries fill these in.
NetworkAdapter& adapter_named(std::vector<NetworkAdapter>& list, const char* name) {
    for (NetworkAdapter& a : list)
        if (a.friendlyName == name) return a;
    list.push_back({name, kIfTypeOther, false, {}});
    return list.back();
}

}  // namespace

std::optional<std::vector<NetworkAdapter>> list_network_adapters() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::nullopt;
    std::vector<NetworkAdapter> adapters;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_name) continue;
        NetworkAdapter& a = adapter_named(adapters, i->ifa_name);
        // Both UP and RUNNING are required, so an interface that is enabled but has no link counts
        // as down.
        a.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        // Loopback by its flag: it has no packet address on some kernels.
        if (i->ifa_flags & IFF_LOOPBACK) a.type = kIfTypeLoopback;
        if (!i->ifa_addr) continue;
        // Skipped for loopback so that the hardware type does not overwrite the type set from the
        // flag.
        if (i->ifa_addr->sa_family == AF_PACKET && a.type != kIfTypeLoopback) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            a.type = interface_type(link->sll_hatype, i->ifa_name);
        } else if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            int prefix = 0;
            if (i->ifa_netmask) {
                const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
                prefix = std::popcount(ntohl(mask->sin_addr.s_addr));
            }
            a.ipv4.push_back({ntohl(in->sin_addr.s_addr), prefix});
        }
    }
    ::freeifaddrs(all);
    return adapters;
}

}  // namespace zel
