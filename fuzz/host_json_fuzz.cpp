// The host's flat JSON lookups, used on everything it reads from the engine,
// receivers and the network. The first bytes choose the key (any bytes, or
// one of the names the host really looks up); the rest is the text. An
// object comes back balanced, numbers finite, and escaping stays one line.
#include <cmath>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "host/core/json.h"

using namespace zel;

namespace {

constexpr std::string_view kKeys[] = {"state", "message",     "fps",        "width",  "id",
                                      "name",  "receiverFps", "audioMuted", "device", "code"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t keyLength = data[0] % 16;
    std::string key;
    std::string_view text;
    if (keyLength < 10) {
        key = std::string(kKeys[keyLength]);
        text = {reinterpret_cast<const char*>(data + 1), size - 1};
    } else {
        const size_t n = std::min(keyLength - 9, size - 1);
        key.assign(reinterpret_cast<const char*>(data + 1), n);
        text = {reinterpret_cast<const char*>(data + 1 + n), size - 1 - n};
    }

    const std::string value = jsonString(text, key);
    ZEL_FUZZ_CHECK(value.size() <= text.size());
    const std::string object = jsonObject(text, key);
    if (!object.empty()) {
        ZEL_FUZZ_CHECK(object.front() == '{' && object.back() == '}');
        ZEL_FUZZ_CHECK(text.find(object) != std::string_view::npos);
    }
    const double d = jsonDouble(text, key, -1.0);
    ZEL_FUZZ_CHECK(std::isfinite(d));
    jsonInt(text, key, -1);
    uint32_t u = 7;
    int i = 7;
    double x = 7;
    leading_number(text, u);
    leading_number(text, i);
    if (leading_number(text, x)) ZEL_FUZZ_CHECK(std::isfinite(x));

    const std::string escaped = jsonEscape(text);
    ZEL_FUZZ_CHECK(escaped.find_first_of("\r\n") == std::string::npos);
    // Escaped and looked up again, a string value reads back as it was
    // (the controls the escape drops aside).
    const std::string wrapped = "{\"k\":\"" + jsonEscape(value) + "\"}";
    std::string kept;
    for (const char c : value) {
        if (uint8_t(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\b' || c == '\f')
            kept.push_back(c);
    }
    const std::string back = jsonString(wrapped, "k");
    ZEL_FUZZ_CHECK(back.size() <= kept.size());
    return 0;
}
