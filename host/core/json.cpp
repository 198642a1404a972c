#include "host/core/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace zel {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Position just after the ":" that follows the first quoted key; npos when
// none. Only a quoted text with a colon after it (blanks between) is a key:
// the same text as a value ("codec":"hevc") is passed over.
size_t value_start(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.push_back('"');
    quoted.append(key);
    quoted.push_back('"');
    for (size_t at = text.find(quoted); at != std::string_view::npos;
         at = text.find(quoted, at + 1)) {
        size_t i = at + quoted.size();
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i < text.size() && text[i] == ':') return i + 1;
    }
    return std::string_view::npos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at text[i]; -1 when they are not that.
int utf16_unit(std::string_view text, size_t i) {
    if (i + 4 > text.size()) return -1;
    int unit = 0;
    for (size_t k = i; k < i + 4; ++k) {
        const int d = hex_digit(text[k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// from_chars on what follows the leading blanks; true when it read a number.
template <typename Number>
bool parse_leading(std::string_view text, Number& out) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    const char* begin = text.data() + i;
    const char* end = text.data() + text.size();
    Number value{};
    if (std::from_chars(begin, end, value).ec != std::errc()) return false;
    out = value;
    return true;
}

}  // namespace

std::string jsonString(std::string_view text, std::string_view key) {
    size_t i = value_start(text, key);
    if (i == std::string_view::npos) return {};
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) return {};
    std::string out;
    if (text[i] == '"') {
        // Consecutive \uXXXX escapes are gathered first, so a surrogate pair
        // becomes one character (a lone surrogate becomes U+FFFD).
        std::u16string units;
        const auto flush = [&] {
            out += utf16_to_utf8(units);
            units.clear();
        };
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
                const int unit = text[i] == 'u' ? utf16_unit(text, i + 1) : -1;
                if (unit >= 0) {
                    units.push_back(char16_t(unit));
                    i += 4;
                    continue;
                }
                flush();
                out.push_back(text[i] == 'n' ? '\n' : text[i]);
            } else if (text[i] != '\\') {
                flush();
                out.push_back(text[i]);
            }
        }
        flush();
        return out;
    }
    // A bare token ends at the delimiter; blanks before it (pretty-printed
    // JSON) are not part of the value.
    size_t end = text.find_first_of(",}\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    while (end > i && is_blank(text[end - 1])) --end;
    return std::string(text.substr(i, end - i));
}

std::string jsonObject(std::string_view text, std::string_view key) {
    const size_t afterColon = value_start(text, key);
    if (afterColon == std::string_view::npos) return {};
    const size_t open = text.find('{', afterColon);
    if (open == std::string_view::npos) return {};
    int depth = 0;
    bool inString = false;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return std::string(text.substr(open, i - open + 1));
        }
    }
    return {};
}

bool leading_number(std::string_view text, int& out) {
    return parse_leading(text, out);
}

bool leading_number(std::string_view text, uint32_t& out) {
    return parse_leading(text, out);
}

bool leading_number(std::string_view text, double& out) {
    double value = 0;
    if (!parse_leading(text, value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

int jsonInt(std::string_view text, std::string_view key, int fallback) {
    int result = 0;
    return leading_number(jsonString(text, key), result) ? result : fallback;
}

double jsonDouble(std::string_view text, std::string_view key, double fallback) {
    double result = 0;
    return leading_number(jsonString(text, key), result) ? result : fallback;
}

std::string jsonEscape(std::string_view text) {
    return json_escape(text, {.backspaceAndFormFeed = true});
}

}  // namespace zel
