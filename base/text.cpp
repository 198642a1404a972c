/*
 * Converts text between UTF-8 and UTF-16, cleans text for one-line display, escapes text for
 * JSON-like output and formats numbers. decode_utf8 reads one code point and advances the caller's
 * index, and append_utf8 writes one back. The converters and printable_line are loops over these
 * two. json_escape works on raw bytes and format_number on std::to_chars.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace zel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed input yields
// U+FFFD and consumes only the offending byte(s) of the broken sequence.
char32_t decode_utf8(std::string_view text, size_t& i) {
    const auto b0 = static_cast<uint8_t>(text[i++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t cp;
    char32_t minimum;
    // The lead byte's top bits give the sequence length, and its payload bits start cp. minimum is
    // the smallest value that needs this length, so shorter encodings can be rejected below.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return kReplacement;
    }
    // A byte that is not a continuation ends the sequence without being consumed, so the next call
    // decodes it afresh: E6 97 followed by z gives U+FFFD and then z.
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size()) return kReplacement;
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    // Overlong forms, values past 0x10FFFF and encoded surrogates are rejected only after the
    // whole sequence is read, so each costs a single U+FFFD: C0 AF builds 0x2F, which is below the
    // minimum 0x80.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decode_utf8(text, i);
        // Code points above 0xFFFF become a surrogate pair: 0x1F3AE leaves v = 0xF3AE, giving
        // 0xD800 + 0x3C = 0xD83C and 0xDC00 + 0x3AE = 0xDFAE.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate joins only with a directly following low one. Otherwise it alone
            // becomes U+FFFD, and the next unit is handled normally.
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::string printable_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = decode_utf8(text, i);
        // The test runs on decoded code points, so a C1 control arrives as two bytes. A lone byte
        // 0x9B is malformed and becomes U+FFFD, not a space.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        append_utf8(out, control ? U' ' : cp);
    }
    return out;
}

std::string json_escape(std::string_view text, JsonEscapeOptions options) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const char* escape = nullptr;
        switch (c) {
            case '\\':
                escape = "\\\\";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '"':
                if (options.quotationMark) escape = "\\\"";
                break;
            case '\b':
                if (options.backspaceAndFormFeed) escape = "\\b";
                break;
            case '\f':
                if (options.backspaceAndFormFeed) escape = "\\f";
                break;
            default:
                break;
        }
        if (escape) {
            out += escape;
        } else if (static_cast<unsigned char>(c) >= 0x20 || options.keepOtherControls) {
            out.push_back(c);
        }
    }
    return out;
}

std::string format_number(double value) {
    if (!std::isfinite(value)) return "0";
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace zel
