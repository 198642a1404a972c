#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The third-party notices as the dialog's text box shows them: the UTF-8
// resource as UTF-16 with a carriage return before every line feed that
// lacks one. nullopt when the text is not valid UTF-8 (the dialog then does
// not open).
std::optional<std::u16string> notices_text(std::string_view utf8);

}  // namespace zel
