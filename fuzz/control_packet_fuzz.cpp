// "SCTL" on the TCP connection after the handshake: only its one valid form
// is accepted, and it builds back to the same bytes.
#include "engine/protocol/packets.h"
#include "fuzz/fuzz_check.h"

using namespace zel::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto control = parse_control({data, size});
    if (!control) return 0;
    ZEL_FUZZ_CHECK(size == kControlSize);
    ZEL_FUZZ_CHECK(control->version == 2 && control->command == kControlEndSession &&
                   control->argument == 1 && control->reserved == 0 && control->token != 0);
    const auto rebuilt = build_control(*control);
    ZEL_FUZZ_CHECK(std::equal(rebuilt.begin(), rebuilt.end(), data));
    return 0;
}
