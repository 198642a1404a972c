/*
 * Reads and writes the tab-separated settings line format. parse_settings_file splits content into
 * lines and keeps only well-formed sz and dword lines, and serialise_settings_file writes a map
 * back as one line per entry in name order. Text goes through escape on the way out and unescape
 * on the way in, and valid_settings_name rejects names the format could not hold.
 */
#include "host/core/linux/settings_file.h"

#include <charconv>

#include "base/text.h"

namespace zel {

namespace {

std::string escape(std::string_view text) {
    // The options turn off quotation-mark escaping and keep other control bytes, so only
    // backslash, tab, newline and carriage return become escapes.
    return json_escape(text, {.quotationMark = false, .keepOtherControls = true});
}

std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone trailing backslash is kept as a literal byte, not dropped.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char n = text[++i];
        // Only t, n and r map to control bytes. Any other escaped byte stands for itself, so an
        // escaped backslash pair gives one backslash.
        out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    }
    return out;
}

}  // namespace

SettingsValues parse_settings_file(std::string_view content) {
    SettingsValues values;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        const std::string_view line = content.substr(pos, end - pos);
        // Past the last newline, pos becomes content.size() + 1, which ends the loop. A final line
        // without a newline is still read.
        pos = end + 1;
        const size_t tab1 = line.find('\t');
        // A line without a tab, or with an empty name, is skipped.
        if (tab1 == std::string_view::npos || tab1 == 0) continue;
        const size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, tab1);
        const std::string_view type = line.substr(tab1 + 1, tab2 - tab1 - 1);
        // The value runs to the end of the line, so any further tab stays inside raw.
        const std::string_view raw = line.substr(tab2 + 1);
        SettingsValue v;
        if (type == "sz") {
            v.text = unescape(raw);
        } else if (type == "dword") {
            const auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v.number);
            // Rejects non-digits, trailing bytes, an empty value and values beyond uint32_t. The
            // line is then skipped, and any earlier value for the name stays.
            if (ec != std::errc() || ptr != raw.data() + raw.size()) continue;
            v.isNumber = true;
        } else {
            continue;
        }
        // insert_or_assign makes the last valid line for a name win.
        values.insert_or_assign(std::string(name), std::move(v));
    }
    return values;
}

std::string serialise_settings_file(const SettingsValues& values) {
    std::string out;
    for (const auto& [name, v] : values) {
        out += name;
        out += v.isNumber ? "\tdword\t" + std::to_string(v.number) : "\tsz\t" + escape(v.text);
        out += '\n';
    }
    return out;
}

bool valid_settings_name(std::string_view name) {
    return !name.empty() && name.find_first_of("\t\r\n") == std::string_view::npos;
}

}  // namespace zel
