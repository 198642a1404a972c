// The host's reading of the engine's status file, whatever is in it: every
// poll context gives a display without failing, and only the states the
// host knows change it.
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/core/status_view.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool testRunning : {false, true}) {
        for (const bool grace : {false, true}) {
            const StatusView v = status_view(text, {testRunning, grace});
            if (v.update) {
                ZEL_FUZZ_CHECK(v.state == "error" || v.state == "reconnecting" ||
                               v.state == "ready" || v.state == "streaming");
                ZEL_FUZZ_CHECK(!v.header.empty());
            }
            ZEL_FUZZ_CHECK(v.streaming == (v.state == "streaming"));
        }
    }
    streaming_detail(text);
    return 0;
}
