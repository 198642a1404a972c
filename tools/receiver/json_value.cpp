/*
 * Parses JSON text into a JsonValue tree through a recursive-descent parser that walks a
 * string_view with the byte cursor at_. The parser is a friend of JsonValue and fills its fields
 * directly. value looks at the first byte and hands off to object, array, string, the literals or
 * number. Each of these advances at_ and returns false at the first error, and document then
 * requires that only blanks remain. The JsonValue accessors search the parsed members in the order
 * they were written.
 */
#include "tools/receiver/json_value.h"

#include <charconv>

namespace zel::receiver {

class JsonParser {
  public:
    explicit JsonParser(std::string_view text) : s_(text) {}

    // at_ is left where parsing stopped, so the error names the first byte that could not be read,
    // or the first extra byte after a complete value.
    std::optional<JsonValue> document(std::string* error) {
        JsonValue v;
        skipBlanks();
        // The comma operator skips the trailing blanks before the end check, so "[1] " is accepted
        // and "[1] x" is not.
        const bool ok = value(v, 0) && (skipBlanks(), at_ == s_.size());
        if (!ok) {
            if (error) *error = "malformed JSON at byte " + std::to_string(at_);
            return std::nullopt;
        }
        return v;
    }

  private:
    // Deep enough for any request; a bound keeps hostile input from
    // exhausting the stack.
    static constexpr int kMaxDepth = 32;

    // Only the four JSON whitespace bytes count; form feeds and other spaces make the text
    // malformed.
    void skipBlanks() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    // substr is clamped at the end of the text, so a short tail such as "tru" compares unequal and
    // consumes nothing.
    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    bool value(JsonValue& v, int depth) {
        // Depth grows by one for each object or array entered; a value nested more than kMaxDepth
        // levels in fails like malformed text.
        if (at_ >= s_.size() || depth > kMaxDepth) return false;
        const char c = s_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.type_ = JsonValue::Type::String;
            return string(v.text_);
        }
        if (literal("true")) {
            v.type_ = JsonValue::Type::Bool;
            v.bool_ = true;
            return true;
        }
        if (literal("false")) {
            v.type_ = JsonValue::Type::Bool;
            return true;
        }
        // null leaves the value as its default Type::Null.
        if (literal("null")) return true;
        // Anything not matched above ends up here, and number rejects it if it does not start with
        // a digit or '-'.
        return number(v);
    }

    bool object(JsonValue& v, int depth) {
        v.type_ = JsonValue::Type::Object;
        ++at_;
        skipBlanks();
        // An empty object such as "{}" returns before the member loop, which would otherwise
        // demand a quoted name.
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            skipBlanks();
            std::string name;
            // Member names must be quoted strings; a trailing comma as in {"a":1,} fails here.
            if (at_ >= s_.size() || s_[at_] != '"' || !string(name)) return false;
            skipBlanks();
            if (at_ >= s_.size() || s_[at_] != ':') return false;
            ++at_;
            skipBlanks();
            JsonValue member;
            if (!value(member, depth + 1)) return false;
            // Repeated names are all kept in written order; find returns the first one.
            v.members_.emplace_back(std::move(name), std::move(member));
            skipBlanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return false;
        }
    }

    // Works like object but with items and no names, so "[1,]" fails when value meets ']'.
    bool array(JsonValue& v, int depth) {
        v.type_ = JsonValue::Type::Array;
        ++at_;
        skipBlanks();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            skipBlanks();
            JsonValue item;
            if (!value(item, depth + 1)) return false;
            v.items_.push_back(std::move(item));
            skipBlanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            return false;
        }
    }

    // Encodes one code point as UTF-8; for example, 0xE9 gives 0xC3 0xA9 (0xC0|3 and 0x80|0x29).
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits; fewer than four bytes left, or a non-hex byte among them,
    // fails.
    bool hex4(uint32_t& out) {
        if (at_ + 4 > s_.size()) return false;
        const auto r = std::from_chars(s_.data() + at_, s_.data() + at_ + 4, out, 16);
        if (r.ec != std::errc() || r.ptr != s_.data() + at_ + 4) return false;
        at_ += 4;
        return true;
    }

    // Called with at_ on the opening quote; out is appended to, and at_ ends just past the closing
    // quote.
    bool string(std::string& out) {
        ++at_;  // the opening quotation mark
        while (at_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        uint32_t low = 0;
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // Follows the JSON number grammar: an optional '-', then an integer part, then an optional
    // fraction and exponent that each need at least one digit. "-0.5e3" passes, while "1." and
    // "01" fail.
    bool number(JsonValue& v) {
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        const auto digits = [&] {
            const size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ - from;
        };
        const size_t intStart = at_;
        const size_t whole = digits();
        // A leading zero is allowed only on its own: "0" and "0.5" pass, "007" fails.
        if (whole == 0 || (whole > 1 && s_[intStart] == '0')) return false;
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (digits() == 0) return false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (digits() == 0) return false;
        }
        v.type_ = JsonValue::Type::Number;
        // The exact written text is kept in text_ beside the converted double.
        v.text_ = std::string(s_.substr(start, at_ - start));
        // from_chars, unlike strtod, ignores the C locale's decimal mark.
        std::from_chars(v.text_.data(), v.text_.data() + v.text_.size(), v.number_);
        return true;
    }

    std::string_view s_;
    size_t at_ = 0;
};

// A linear search over members_; a value that is not an object has no members, so it returns
// nullptr.
const JsonValue* JsonValue::find(std::string_view name) const {
    for (const auto& [key, value] : members_)
        if (key == name) return &value;
    return nullptr;
}

// A member that exists but is not a string gives nullopt, the same as one that is missing.
std::optional<std::string> JsonValue::string(std::string_view name) const {
    const JsonValue* v = find(name);
    if (!v || v->type_ != Type::String) return std::nullopt;
    return v->text_;
}

std::optional<double> JsonValue::number(std::string_view name) const {
    const JsonValue* v = find(name);
    if (!v || v->type_ != Type::Number) return std::nullopt;
    return v->number_;
}

std::optional<bool> JsonValue::boolean(std::string_view name) const {
    const JsonValue* v = find(name);
    if (!v || v->type_ != Type::Bool) return std::nullopt;
    return v->bool_;
}

// A fresh parser per call, so a parse carries no state into the next.
std::optional<JsonValue> JsonValue::parse(std::string_view text, std::string* error) {
    return JsonParser(text).document(error);
}

}  // namespace zel::receiver
