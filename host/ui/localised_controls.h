#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// How the list reads and sets a control's caption (the window's
// GetWindowTextW and SetWindowTextW; a fake in tests).
class CaptionAccess {
  public:
    virtual ~CaptionAccess() = default;
    virtual std::string caption(intptr_t control) = 0;
    virtual void setCaption(intptr_t control, const std::string& caption) = 0;
};

// The controls whose captions come from the text table. A language change
// relabels a control only while it still shows the text last set from the
// table: a control the program gave a dynamic text (a status, a count) keeps
// it until the program sets it again. Window thread only.
class LocalisedControls {
  public:
    // Sets the control to text(key) and remembers it.
    void add(intptr_t control, std::string key, CaptionAccess& access);
    // Every control still showing its table text gets text(key) in the
    // current language; each record then remembers text(key).
    void relabel(CaptionAccess& access);
    // The effective language differs from the one of the last add or
    // relabel (the timer's check for an automatic language that followed
    // Windows).
    bool languageChanged() const;

  private:
    struct Record {
        intptr_t control;
        std::string key;
        std::string lastSet;
    };
    std::vector<Record> records_;
    bool indonesian_ = false;
};

// A text shown by a control that the model set from the table, in the
// current language: a text equal to a table entry's Indonesian or English
// text becomes that entry's text now; any other text is returned unchanged.
std::string relabelled(const std::string& shown);

}  // namespace zel
