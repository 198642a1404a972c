/*
 * Turns the stored host settings into list positions for the settings selectors and check boxes,
 * and turns the positions back into a SettingsRecord for saving. load reads each value with
 * readStringMigrating or readDword and maps it to an index, and record copies the indices out as
 * they are. The audio device is handled apart from the rest: until setAudioDevices receives the
 * engine's listing, audioDeviceId returns the saved id. After that it is derived from audioDevice,
 * where 0 is the Windows default and i names devices_[i - 1]. The summary, geometry, caption and
 * cursor-note helpers all read the same public fields.
 */
#include "host/ui/settings_panel.h"

#include "host/core/engine_supervisor.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// Returns the first position in 0..count-1 whose text equals value. A value that matches none
// gives 0, the first item; for example, "5" against the audio format texts gives 0 in the tests.
template <typename Text>
int index_of(Text textOf, int count, const std::string& value) {
    for (int i = 0; i < count; ++i)
        if (value == textOf(i)) return i;
    return 0;
}

}  // namespace

void SettingsPanel::load(HostSettings& s) {
    // Only the exact text "both" selects position 1, PC + receiver. Anything else, including the
    // missing default "tv", gives 0, which receiverOnlyAudio treats as receiver only.
    audioLocation =
        s.readStringMigrating("AudioLocation", "audio_location", "tv") == "both" ? 1 : 0;
    audioFormat = index_of(audio_format_text, 4,
                           s.readStringMigrating("AudioFormat", "audio_format", "auto"));
    scaling =
        index_of(scaling_mode_text, 4, s.readStringMigrating("ScalingMode", "scaling_mode", "fit"));
    touch = index_of(touch_control_mode_text, 5,
                     s.readStringMigrating("TouchControlMode", "touch_control_mode", "auto"));
    // Only "gameRawRelative" gives position 1; every other text falls to 0.
    mouse = s.readStringMigrating("MouseMode", "mouse_mode", "desktopAbsolute") == "gameRawRelative"
                ? 1
                : 0;
    muted = s.readDword("AudioMuted", "audio_muted", 0) != 0;
    // A missing value reads as 1, so the tray box starts checked.
    minimizeToTray = s.readDword("MinimizeToTray", "minimize_to_tray", 1) != 0;
    showCursor = s.readDword("ShowCursor", "show_cursor", 0) != 0;
    // A stored "default" and a missing value both become the empty id, which audioDeviceId reports
    // for the Windows default until a listing arrives.
    savedDeviceId_ = s.readStringMigrating("AudioDeviceId", "audio_device_id", "default");
    if (savedDeviceId_ == "default") savedDeviceId_.clear();
}

// The device id comes through audioDeviceId, so before any listing the saved id is written back
// unchanged, as the save test checks.
SettingsRecord SettingsPanel::record() const {
    SettingsRecord r;
    r.audioDeviceId = audioDeviceId();
    r.audioFormatIndex = audioFormat;
    r.audioLocationIndex = audioLocation;
    r.audioMuted = muted;
    r.minimizeToTray = minimizeToTray;
    r.showCursor = showCursor;
    r.scalingModeIndex = scaling;
    r.touchControlModeIndex = touch;
    r.mouseModeIndex = mouse;
    return r;
}

// Position 1 is the only one that load maps from "both"; every other position reads as receiver
// only.
std::vector<std::string> SettingsPanel::audioLocationItems() {
    return {text("receiver_only"), "PC + receiver"};
}
std::vector<std::string> SettingsPanel::audioFormatItems() {
    return {text("windows_22"), "Stereo 2.0", "Surround 5.1", "Surround 7.1"};
}
std::vector<std::string> SettingsPanel::scalingItems() {
    return {text("windows_26"), text("windows_27"), text("windows_28"), text("windows_29")};
}
std::vector<std::string> SettingsPanel::touchItems() {
    return {text("windows_32"), text("windows_33"), "Gamepad", "Touchpad / mouse",
            text("windows_34")};
}
std::vector<std::string> SettingsPanel::mouseItems() {
    return {text("windows_35"), text("windows_36")};
}

// Position 0 is the default entry, so list position i shows devices_[i - 1], matching
// audioDevice's numbering.
std::vector<std::string> SettingsPanel::audioDeviceItems() const {
    std::vector<std::string> items{text("windows_20")};
    for (const Device& d : devices_) items.push_back(d.name);
    return items;
}

void SettingsPanel::setAudioDevices(std::vector<AudioDeviceEntry> devices) {
    // The kept id is the current selection's; when the current selection is the default, the id
    // read at load is tried instead.
    const std::string keep = audioDeviceId().empty() ? savedDeviceId_ : audioDeviceId();
    devices_.clear();
    // From here on, audioDeviceId derives the id from audioDevice rather than from the saved id.
    devicesListed_ = true;
    // A listing that lacks the kept id leaves the default selected.
    audioDevice = 0;
    for (AudioDeviceEntry& d : devices) {
        devices_.push_back({std::move(d.id), std::move(d.name)});
        // The position is the size after push_back, so the first device is position 1. Keeping
        // "{dev-2}" in [{dev-1}, {dev-2}] gives 2, and a repeated id would select its later
        // position.
        if (!keep.empty() && devices_.back().id == keep) audioDevice = int(devices_.size());
    }
}

std::string SettingsPanel::audioDeviceId() const {
    if (!devicesListed_) return savedDeviceId_;
    // A position outside 1..devices_.size(), such as 7 with one device, reads as the default
    // instead of indexing past the list.
    if (audioDevice <= 0 || size_t(audioDevice) > devices_.size()) return {};
    return devices_[size_t(audioDevice) - 1].id;
}

std::string SettingsPanel::audioSummary() const {
    // kFormats starts at format position 1. Position 0 and anything past 3 read as automatic; for
    // example, audioFormat 2 gives kFormats[1], Surround 5.1.
    static const char* const kFormats[] = {"Stereo", "Surround 5.1", "Surround 7.1"};
    std::string s = "Audio: ";
    s += audioLocation == 1 ? std::string("PC + receiver") : text("receiver_only");
    s += " · ";
    // This reads devices_ directly, so before any listing the device part always says Default
    // Windows.
    s += audioDevice <= 0 || size_t(audioDevice) > devices_.size()
             ? std::string("Default Windows")
             : devices_[size_t(audioDevice) - 1].name;
    s += " · ";
    s += audioFormat >= 1 && audioFormat <= 3 ? std::string(kFormats[audioFormat - 1])
                                              : text("automatic");
    return s + text("host_message_19");
}

int SettingsPanel::windowHeight() const {
    return advancedShown ? WindowGeometry::kHeightShown : WindowGeometry::kHeightHidden;
}

int SettingsPanel::footerY() const {
    return advancedShown ? WindowGeometry::kFooterYShown : WindowGeometry::kFooterYHidden;
}

std::string SettingsPanel::advancedCaption() const {
    return text(advancedShown ? "hide_settings" : "advanced_settings");
}

// nullopt tells the caller to leave the note as it is. The capability check comes before the box's
// state, so an engine that cannot draw the cursor gets windows_42 whatever showCursor holds.
std::optional<std::string> SettingsPanel::cursorNote(bool engineRunning, bool cursorCapable) const {
    if (!engineRunning) return std::nullopt;
    if (!cursorCapable) return text("windows_42");
    return text(showCursor ? "windows_43" : "windows_44");
}

}  // namespace zel
