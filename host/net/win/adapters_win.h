#pragma once

// The Windows adapter list with its one OS call as a seam, so the buffer
// rule can be tested with a fake (the product passes GetAdaptersAddresses).
// winsock2.h must come before iphlpapi.h.
#include <winsock2.h>
//
#include <iphlpapi.h>

#include <optional>
#include <vector>

#include "host/net/adapters.h"

namespace zel {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG family, ULONG flags, PVOID reserved,
                                              PIP_ADAPTER_ADDRESSES addresses, PULONG size);

// AF_INET with the anycast, multicast and DNS-server lists skipped, into a
// 16 384-byte buffer; when that is too small, once more into a buffer of the
// size the system reported. nullopt on any other failure.
std::optional<std::vector<NetworkAdapter>> read_network_adapters(GetAdaptersAddressesFn call);

}  // namespace zel
