#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// Flat lookups used on every JSON text the host reads (engine status file,
// receiver answers, requests and datagrams). They are not a parser: the first
// occurrence of the quoted key anywhere in the text wins, nested or not.

// A key is a quoted text followed by a colon; the same text as a value does
// not count.
//
// The value after the key: a quoted string (backslash takes the next
// character literally, backslash-n gives a line feed, \uXXXX gives that
// UTF-16 unit, a surrogate pair one character, a lone surrogate U+FFFD) or a
// bare token up to a comma, closing brace, CR or LF, without the blanks
// before it. Empty when the key or value is missing. The result is UTF-8 as
// the text had it (raw bytes are not checked).
std::string jsonString(std::string_view text, std::string_view key);

// The object after the key, from its "{" to the matching "}" inclusive, with
// braces inside quoted strings ignored. Empty when missing or unbalanced.
std::string jsonObject(std::string_view text, std::string_view key);

// The number at the start of text, after blanks: a decimal integer (an
// optional "-" for int, none for uint32_t) or a floating-point number.
// Whatever follows it is ignored, so "59.9" reads as the int 59 and
// "12 fps" as 12. False (out untouched) when no number starts there, it is
// out of range, or (double) not finite.
bool leading_number(std::string_view text, int& out);
bool leading_number(std::string_view text, uint32_t& out);
bool leading_number(std::string_view text, double& out);

// jsonString read with leading_number: the engine writes fractional figures
// ("fps":59.9) where the host shows whole ones. fallback when the value is
// missing, empty or not a number.
int jsonInt(std::string_view text, std::string_view key, int fallback);
double jsonDouble(std::string_view text, std::string_view key, double fallback);

// Escapes UTF-8 text for a JSON string: \b \t \n \f \r \" and \\ as two-character
// escapes, every other byte below 0x20 dropped, everything else copied.
std::string jsonEscape(std::string_view text);

}  // namespace zel
