// The reference receiver's input script file: any text parses or names its
// bad line, and the events come out in time order.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/receiver/input_script.h"

using namespace zel::receiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ScriptedInput> events;
    std::string error;
    const bool ok = parse_input_script({reinterpret_cast<const char*>(data), size}, events, error);
    ZEL_FUZZ_CHECK(ok == error.empty());
    for (size_t i = 1; i < events.size(); ++i) ZEL_FUZZ_CHECK(events[i - 1].atMs <= events[i].atMs);
    return 0;
}
