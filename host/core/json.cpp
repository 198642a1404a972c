#include "host/core/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace zel {

namespace {

// Position just after the ":" that follows the first quoted key; npos when
// either is missing.
size_t value_start(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted.push_back('"');
    quoted.append(key);
    quoted.push_back('"');
    const size_t at = text.find(quoted);
    if (at == std::string_view::npos) return std::string_view::npos;
    const size_t colon = text.find(':', at + quoted.size());
    if (colon == std::string_view::npos) return std::string_view::npos;
    return colon + 1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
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
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
                out.push_back(text[i] == 'n' ? '\n' : text[i]);
            } else if (text[i] != '\\') {
                out.push_back(text[i]);
            }
        }
        return out;
    }
    const size_t end = text.find_first_of(",}\r\n", i);
    return std::string(text.substr(i, end == std::string_view::npos ? end : end - i));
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
