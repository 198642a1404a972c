#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zel {

// The four one-character code boxes: what each holds and which has the
// focus. Boxes hold only characters of the code alphabet.
class CodeEntry {
  public:
    static constexpr int kBoxes = 4;

    // A typed character (a code point): upper-cased; in the alphabet it
    // replaces the focused box and the focus moves on (not past the last
    // box). Another printable character (32 and above) asks for the warning
    // beep (true) and changes nothing; control characters are ignored.
    bool type(char32_t c);
    // Clears the focused box when it holds a character, else clears the
    // previous box and moves the focus there.
    void backspace();
    void left();
    void right();
    void del();  // clears the focused box
    // Normalises the text and spreads it over the boxes from the first one
    // (boxes past its end are left as they are).
    void paste(std::string_view text);
    // Spreads a code over the boxes from the first; boxes past its end are
    // cleared (loading a saved code).
    void set(std::string_view code);
    void focus(int box);

    // The boxes read in order (boxes that are empty add nothing).
    std::string code() const;
    bool complete() const { return code().size() == kBoxes; }
    char box(int i) const { return boxes_[size_t(i)]; }
    int focused() const { return focus_; }

  private:
    std::array<char, kBoxes> boxes_{};  // 0: empty
    int focus_ = 0;
};

}  // namespace zel
