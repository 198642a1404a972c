/*
 * Tests the adapter reader against a fake call that first demands a larger buffer, and then
 * against the live system list.
 */
#include "host/net/win/adapters_win.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zel {
namespace {

// Answers like GetAdaptersAddresses: too small a buffer first gets the size
// it needs, then one Ethernet adapter with one address.
struct FakeAdapters {
    // These are static so the plain function pointer can reach them. They persist across tests, so
    // each test resets what it changes.
    static inline std::vector<ULONG> offered;
    static inline ULONG needed = 40000;
    static inline ULONG failWith = 0;

    static ULONG WINAPI call(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES out,
                             PULONG size) {
        offered.push_back(*size);
        EXPECT_EQ(family, ULONG(AF_INET));
        EXPECT_EQ(flags, ULONG(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                               GAA_FLAG_SKIP_DNS_SERVER));
        if (failWith) return failWith;
        if (*size < needed) {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
        // Zeroing leaves Next and every other field null, so exactly one adapter with one address
        // comes back.
        std::memset(out, 0, sizeof *out);
        // These are static so the pointers stored in out stay valid after the call returns, when
        // convert reads them.
        static wchar_t name[] = L"Ethernet 2";
        static sockaddr_in address{};
        static IP_ADAPTER_UNICAST_ADDRESS unicast{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0xC0A80114);  // 192.168.1.20
        unicast.Address.lpSockaddr = reinterpret_cast<SOCKADDR*>(&address);
        unicast.Address.iSockaddrLength = sizeof address;
        unicast.OnLinkPrefixLength = 24;
        out->FriendlyName = name;
        out->IfType = IF_TYPE_ETHERNET_CSMACD;
        out->OperStatus = IfOperStatusUp;
        out->FirstUnicastAddress = &unicast;
        return ERROR_SUCCESS;
    }
};

TEST(WindowsAdapters, GrowsTheBufferOnceToTheReportedSize) {
    FakeAdapters::offered.clear();
    const auto list = read_network_adapters(&FakeAdapters::call);
    ASSERT_TRUE(list);
    // The first call offers 16384 and is told 40000, and the second succeeds. Any further call
    // would show up here as a third size.
    EXPECT_EQ(FakeAdapters::offered, (std::vector<ULONG>{16384, 40000}));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].friendlyName, "Ethernet 2");
    EXPECT_EQ((*list)[0].type, kIfTypeEthernet);
    EXPECT_TRUE((*list)[0].up);
    ASSERT_EQ((*list)[0].ipv4.size(), 1u);
    EXPECT_EQ((*list)[0].ipv4[0].address, 0xC0A80114u);
    EXPECT_EQ((*list)[0].ipv4[0].prefixLength, 24);

    FakeAdapters::failWith = ERROR_NOT_ENOUGH_MEMORY;
    // A failure other than overflow ends at once with nullopt. failWith is reset afterwards so
    // later calls succeed.
    EXPECT_FALSE(read_network_adapters(&FakeAdapters::call));
    FakeAdapters::failWith = 0;
}

TEST(WindowsAdapters, TheSystemListHasTheLoopbackAdapter) {
    const auto list = list_network_adapters();
    ASSERT_TRUE(list);
    bool loopback = false;
    for (const NetworkAdapter& a : *list) {
        for (const AdapterAddress& address : a.ipv4) {
            // Runs on the real system: an adapter holding 0x7F000001 must be of loopback type with
            // an 8-bit prefix, and at least one must exist.
            if (address.address == 0x7F000001) {
                loopback = true;
                EXPECT_EQ(a.type, kIfTypeLoopback);
                EXPECT_EQ(address.prefixLength, 8);
            }
        }
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace zel
