#pragma once

#include <string>
#include <string_view>

namespace zel {

// UTF-8 <-> UTF-16. Malformed input (bad lead or continuation bytes, overlong
// forms, surrogates encoded in UTF-8, unpaired surrogates) becomes U+FFFD, so
// the conversion never fails and never drops the rest of the text.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Text from the network made fit to store in a line-based list and to show
// on one line of a window or terminal: every control character (C0, DEL and
// C1: line feeds, tabs, escape sequences) becomes a space and malformed UTF-8
// becomes U+FFFD. Everything else is kept as it was.
std::string printable_line(std::string_view text);

// What json_escape does beyond its fixed rules: backslash, tab, newline and
// carriage return always become \\ \t \n \r, bytes from 0x20 up (UTF-8
// included) are always copied. The defaults are the engine's rules.
struct JsonEscapeOptions {
    bool quotationMark = true;          // " becomes \" (false: copied)
    bool backspaceAndFormFeed = false;  // \b and \f escaped (false: other control bytes)
    bool keepOtherControls = false;     // other bytes below 0x20 copied (false: dropped)
};

// Backslash escaping of UTF-8 text: for a JSON string with the defaults (the
// engine's status and listings) or the host's options, and for the Linux
// settings store's line format (no quotation mark, controls kept).
std::string json_escape(std::string_view text, JsonEscapeOptions options = {});

// A number the way a default-formatted output stream writes it: 6 significant
// digits, exponent form when needed, no trailing zeros ("20", "0.5",
// "1.23457e+06"). Independent of the C locale. Non-finite values have no JSON
// form and are written as 0.
std::string format_number(double value);

}  // namespace zel
