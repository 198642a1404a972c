/*
 * Tests SettingsPanel against a fake settings store, with the language forced to English so
 * localised texts compare to fixed strings. Each test fills store.texts and store.numbers, loads a
 * panel through HostSettings, and checks one area of behaviour. The areas covered are list
 * positions and the round trip through saveSettings, fallbacks for unknown values, device
 * selection across listings, the audio summary, window geometry, close-to-tray and the cursor
 * note.
 */
#include "host/ui/settings_panel.h"

#include <gtest/gtest.h>

#include "host/core/engine_supervisor.h"
#include "host/ui/localisation.h"
#include "tests/support/fake_settings_store.h"

namespace zel {
namespace {

class SettingsPanelTest : public ::testing::Test {
  protected:
    // English fixes the expected strings, and the destructor puts automatic back so later tests
    // start from that mode.
    SettingsPanelTest() { set_language_mode(kLanguageEnglish); }
    ~SettingsPanelTest() override { set_language_mode(kLanguageAutomatic); }

    FakeSettingsStore store;
    // HostSettings reads and saves through store, which each test fills beforehand and inspects
    // afterwards.
    HostSettings settings{store, "/nonexistent/config.json"};
};

TEST_F(SettingsPanelTest, StoredChoicesComeBackAsListPositionsAndAreSavedAsTheyWere) {
    // Every value is chosen to land on a position other than 0, so a mapping that fell back to the
    // first item would fail.
    store.texts = {{"AudioLocation", "both"},        {"AudioFormat", "6"},
                   {"ScalingMode", "pixelPerfect"},  {"TouchControlMode", "touchpad"},
                   {"MouseMode", "gameRawRelative"}, {"AudioDeviceId", "{dev-2}"}};
    store.numbers = {{"AudioMuted", 1}, {"MinimizeToTray", 0}, {"ShowCursor", 1}};
    SettingsPanel p;
    p.load(settings);
    EXPECT_EQ(p.audioLocation, 1);
    // "6" matches the audio format text at position 2.
    EXPECT_EQ(p.audioFormat, 2);
    EXPECT_EQ(p.scaling, 3);
    // "touchpad" matches the touch mode text at position 3.
    EXPECT_EQ(p.touch, 3);
    EXPECT_EQ(p.mouse, 1);
    EXPECT_TRUE(p.muted);
    EXPECT_FALSE(p.minimizeToTray);
    EXPECT_TRUE(p.showCursor);

    // Before the engine listed its devices the saved one is kept as it is.
    const FakeSettingsStore before = store;
    // The store is emptied so the comparison shows exactly what saving the record writes,
    // including the device id that was never listed.
    store.texts.clear();
    store.numbers.clear();
    saveSettings(settings, p.record());
    EXPECT_EQ(store.texts, before.texts);
    EXPECT_EQ(store.numbers, before.numbers);
}

TEST_F(SettingsPanelTest, UnknownOrMissingValuesGiveTheFirstItemAndTheTrayDefaultsOn) {
    // "5" is no format text, the comparison is case-sensitive so "FIT" misses, and the empty touch
    // mode also ends at position 0.
    store.texts = {{"AudioFormat", "5"}, {"ScalingMode", "FIT"}, {"TouchControlMode", ""}};
    SettingsPanel p;
    p.load(settings);
    EXPECT_EQ(p.audioFormat, 0);
    EXPECT_EQ(p.scaling, 0);
    EXPECT_EQ(p.touch, 0);
    // No MinimizeToTray number is stored, so the readDword default of 1 applies.
    EXPECT_TRUE(p.minimizeToTray);
    // No AudioDeviceId is stored, so the "default" fallback becomes the empty id.
    EXPECT_EQ(p.audioDeviceId(), "");
}

TEST_F(SettingsPanelTest, TheDeviceListingKeepsTheSavedDeviceOrFallsBackToTheDefault) {
    store.texts = {{"AudioDeviceId", "{dev-2}"}};
    SettingsPanel p;
    p.load(settings);
    // The saved id is the second device listed, so the selection is position 2, and the items
    // begin with the default entry.
    p.setAudioDevices({{"{dev-1}", "Speakers"}, {"{dev-2}", "HDMI"}});
    EXPECT_EQ(p.audioDevice, 2);
    EXPECT_EQ(p.audioDeviceItems(),
              (std::vector<std::string>{text("windows_20"), "Speakers", "HDMI"}));
    EXPECT_EQ(p.audioDeviceId(), "{dev-2}");

    // A new listing without the device: the default, saved as "default".
    p.setAudioDevices({{"{dev-1}", "Speakers"}});
    EXPECT_EQ(p.audioDevice, 0);
    saveSettings(settings, p.record());
    EXPECT_EQ(store.texts["AudioDeviceId"], "default");

    // The user's own choice of the default stays the default.
    p.audioDevice = 1;
    EXPECT_EQ(p.audioDeviceId(), "{dev-1}");
    p.audioDevice = 0;
    EXPECT_EQ(p.audioDeviceId(), "");
}

TEST_F(SettingsPanelTest, AudioSummaryNamesLocationDeviceAndFormat) {
    SettingsPanel p;
    // One device is listed, so device position 1 is Speakers and 7 lies past the list.
    p.setAudioDevices({{"{dev-1}", "Speakers"}});
    const std::string tail = text("host_message_19");
    // Each case holds the location, device and format positions and the expected English text
    // without the host_message_19 tail.
    struct Case {
        int location, device, format;
        std::string expected;
    } cases[] = {
        {0, 0, 0, "Audio: Receiver only · Default Windows · Automatic"},
        {1, 1, 1, "Audio: PC + receiver · Speakers · Stereo"},
        {0, 1, 2, "Audio: Receiver only · Speakers · Surround 5.1"},
        {1, 0, 3, "Audio: PC + receiver · Default Windows · Surround 7.1"},
        // A position past the list reads as the default.
        {0, 7, 9, "Audio: Receiver only · Default Windows · Automatic"},
    };
    for (const Case& c : cases) {
        p.audioLocation = c.location;
        p.audioDevice = c.device;
        p.audioFormat = c.format;
        // The case text is streamed on failure, so the failing row can be identified.
        EXPECT_EQ(p.audioSummary(), c.expected + tail) << c.expected;
    }
    // In Indonesian only the localised pieces change; "Audio: ", the default device text and the
    // separators stay fixed.
    set_language_mode(kLanguageIndonesian);
    p.audioLocation = p.audioDevice = p.audioFormat = 0;
    EXPECT_EQ(p.audioSummary(), "Audio: " + text("receiver_only") + " · Default Windows · " +
                                    text("automatic") + text("host_message_19"));
}

TEST_F(SettingsPanelTest, AdvancedToggleGrowsTheWindowAndMovesTheFooter) {
    SettingsPanel p;
    // 710 and 644 are the hidden geometry values; two toggles return to them.
    EXPECT_EQ(p.windowHeight(), 710);
    EXPECT_EQ(p.footerY(), 644);
    EXPECT_EQ(p.advancedCaption(), text("advanced_settings"));
    p.toggleAdvanced();
    EXPECT_EQ(p.windowHeight(), 1010);
    EXPECT_EQ(p.footerY(), 934);
    EXPECT_EQ(p.advancedCaption(), text("hide_settings"));
    p.toggleAdvanced();
    EXPECT_EQ(p.windowHeight(), 710);
    EXPECT_EQ(p.footerY(), 644);
}

TEST_F(SettingsPanelTest, CloseHidesOnlyWithTheTrayBoxAndNeverWhenWindowsEndsTheSession) {
    SettingsPanel p;
    p.minimizeToTray = true;
    EXPECT_TRUE(p.closeHides(false));
    // An ending session overrides a checked tray box.
    EXPECT_FALSE(p.closeHides(true));
    p.minimizeToTray = false;
    EXPECT_FALSE(p.closeHides(false));
}

TEST_F(SettingsPanelTest, CursorNoteFollowsTheRunningEngine) {
    SettingsPanel p;
    p.showCursor = true;
    // Without a running engine there is no note, even with the cursor box checked.
    EXPECT_EQ(p.cursorNote(false, true), std::nullopt);
    EXPECT_EQ(p.cursorNote(true, true), text("windows_43"));
    // An engine that cannot draw the cursor gets windows_42 even though showCursor is set.
    EXPECT_EQ(p.cursorNote(true, false), text("windows_42"));
    p.showCursor = false;
    EXPECT_EQ(p.cursorNote(true, true), text("windows_44"));
}

}  // namespace
}  // namespace zel
