/*
 * Exercises the Linux file-backed settings store and related Linux services against real temporary
 * folders. The cases cover tolerance of damaged lines and a leftover temporary file, the exact
 * byte format of text values in both directions, the default store folder under XDG_CONFIG_HOME,
 * and launching Steam Big Picture from PATH.
 */
#include <gtest/gtest.h>
#include "base/fs.h"
#include "host/core/engine_supervisor.h"
#include "host/core/folders.h"
#include "host/core/settings_store.h"
#include "tests/support/engine_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

TEST(LinuxSettingsStore, DamagedLinesAndCrashLeftoversDoNotCostOtherValues) {
    TempDir dir;
    // Each line after the first probes one parse rule: no tabs, an unparsable number, a valid
    // number, an empty name, an unknown type, and a last line with neither tabs nor newline.
    ASSERT_TRUE(atomic_replace_file(dir.path() / "settings",
                                    "TvAddress\tsz\t10.0.0.9\n"
                                    "garbage line\n"
                                    "AudioMuted\tdword\tnot-a-number\n"
                                    "ShowCursor\tdword\t1\n"
                                    "\tsz\tnameless\n"
                                    "Odd\tblob\tx\n"
                                    "Lang"));
    // A writer that died between writing the temporary file and renaming it.
    ASSERT_TRUE(atomic_replace_file(dir.path() / "settings.tmp.keep", "half"));
    // A stray settings.tmp is left in the folder. Reading and writing the store must still work
    // with it present.
    std::filesystem::rename(dir.path() / "settings.tmp.keep", dir.path() / "settings.tmp");

    auto store = make_settings_store(path_to_utf8(dir.path()));
    EXPECT_EQ(store->readText("TvAddress"), "10.0.0.9");
    EXPECT_EQ(store->readNumber("ShowCursor"), 1u);
    // The unparsable dword line is skipped, so the name reads as absent rather than zero.
    EXPECT_EQ(store->readNumber("AudioMuted"), std::nullopt);
    // A write rewrites the whole file from what parsed, and the valid values must survive it.
    ASSERT_TRUE(store->writeText("Language", "id"));
    EXPECT_EQ(store->readText("TvAddress"), "10.0.0.9");
    EXPECT_EQ(store->readText("Language"), "id");
    // A tab in the name is refused before any file is touched.
    EXPECT_FALSE(store->writeText("Bad\tName", "x"));
}

// The line format on disk: only backslash, tab, newline and carriage return
// are escaped; every other byte (quotation marks, other control bytes, UTF-8)
// is written as it is. Files written so far must keep reading back the same.
TEST(LinuxSettingsStore, TextLinesKeepTheirByteFormat) {
    // The same text and line are checked both ways: writing the text must give exactly this line,
    // and reading this line must give back exactly this text.
    const std::string text = "a\\b\tc\nd\re\"f\bg\fh\x01i\x7F Kamar \xC2\xB7 TV\\";
    const std::string line =
        "Name\tsz\ta\\\\b\\tc\\nd\\re\"f\bg\fh\x01i\x7F Kamar \xC2\xB7 TV\\\\\n";
    TempDir dir;
    ASSERT_TRUE(make_settings_store(path_to_utf8(dir.path()))->writeText("Name", text));
    std::string written;
    ASSERT_TRUE(read_whole_file(dir.path() / "settings", written));
    EXPECT_EQ(written, line);

    TempDir other;
    ASSERT_TRUE(atomic_replace_file(other.path() / "settings", line));
    EXPECT_EQ(make_settings_store(path_to_utf8(other.path()))->readText("Name"), text);
}

TEST(LinuxSettingsStore, LivesInTheXdgConfigFolder) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", dir.path().string());
    // The roaming folder is the app folder under XDG_CONFIG_HOME, and the legacy config.json sits
    // in that same folder.
    EXPECT_EQ(default_host_folders().roaming, dir.path() / "zel-stream-host");
    EXPECT_EQ(default_host_folders().legacySettingsFile(),
              dir.path() / "zel-stream-host" / "config.json");
    // With no location given, the store is placed in default_host_folders().roaming.
    ASSERT_TRUE(make_settings_store()->writeText("TvAddress", "10.1.2.3"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "zel-stream-host" / "settings"));
    // A relative value is not an XDG folder.
    env.set("XDG_CONFIG_HOME", "relative/dir");
    // Only checks that a relative XDG_CONFIG_HOME is not used as given; the folder chosen instead
    // is not pinned here.
    EXPECT_NE(default_host_folders().roaming,
              std::filesystem::path("relative/dir/zel-stream-host"));
}

TEST(LinuxSteam, BigPictureStartsTheSteamFoundOnPath) {
    TempDir dir;
    const auto steam = dir.path() / "steam";
    // Shell built-ins only: the launcher's PATH holds nothing but this folder.
    ASSERT_TRUE(atomic_replace_file(steam, "#!/bin/sh\necho \"$@\" > \"$PWD/steam_args\"\n"));
    std::filesystem::permissions(steam, std::filesystem::perms::owner_all);
    bool started = false, withoutSteam = true;
    {
        ScopedEnv env;
        // A missing folder comes first on PATH, so the search must skip it and find steam in the
        // second entry.
        env.set("PATH", path_to_utf8(dir.path() / "missing") + ":" + path_to_utf8(dir.path()));
        started = launchSteamBigPicture();
        env.set("PATH", "/nonexistent");
        // With no steam on PATH, the launch reports failure.
        withoutSteam = launchSteamBigPicture();
    }
    ASSERT_TRUE(started);
    EXPECT_FALSE(withoutSteam);
    std::string args;
    // The script may finish after the launch returns, so the test polls with a limit of 10000. The
    // file is expected in the steam folder, so steam must run with that folder as its working
    // directory.
    EXPECT_TRUE(eventually(
        [&] { return read_whole_file(dir.path() / "steam_args", args) && !args.empty(); }, 10000));
    EXPECT_EQ(args, "-gamepadui steam://open/bigpicture\n");
}

}  // namespace
}  // namespace zel
