/*
 * Checks status_view against JSON status texts: the header, detail and test-failure text of each
 * non-streaming state, and the streaming detail line built from its figures. The fixture forces
 * English texts so the expected strings match, then restores automatic language selection.
 */
#include "host/core/status_view.h"

#include <gtest/gtest.h>

#include "host/core/platform.h"
#include "host/ui/localisation.h"

namespace zel {
namespace {

class StatusViewTest : public ::testing::Test {
  protected:
    // Construction and destruction wrap each test, so no test passes its language mode on to the
    // next.
    StatusViewTest() { set_language_mode(kLanguageEnglish); }
    ~StatusViewTest() override { set_language_mode(kLanguageAutomatic); }
};

TEST_F(StatusViewTest, StatesGiveTheirHeaderAndDetail) {
    // In the third row both context flags are set: a ready state in the grace period keeps update
    // false and the header and detail empty, yet still reports the failed receiver test.
    struct Case {
        const char* json;
        PollContext context;
        bool update;
        const char* header;
        const char* detail;
        const char* testFailure;
    } cases[] = {
        {R"({"state":"ready","message":"ZEL Engine siap menerima receiver"})",
         {},
         true,
         "ZEL ENGINE ACTIVE",
         "ZEL Engine siap menerima receiver",
         ""},
        {R"({"state":"ready","message":""})",
         {},
         true,
         "ZEL ENGINE ACTIVE",
         "Ready to receive cast.",
         ""},
        {R"({"state":"ready","message":""})",
         {true, true},
         false,
         "",
         "",
         "Receiver test failed because the session disconnected before 3 minutes."},
        {R"({"state":"reconnecting","message":""})",
         {},
         true,
         "RECONNECTING",
         "Source changed; waiting for the receiver to reconnect.",
         ""},
        {R"({"state":"reconnecting","message":"Sumber berubah"})",
         {},
         true,
         "RECONNECTING",
         "Sumber berubah",
         ""},
        {R"({"state":"error","message":"Engine broke"})",
         {true, false},
         true,
         "ENGINE ERROR",
         "Engine broke",
         "Receiver test failed because ZEL Engine reported an error."},
        {R"({"state":"starting"})", {}, false, "", "", ""},
        {"", {}, false, "", "", ""},
    };
    // Every row must also leave streaming false, because only the streaming state sets it.
    for (const auto& c : cases) {
        const StatusView v = status_view(c.json, c.context);
        EXPECT_EQ(v.update, c.update) << c.json;
        EXPECT_EQ(v.header, c.header) << c.json;
        EXPECT_EQ(v.detail, c.detail) << c.json;
        EXPECT_EQ(v.receiverTestFailure, c.testFailure) << c.json;
        EXPECT_FALSE(v.streaming) << c.json;
    }
}

TEST_F(StatusViewTest, StreamingLineJoinsTheFigures) {
    const char* json =
        R"({"state":"streaming","message":"Streaming desktop aktif","backend":"NVIDIA NVENC","width":1920,)"
        R"("height":1080,"fps":60,"targetBitrateMbps":20,"mediaBitrateMbps":18.44,"audioDevice":"",)"
        R"("audioMuted":true,"cursorVisible":true,"receiverFps":59.6,"receiverTargetFps":60,)"
        R"("receiverMaxDecoderQueue":3,"codec":"H.264 Annex-B","audioChannels":6})";
    // Traced: receiverFps 59.6 rounds to 60 over receiverTargetFps 60, and mediaBitrateMbps 18.44
    // prints as 18.4. The empty audioDevice falls back to the platform's default output name, 6
    // channels read as 5.1, and the muted, cursor and queue fields each add their text.
    const StatusView v = status_view(json, {});
    EXPECT_TRUE(v.update);
    EXPECT_TRUE(v.streaming);
    EXPECT_EQ(v.header, "●  STREAMING");
    // The default output by the name the system gives it.
    EXPECT_EQ(v.detail,
              "60/60 FPS · Streaming 1920×1080 · target 20.0 Mbps · 18.4 Mbps · NVIDIA NVENC "
              "H.264 Annex-B · audio " +
                  std::string(host_os_name() == std::string("windows") ? "Default Windows"
                                                                       : "Default PulseAudio") +
                  " 5.1 / receiver audio muted · cursor visible · queue 3");
    // A minimal status: absent figures print as zero, no backend or codec means no separator for
    // them, a named device is shown as given, and audioMuted false adds nothing.
    const StatusView plain = status_view(
        R"({"state":"streaming","audioDevice":"HDMI","audioChannels":2,"fps":30,"audioMuted":false})",
        {});
    EXPECT_EQ(plain.detail,
              "0/30 FPS · Streaming 0×0 · target 0.0 Mbps · 0.0 Mbps · audio HDMI stereo");
    // The engine writes its measured frame rate with a fraction; without a
    // receiver target that rate is shown.
    const StatusView measured = status_view(
        R"({"state":"streaming","width":1280,"height":720,"fps":59.9,"receiverFps":59.6})", {});
    // With no receiverTargetFps, the engine's fps fills the second figure, shown here as 59, while
    // receiverFps 59.6 rounds to 60.
    EXPECT_EQ(measured.detail,
              "60/59 FPS · Streaming 1280×720 · target 0.0 Mbps · 0.0 Mbps · audio " +
                  std::string(default_audio_output_name()) + " stereo");
}

}  // namespace
}  // namespace zel
