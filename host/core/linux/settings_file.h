#pragma once

// The line format of the Linux settings file, one value per line:
//   NAME <TAB> sz <TAB> escaped text      or      NAME <TAB> dword <TAB> decimal
// Text escapes backslash, tab, newline and carriage return as \\ \t \n \r and
// keeps every other byte as it is, so a value stays on its line.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zel {

struct SettingsValue {
    bool isNumber = false;
    std::string text;
    uint32_t number = 0;
    bool operator==(const SettingsValue&) const = default;
};

using SettingsValues = std::map<std::string, SettingsValue, std::less<>>;

// Lines that do not have the expected shape (a hand edit, a foreign file) are
// skipped one by one; the rest of the file still counts. A name given twice
// keeps its last value.
SettingsValues parse_settings_file(std::string_view content);
std::string serialise_settings_file(const SettingsValues& values);
// A name has to survive the line format: not empty, no tab or line break.
bool valid_settings_name(std::string_view name);

}  // namespace zel
