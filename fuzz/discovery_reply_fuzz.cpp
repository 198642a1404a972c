// The receivers' answers to the host's search probe, as the search worker
// takes them: a sequence of datagrams, each cut to the 2 048 bytes the worker
// reads and coming from one of a few addresses (the byte before it). The
// list grows by one exactly for an accepted answer, which carries protocol
// version 2 and the sender's address, and never holds the same receiver
// twice.
#include <string>
#include <vector>

#include "base/net.h"
#include "fuzz/fuzz_check.h"
#include "host/core/json.h"
#include "host/net/discovery.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ReceiverEntry> entries;
    fuzz::Pieces pieces(data, size);
    std::span<const uint8_t> sender, datagram;
    while (pieces.next(sender) && pieces.next(datagram)) {
        const uint32_t from = 0xC0A80100u | (sender.empty() ? 1u : sender[0] % 4u);
        const std::string_view reply(reinterpret_cast<const char*>(datagram.data()),
                                     std::min<size_t>(datagram.size(), 2048));
        const size_t before = entries.size();
        const bool accepted = accept_discovery_reply(entries, reply, from);
        ZEL_FUZZ_CHECK(entries.size() == before + (accepted ? 1 : 0));
        if (!accepted) continue;
        const ReceiverEntry& e = entries.back();
        ZEL_FUZZ_CHECK(jsonString(reply, "protocolVersion") == "2");
        ZEL_FUZZ_CHECK(e.address == net::format_ipv4(from));
        ZEL_FUZZ_CHECK(e.name.size() <= reply.size() && e.deviceId.size() <= reply.size());
        const std::vector<ReceiverEntry> earlier(entries.begin(), entries.end() - 1);
        ZEL_FUZZ_CHECK(!find_same_receiver(earlier, e));
    }
    // Whatever the answers, the window gets a selection from the list.
    SearchJob job;
    job.address = "192.168.1.2";
    const DiscoveryResult r = discovery_result(entries, job);
    ZEL_FUZZ_CHECK(r.found == !entries.empty());
    if (r.found) {
        bool listed = false;
        for (const ReceiverEntry& e : r.receivers)
            listed = listed || e.address == r.selectedAddress;
        ZEL_FUZZ_CHECK(listed);
    }
    return 0;
}
