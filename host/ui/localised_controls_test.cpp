/*
 * Tests LocalisedControls against an in-memory caption map, and MainWindowModel::relabel. Table
 * captions follow a language change, while a caption the program replaced stays until the program
 * sets the table text again. Model texts are remapped only when they equal a table entry. The
 * fixture starts in Indonesian and restores the automatic mode afterwards.
 */
#include "host/ui/localised_controls.h"

#include <gtest/gtest.h>

#include <map>

#include "host/ui/localisation.h"
#include "host/ui/main_window_model.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fake_window_services.h"

namespace zel {
namespace {

// Captions live in a map keyed by control, and reading an unset control yields an empty string
// through operator[].
struct FakeCaptions : CaptionAccess {
    std::string caption(intptr_t c) override { return shown[c]; }
    void setCaption(intptr_t c, const std::string& text) override { shown[c] = text; }
    std::map<intptr_t, std::string> shown;
};

class LocalisedControlsTest : public ::testing::Test {
  protected:
    LocalisedControlsTest() { set_language_mode(kLanguageIndonesian); }
    ~LocalisedControlsTest() override { set_language_mode(kLanguageAutomatic); }
};

TEST_F(LocalisedControlsTest, RelabelFollowsTheLanguageButKeepsTextsTheProgramReplaced) {
    FakeCaptions captions;
    LocalisedControls list;
    list.add(1, "windows_8", captions);
    list.add(2, "windows_10", captions);
    list.add(3, "no_such_key", captions);
    EXPECT_EQ(captions.shown[1], "▶  CAST SEKARANG");
    EXPECT_EQ(captions.shown[3], "");  // an unknown key gives an empty caption
    // Stands for the program writing a dynamic status into control 2, so relabel must skip it.
    captions.shown[2] = "Receiver menolak perintah (HTTP 503).";

    EXPECT_FALSE(list.languageChanged());
    set_language_mode(kLanguageEnglish);
    EXPECT_TRUE(list.languageChanged());
    list.relabel(captions);
    EXPECT_FALSE(list.languageChanged());
    EXPECT_EQ(captions.shown[1], "▶  CAST NOW");
    EXPECT_EQ(captions.shown[2], "Receiver menolak perintah (HTTP 503).");

    // Once the program sets the table text again, the next change reaches it.
    captions.shown[2] = text("windows_10");
    set_language_mode(kLanguageIndonesian);
    list.relabel(captions);
    EXPECT_EQ(captions.shown[2], text("windows_10"));
    EXPECT_EQ(captions.shown[1], "▶  CAST SEKARANG");
}

TEST_F(LocalisedControlsTest, ModelTextsFromTheTableFollowTheLanguageAndOthersStay) {
    EXPECT_EQ(relabelled(""), "");
    const std::string indonesian = text("windows_14");
    set_language_mode(kLanguageEnglish);
    EXPECT_EQ(relabelled(indonesian), text("windows_14"));
    EXPECT_EQ(relabelled(text("windows_14")), text("windows_14"));
    // Composed and one-language texts are not table entries.
    EXPECT_EQ(relabelled("MEMULAI STREAM…"), "MEMULAI STREAM…");
    EXPECT_EQ(relabelled("Receiver  ·  Living room"), "Receiver  ·  Living room");
}

TEST_F(LocalisedControlsTest, ALanguageChangeWhileStreamingKeepsTheStreamingTexts) {
    FakeSettingsStore store;
    FakeWindowServices services;
    MainWindowModel model(store, services);
    StatusView streaming;
    streaming.update = true;
    streaming.state = "streaming";
    streaming.streaming = true;
    streaming.header = text("host_message_161");
    streaming.detail = "60/60 FPS · Streaming 1920×1080";
    // The streaming status is applied first, so the engine counts as busy. The status line and the
    // engine detail are set from data rather than from table keys.
    model.applyEngineStatus(streaming);
    model.showStatus("Receiver menolak perintah (HTTP 503).");

    set_language_mode(kLanguageEnglish);
    model.relabel();
    const MainWindowView& v = model.view();
    EXPECT_EQ(v.engineHeader, text("host_message_161"));
    EXPECT_EQ(v.castButton.caption, "▶  CAST NOW");
    // Relabelling changes captions only, and the enabled flags from the streaming state are kept.
    EXPECT_FALSE(v.castButton.enabled);
    EXPECT_TRUE(v.stopButton.enabled);
    EXPECT_EQ(v.stopButton.caption, text("windows_9"));
    EXPECT_EQ(v.statusLine, "Receiver menolak perintah (HTTP 503).");
    EXPECT_EQ(v.engineDetail, "60/60 FPS · Streaming 1920×1080");
}

}  // namespace
}  // namespace zel
