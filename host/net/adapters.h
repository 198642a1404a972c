#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// Interface types as Windows numbers them (IANA ifType); the Linux list maps
// its link types onto these.
inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypeWifi = 71;  // IEEE 802.11
inline constexpr uint32_t kIfTypeTunnel = 131;

struct AdapterAddress {
    uint32_t address = 0;  // IPv4, host byte order
    int prefixLength = 0;  // on-link prefix; the callers skip values above 32
};

struct NetworkAdapter {
    std::string friendlyName;  // UTF-8; may be empty
    uint32_t type = kIfTypeOther;
    bool up = false;  // operational status "up"
    std::vector<AdapterAddress> ipv4;
};

// The local adapters with their unicast IPv4 addresses, in the system's
// order. nullopt when the system could not be asked. Windows:
// GetAdaptersAddresses. Linux: getifaddrs of the calling thread's network
// namespace, the link type from the packet address (wireless by the
// wireless-extensions ioctl), up meaning IFF_UP and IFF_RUNNING.
std::optional<std::vector<NetworkAdapter>> list_network_adapters();

}  // namespace zel
