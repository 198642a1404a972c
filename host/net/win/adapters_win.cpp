/*
 * Reads the system's IPv4 adapter list through a replaceable call and copies it into
 * NetworkAdapter values. read_network_adapters owns the buffer and the retry, and convert walks
 * the returned linked records. list_network_adapters passes the real GetAdaptersAddresses.
 */
#include "host/net/win/adapters_win.h"

#include <ws2tcpip.h>

#include <memory>

#include "base/text.h"

namespace zel {

namespace {

std::vector<NetworkAdapter> convert(const IP_ADAPTER_ADDRESSES* first) {
    std::vector<NetworkAdapter> list;
    for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next) {
        NetworkAdapter adapter;
        if (a->FriendlyName) {
            adapter.friendlyName =
                utf16_to_utf8(reinterpret_cast<const char16_t*>(a->FriendlyName));
        }
        adapter.type = a->IfType;
        adapter.up = a->OperStatus == IfOperStatusUp;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const SOCKADDR* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
            // The address is stored in host byte order with its prefix length, and an adapter may
            // collect several.
            adapter.ipv4.push_back({ntohl(in->sin_addr.s_addr), int(u->OnLinkPrefixLength)});
        }
        list.push_back(std::move(adapter));
    }
    return list;
}

}  // namespace

std::optional<std::vector<NetworkAdapter>> read_network_adapters(GetAdaptersAddressesFn call) {
    constexpr ULONG kFlags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16384;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ULONGLONG keeps the records' alignment.
        auto buffer =
            std::make_unique<ULONGLONG[]>((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
        auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
        const ULONG r = call(AF_INET, kFlags, nullptr, first, &size);
        // convert copies every field out while buffer is still alive, so nothing returned points
        // into it.
        if (r == ERROR_SUCCESS) return convert(first);
        if (r == ERROR_NO_DATA) return std::vector<NetworkAdapter>{};
        // On ERROR_BUFFER_OVERFLOW the call has written the needed size into size, so the next
        // round allocates that, rounded up to whole ULONGLONGs (40001 bytes gives 5001). A second
        // overflow ends the loop with nullopt.
        if (r != ERROR_BUFFER_OVERFLOW) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<NetworkAdapter>> list_network_adapters() {
    return read_network_adapters(&GetAdaptersAddresses);
}

}  // namespace zel
