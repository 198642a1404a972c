/*
 * Keeps table-backed captions in step with the language. add sets and records each caption, and
 * relabel rewrites only the captions still equal to what was last set. relabelled maps a model's
 * stored text into the current language by searching the table.
 */
#include "host/ui/localised_controls.h"

#include "host/ui/localisation.h"

namespace zel {

void LocalisedControls::add(intptr_t control, std::string key, CaptionAccess& access) {
    indonesian_ = effective_language_is_indonesian();
    std::string caption = text(key);
    access.setCaption(control, caption);
    records_.push_back({control, std::move(key), std::move(caption)});
}

void LocalisedControls::relabel(CaptionAccess& access) {
    indonesian_ = effective_language_is_indonesian();
    for (Record& r : records_) {
        std::string now = text(r.key);
        // A caption the program replaced is left alone. lastSet still moves to the new table text,
        // so once the program sets that text the next change reaches it.
        if (access.caption(r.control) == r.lastSet) access.setCaption(r.control, now);
        r.lastSet = std::move(now);
    }
}

bool LocalisedControls::languageChanged() const {
    return effective_language_is_indonesian() != indonesian_;
}

std::string relabelled(const std::string& shown) {
    if (shown.empty()) return shown;
    for (const TextEntry& e : text_table()) {
        // The first entry whose Indonesian or English column matches wins.
        if (shown == e.indonesian || shown == e.english) return text(e.key);
    }
    return shown;
}

}  // namespace zel
