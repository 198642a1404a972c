/*
 * Turns the notices resource into the dialog's text: the bytes are checked as strict UTF-8 and
 * refused whole on any fault, then converted to UTF-16 with a carriage return added before each
 * bare line feed.
 */
#include "host/ui/notices_text.h"

#include "base/text.h"

namespace zel {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // The continuation bytes need index i+extra to exist; "abc\xC3" has i=3, extra=1 and size
        // 4, so it fails here.
        if (i + size_t(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        // min rejects overlong forms: C0 AF decodes to 0x2F, below 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += size_t(extra) + 1;
    }
    return true;
}

}  // namespace

std::optional<std::u16string> notices_text(std::string_view utf8) {
    if (!valid_utf8(utf8)) return std::nullopt;
    const std::u16string wide = utf8_to_utf16(utf8);
    std::u16string out;
    out.reserve(wide.size() + wide.size() / 32);
    for (size_t i = 0; i < wide.size(); ++i) {
        // Looks at the previous input unit, so CR LF passes unchanged and "\r\r\n" stays as it
        // was.
        if (wide[i] == u'\n' && (i == 0 || wide[i - 1] != u'\r')) out.push_back(u'\r');
        out.push_back(wide[i]);
    }
    return out;
}

}  // namespace zel
