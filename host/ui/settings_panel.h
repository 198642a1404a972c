#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/settings.h"

namespace zel {

struct AudioDeviceEntry;

// The window's geometry that depends on the advanced settings being shown.
struct WindowGeometry {
    static constexpr int kWidth = 960;
    static constexpr int kCreateHeight = 650;
    static constexpr int kHeightHidden = 710;
    static constexpr int kHeightShown = 1010;
    static constexpr int kFooterYHidden = 644;
    static constexpr int kFooterYShown = 934;
    // The advanced controls sit this much lower than their table rectangles.
    static constexpr int kAdvancedShift = 60;
};

// The advanced settings' selectors and check boxes, the advanced toggle and
// what they decide (audio summary, cursor note, close to tray). Window thread
// only; the window and the console both show it. Selector positions are
// list indices in the order the item lists below give.
class SettingsPanel {
  public:
    // The stored choices (missing or unknown values give the first item).
    void load(HostSettings& settings);
    // The current choices as the settings store keeps them.
    SettingsRecord record() const;

    // Items in the current language, in list order.
    static std::vector<std::string> audioLocationItems();
    static std::vector<std::string> audioFormatItems();
    static std::vector<std::string> scalingItems();
    static std::vector<std::string> touchItems();
    static std::vector<std::string> mouseItems();
    // windows_20 (the Windows default), then the engine's devices by name.
    std::vector<std::string> audioDeviceItems() const;

    // The engine's listing arrived: the device selected before (by id, or the
    // saved id) stays selected when it is still listed, else the default.
    void setAudioDevices(std::vector<AudioDeviceEntry> devices);
    // Empty for the Windows default.
    std::string audioDeviceId() const;

    // "Audio: <location> · <device> · <format>" and host_message_19.
    std::string audioSummary() const;
    bool receiverOnlyAudio() const { return audioLocation != 1; }

    void toggleAdvanced() { advancedShown = !advancedShown; }
    int windowHeight() const;
    int footerY() const;
    std::string advancedCaption() const;

    // Closing or minimising hides the window instead of ending the program,
    // unless Windows is ending the session.
    bool closeHides(bool sessionEnding) const { return minimizeToTray && !sessionEnding; }

    // What the cursor note shows after the cursor box changed while an engine
    // runs: whether the receiver now shows the cursor, or how to get it when
    // the running engine cannot draw it. Without an engine the note stays.
    std::optional<std::string> cursorNote(bool engineRunning, bool cursorCapable) const;

    int audioDevice = 0;  // 0: the Windows default; i: devices[i - 1]
    int audioLocation = 0;
    int audioFormat = 0;
    int scaling = 0;
    int touch = 0;
    int mouse = 0;
    bool muted = false;
    bool minimizeToTray = true;
    bool showCursor = false;
    bool advancedShown = false;

  private:
    struct Device {
        std::string id, name;
    };
    std::vector<Device> devices_;
    std::string savedDeviceId_;  // chosen before the listing arrived
    bool devicesListed_ = false;
};

}  // namespace zel
