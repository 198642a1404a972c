/*
 * Checks that a whole text is a single JSON value by recursive descent over a string_view with one
 * cursor, at_. valid skips whitespace and asks value for one value. It accepts only when the
 * cursor then sits at the end, after any trailing whitespace. value dispatches on the first
 * character to members for objects and arrays, or to string, literal or number; each of these
 * advances at_ past what it accepted or returns false.
 */
#pragma once

// A strict check that a text is exactly one JSON value (RFC 8259), for tests
// that must prove a file is valid JSON at every read, not just that the keys
// they look for are there.

#include <cstddef>
#include <string_view>

namespace zel {

class JsonCheck {
  public:
    static bool valid(std::string_view text) {
        JsonCheck c(text);
        c.blanks();
        if (!c.value(0)) return false;
        c.blanks();
        // Text after the value fails here: for "1 2", value stops after the 1, and at_ is 2 of 3.
        return c.at_ == text.size();
    }

  private:
    explicit JsonCheck(std::string_view text) : s_(text) {}

    bool more() const { return at_ < s_.size(); }
    // The '\0' past the end is accepted by no check, so most readers fail at the end of the text
    // without their own bounds test.
    char peek() const { return more() ? s_[at_] : '\0'; }
    void blanks() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }
    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool digits() {
        const size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }
    bool number() {
        if (peek() == '-') ++at_;
        // A leading 0 takes no more digits, so "01" stops after the 0, and valid rejects the
        // leftover 1.
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (peek() != '"') return false;
        for (++at_; more(); ++at_) {
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            // Raw control characters below 0x20 must be escaped inside JSON strings.
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                const char e = peek();
                if (e == 'u') {
                    // Each hex digit is checked in place; the loop's own ++at_ then steps past the
                    // last one, just as it steps past a one-letter escape.
                    for (int i = 0; i < 4; ++i) {
                        ++at_;
                        const char h = peek();
                        if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') ||
                              (h >= 'A' && h <= 'F')))
                            return false;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    // Shared by objects (keyed, closed by '}') and arrays; at_ starts on the opening bracket.
    // After a comma a value must follow, so "[1,]" fails when value reaches the ']'.
    bool members(char close, bool keyed, int depth) {
        ++at_;
        blanks();
        if (peek() == close) {
            ++at_;
            return true;
        }
        for (;;) {
            blanks();
            if (keyed) {
                if (!string()) return false;
                blanks();
                if (peek() != ':') return false;
                ++at_;
                blanks();
            }
            if (!value(depth + 1)) return false;
            blanks();
            if (peek() == close) {
                ++at_;
                return true;
            }
            if (peek() != ',') return false;
            ++at_;
        }
    }
    bool value(int depth) {
        // A value inside more than 64 containers is rejected, which bounds the recursion on deeply
        // nested input.
        if (depth > 64) return false;
        switch (peek()) {
            case '{':
                return members('}', true, depth);
            case '[':
                return members(']', false, depth);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace zel
