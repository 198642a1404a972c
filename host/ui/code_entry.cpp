/*
 * Edits four one-character code boxes and a focus index. Typing, deleting and moving keep the
 * focus within the boxes. Each character that enters a box has either been checked with
 * normalise_access_code or taken from its output for a pasted or loaded code.
 */
#include "host/ui/code_entry.h"

#include <algorithm>

#include "base/access_code.h"

namespace zel {

namespace {

// A character is in the alphabet when normalising it alone keeps exactly one character.
bool in_alphabet(char c) {
    return normalise_access_code(std::string_view(&c, 1)).size() == 1;
}

}  // namespace

bool CodeEntry::type(char32_t c) {
    if (c < 32) return false;
    const char32_t upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    // Characters above ASCII or outside the alphabet ask for the beep; 'b' is checked as 'B'.
    if (upper > 127 || !in_alphabet(char(upper))) return true;
    boxes_[size_t(focus_)] = char(upper);
    // The focus stops on the last box, so further typing there overwrites it.
    focus_ = std::min(focus_ + 1, kBoxes - 1);
    return false;
}

void CodeEntry::backspace() {
    if (boxes_[size_t(focus_)] != 0) {
        boxes_[size_t(focus_)] = 0;
        return;
    }
    if (focus_ == 0) return;
    --focus_;
    boxes_[size_t(focus_)] = 0;
}

void CodeEntry::left() {
    focus_ = std::max(focus_ - 1, 0);
}

void CodeEntry::right() {
    focus_ = std::min(focus_ + 1, kBoxes - 1);
}

void CodeEntry::del() {
    boxes_[size_t(focus_)] = 0;
}

void CodeEntry::paste(std::string_view text) {
    const std::string code = normalise_access_code(text);
    for (size_t i = 0; i < code.size() && i < size_t(kBoxes); ++i) boxes_[i] = code[i];
}

void CodeEntry::set(std::string_view code) {
    const std::string normalised = normalise_access_code(code);
    for (size_t i = 0; i < size_t(kBoxes); ++i)
        boxes_[i] = i < normalised.size() ? normalised[i] : 0;
}

void CodeEntry::focus(int box) {
    focus_ = std::clamp(box, 0, kBoxes - 1);
}

std::string CodeEntry::code() const {
    std::string out;
    for (const char c : boxes_)
        if (c != 0) out += c;
    return out;
}

}  // namespace zel
