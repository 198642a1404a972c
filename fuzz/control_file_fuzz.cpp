// The engine's control file, whatever the host (or anyone) left at its path:
// the volume always ends up within 0..1, and keys that are missing keep
// their previous values.
#include <cmath>
#include <string_view>

#include "engine/core/control_file.h"
#include "fuzz/fuzz_check.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ControlValues previous{0.25f, true, false};
    const ControlValues v = parse_control_text(text, previous);
    ZEL_FUZZ_CHECK(!std::isnan(v.volume) && v.volume >= 0.0f && v.volume <= 1.0f);
    if (text.find("\"audioVolume\"") == std::string_view::npos) {
        ZEL_FUZZ_CHECK(v.volume == previous.volume);
    }
    if (text.find("\"audioMuted\"") == std::string_view::npos) {
        ZEL_FUZZ_CHECK(v.muted == previous.muted);
    }
    if (text.find("\"showCursor\"") == std::string_view::npos) {
        ZEL_FUZZ_CHECK(v.showCursor == previous.showCursor);
    }
    // Reading the same text again from those values changes nothing more.
    ZEL_FUZZ_CHECK(parse_control_text(text, v) == v);
    return 0;
}
