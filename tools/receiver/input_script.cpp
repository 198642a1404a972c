/*
 * Reads an input script into a list of timed events, one line at a time. Each line loses its '#'
 * comment and is split into words on spaces, tabs and carriage returns. The first seven words are
 * checked against fixed ranges, with the kind word looked up by name before it is tried as a
 * number. The entry's time must not be earlier than the line before it, and any words after the
 * seventh are options that mark the event as one the engine must refuse.
 */
#include "tools/receiver/input_script.h"

#include <charconv>
#include <limits>

namespace zel::receiver {

namespace {

// The whole word must be a base-10 integer between low and high: "12x" fails because from_chars
// stops before the 'x', and "+5" fails because from_chars accepts no plus sign.
bool parse_int(std::string_view word, int64_t low, int64_t high, int64_t& value) {
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && value >= low && value <= high;
}

// Like parse_int without bounds; a value past the uint64_t range comes back as result_out_of_range
// and fails.
bool parse_u64(std::string_view word, uint64_t& value) {
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

int kind_from_name(std::string_view word) {
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"key", kInputKey},
        {"move", kInputPointerMove},
        {"button", kInputMouseButton},
        {"pad-button", kInputGamepadButton},
        {"pad-axis", kInputGamepadAxis},
        {"pad-neutral", kInputGamepadNeutral},
        {"touch", kInputTouch}};
    for (const auto& [name, kind] : kNames) {
        if (word == name) return kind;
    }
    // -1 is never a kind, so the caller knows to read the word as a number instead.
    return -1;
}

}  // namespace

bool parse_input_script(std::string_view text, std::vector<ScriptedInput>& out,
                        std::string& error) {
    // On failure, out keeps the entries of the lines before the bad one.
    out.clear();
    size_t lineNumber = 0;
    uint32_t lastMs = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line with no newline is still read, and the loop then ends on the empty rest.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        std::vector<std::string_view> words;
        size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() &&
                   (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
                ++pos;
            const size_t start = pos;
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r')
                ++pos;
            if (pos > start) words.push_back(line.substr(start, pos - start));
        }
        // Blank and comment-only lines are skipped but still counted, so error messages name the
        // line as it appears in the file.
        if (words.empty()) continue;
        auto fail = [&](const std::string& why) {
            error = "input script line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        // More than seven words is allowed; the extra ones are read as options below.
        if (words.size() < 7) return fail("expected <ms> <kind> <action> <slot> <code> <x> <y>");
        int64_t v[7] = {};
        v[1] = kind_from_name(words[1]);
        for (size_t i = 0; i < 7; ++i) {
            // A known name such as "touch" skips the numeric parse; otherwise "3" is read as kind
            // 3 within 0..255, and a misspelt name fails as a bad value.
            if (i == 1 && v[1] >= 0) continue;
            // Per-field bounds: ms fits uint32_t, kind, action and slot fit a byte, and code spans
            // -32768..65535 so that the uint16_t cast below keeps every value (-1 becomes 65535).
            static constexpr int64_t kLow[7] = {0, 0, 0, 0, -32768, INT32_MIN, INT32_MIN};
            static constexpr int64_t kHigh[7] = {UINT32_MAX, 255,       255,      255,
                                                 65535,      INT32_MAX, INT32_MAX};
            if (!parse_int(words[i], kLow[i], kHigh[i], v[i])) {
                return fail("bad value \"" + std::string(words[i]) + "\"");
            }
        }
        // Equal times are allowed, so several events can share one millisecond; lastMs starts at
        // 0.
        if (uint32_t(v[0]) < lastMs) return fail("times must not go backwards");
        lastMs = uint32_t(v[0]);
        ScriptedInput entry;
        entry.atMs = uint32_t(v[0]);
        entry.event = {uint8_t(v[1]),  uint8_t(v[2]), uint8_t(v[3]),
                       uint16_t(v[4]), int32_t(v[5]), int32_t(v[6])};
        // Options may come in any order, and a repeated option keeps its last value; age is
        // limited to an hour either way.
        for (size_t i = 7; i < words.size(); ++i) {
            const std::string_view w = words[i];
            int64_t n = 0;
            uint64_t token = 0;
            if (w == "replay") {
                entry.replay = true;
            } else if (w.substr(0, 4) == "age=" &&
                       parse_int(w.substr(4), -3'600'000, 3'600'000, n)) {
                entry.ageMs = n;
            } else if (w.substr(0, 6) == "token=" && parse_u64(w.substr(6), token)) {
                entry.token = token;
            } else {
                return fail("unknown option \"" + std::string(w) + "\"");
            }
        }
        out.push_back(entry);
    }
    return true;
}

}  // namespace zel::receiver
