// The Linux settings file as a hand edit or a foreign program may leave it:
// whatever it holds parses, and what parsing kept is written and read back
// to exactly the same values.
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/core/linux/settings_file.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const SettingsValues values = parse_settings_file(content);
    for (const auto& [name, value] : values) {
        ZEL_FUZZ_CHECK(!name.empty() && name.find_first_of("\t\n") == std::string::npos);
    }
    const std::string written = serialise_settings_file(values);
    ZEL_FUZZ_CHECK(parse_settings_file(written) == values);
    ZEL_FUZZ_CHECK(serialise_settings_file(parse_settings_file(written)) == written);
    return 0;
}
