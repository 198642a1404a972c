/*
 * Exercises parse_command_line through a helper that adds a program name. It checks the settings
 * an empty option list yields and which refusal wins when several options are bad, with its exit
 * code and message. It also checks how accepted values are clamped, mapped or overridden, and how
 * numbers and the status and control file paths are read. Each test is table-driven, and every
 * failure is tagged with the arguments or a label so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/fs.h"
#include "engine/core/command_line.h"

namespace zel {
namespace {

// Takes the list by value and puts a program name in front, so each case lists only its options
// yet is shaped like a full command line.
CommandLineResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zel-engine-host");
    return parse_command_line(args);
}

TEST(CommandLine, DefaultsWithoutArguments) {
    // An empty option list must be accepted; these are the values the other tests start from, e.g.
    // 60 fps, 20 Mbps, profile 7, volume 1, and a drop interval of 0 with 5-second delay and
    // duration.
    const auto r = parse({});
    ASSERT_TRUE(r.accepted());
    const EngineSettings& s = r.settings;
    EXPECT_EQ(s.fps, 60u);
    EXPECT_EQ(s.bitrate, 20'000'000u);
    EXPECT_EQ(s.width, 0u);
    EXPECT_EQ(s.height, 0u);
    EXPECT_EQ(s.videoCodec, "auto");
    EXPECT_EQ(s.visualProfile, 7);
    EXPECT_TRUE(s.adaptiveBitrate);
    EXPECT_FLOAT_EQ(s.audioVolume, 1.0f);
    EXPECT_TRUE(s.statusFile.empty());
    EXPECT_TRUE(s.controlFile.empty());
    EXPECT_EQ(s.testDropEvery, 0u);
    EXPECT_EQ(s.testDropDelaySeconds, 5u);
    EXPECT_EQ(s.testDropDurationSeconds, 5u);
}

// Cases naming two bad options show which check runs first: codec (exit 2, empty message), visual
// profile (9), audio channels (10), fps (11), test impairment (8), output size (6), capture region
// (16). So "--visual-profile a --video-codec av1" ends with 2 and "--fps 0 --width 1" with 11,
// whatever order the options come in.
TEST(CommandLine, RefusalsInValidationOrder) {
    const char* kSize =
        "Supported resolutions are native, 1280x720, 1920x1080, 2560x1440, or 3840x2160";
    const char* kImpairment =
        "Test impairment requires interval >=2, delay 1..30, and duration 1..60 seconds";
    const char* kRegion = "Capture region width and height must be even and at least 64";
    // Delay and duration are checked even when the drop interval is 0, as the second impairment
    // row shows; a capture width of 64 with height 0 is refused, while 0 by 0 is accepted in the
    // next test.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"--video-codec", "H264"}, 2, ""},
        {{"--video-codec", "H264", "--visual-profile", "a"}, 2, ""},
        {{"--visual-profile", "a", "--video-codec", "av1"}, 2, ""},
        {{"--visual-profile", "a"}, 9, "Visual profile must be A, B, C, D, E, F, or G"},
        {{"--visual-profile", "AB"}, 9, "Visual profile must be A, B, C, D, E, F, or G"},
        {{"--visual-profile", "H", "--fps", "50"},
         9,
         "Visual profile must be A, B, C, D, E, F, or G"},
        {{"--audio-channels", "4"}, 10, "Audio channels must be auto, 2, 6, or 8"},
        {{"--audio-channels", "258"}, 10, "Audio channels must be auto, 2, 6, or 8"},
        {{"--audio-channels", "5", "--fps", "50"}, 10, "Audio channels must be auto, 2, 6, or 8"},
        {{"--fps", "50"}, 11, "FPS must be 30, 60, 120, or 144"},
        {{"--fps", "0", "--width", "1"}, 11, "FPS must be 30, 60, 120, or 144"},
        {{"--test-drop-video-every", "1"}, 8, kImpairment},
        {{"--test-drop-video-every", "0", "--test-drop-delay-seconds", "0"}, 8, kImpairment},
        {{"--test-drop-delay-seconds", "31"}, 8, kImpairment},
        {{"--test-drop-duration-seconds", "61"}, 8, kImpairment},
        {{"--test-drop-duration-seconds", "0", "--width", "5"}, 8, kImpairment},
        {{"--width", "1920"}, 6, kSize},
        {{"--height", "1080"}, 6, kSize},
        {{"--width", "1920", "--height", "1200"}, 6, kSize},
        {{"--width", "1920", "--height", "1080", "--capture-width", "63", "--capture-height", "64"},
         16,
         kRegion},
        {{"--capture-width", "64"}, 16, kRegion},
        {{"--capture-width", "64", "--capture-height", "65"}, 16, kRegion},
    };
    // EXPECT rather than ASSERT, so every row runs even after one fails; the joined arguments say
    // which.
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.exitCode, c.code) << joined;
        EXPECT_EQ(r.error, c.message) << joined;
    }
}

// Bitrate in Mbps is kept within 1 to 100 (0 gives 1, 250 gives 100) and volume within 0 to 1,
// with NaN leaving the default. A later repeat of an option wins. An unknown or misspelled name is
// skipped without taking the next argument, so "--bogus --fixed-bitrate" still turns adaptive
// bitrate off.
TEST(CommandLine, AcceptedValues) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const EngineSettings&)> check;
        const char* what;
    } cases[] = {
        {{"--bitrate-mbps", "0"},
         [](auto& s) { return s.bitrate == 1'000'000u; },
         "0 Mbps gives 1"},
        {{"--bitrate-mbps", "250"},
         [](auto& s) { return s.bitrate == 100'000'000u; },
         "capped at 100"},
        {{"--bitrate-mbps", "35"}, [](auto& s) { return s.bitrate == 35'000'000u; }, "35"},
        {{"--audio-volume", "3"},
         [](auto& s) { return s.audioVolume == 1.0f; },
         "volume clamps to 1"},
        {{"--audio-volume", "-1"},
         [](auto& s) { return s.audioVolume == 0.0f; },
         "volume clamps to 0"},
        {{"--audio-volume", "0.25"}, [](auto& s) { return s.audioVolume == 0.25f; }, "volume 0.25"},
        {{"--audio-volume", "nan"}, [](auto& s) { return s.audioVolume == 1.0f; }, "NaN keeps 1"},
        {{"--visual-profile"},
         [](auto& s) { return s.visualProfile == 7; },
         "profile without value"},
        {{"--visual-profile", "C"}, [](auto& s) { return s.visualProfile == 3; }, "profile C"},
        {{"--audio-channels", "auto"},
         [](auto& s) { return s.audioChannels == 0; },
         "auto channels"},
        {{"--audio-channels", "8"}, [](auto& s) { return s.audioChannels == 8; }, "8 channels"},
        {{"--fps", "144", "--fps", "30"}, [](auto& s) { return s.fps == 30u; }, "later overrides"},
        {{"--width", "2560", "--height", "1440"},
         [](auto& s) { return s.width == 2560u && s.height == 1440u; },
         "1440p"},
        {{"--capture-width", "0", "--capture-height", "0"},
         [](auto& s) { return s.region.width == 0u; },
         "whole display"},
        {{"--capture-x", "10", "--capture-y", "20", "--capture-width", "640", "--capture-height",
          "480"},
         [](auto& s) { return s.region.x == 10u && s.region.y == 20u && s.region.width == 640u; },
         "region"},
        {{"--session-token", "18446744073709551615"},
         [](auto& s) { return s.sessionToken == 18446744073709551615ull; },
         "full 64-bit token"},
        {{"--capture-window", "132456"},
         [](auto& s) { return s.captureWindow == 132456u; },
         "hwnd"},
        {{"--fixed-bitrate", "--audio-muted", "--show-cursor", "--video-codec", "hevc"},
         [](auto& s) {
             // --fixed-bitrate turns adaptiveBitrate off while the other two switches turn their
             // fields on; the codec keeps its lowercase text.
             return !s.adaptiveBitrate && s.audioMuted && s.showCursor && s.videoCodec == "hevc";
         },
         "switches"},
        {{"--test-drop-video-every", "10", "--test-drop-delay-seconds", "1",
          "--test-drop-duration-seconds", "60"},
         [](auto& s) { return s.testDropEvery == 10u && s.testDropDurationSeconds == 60u; },
         "impairment"},
        {{"--capture-application", "C:\\Games\\Caf\xC3\xA9.exe"},
         [](auto& s) { return s.captureApplication == u"C:\\Games\\Caf\u00E9.exe"; },
         "UTF-16 text"},
        {{"--probe-hevc-encoder", "--list-displays"},
         [](auto& s) { return s.probeHevcEncoder && s.listDisplays; },
         "jobs anywhere"},
        {{"--Fps", "50"}, [](auto& s) { return s.fps == 60u; }, "names are case-sensitive"},
        {{"--bogus", "--fixed-bitrate", "--status-file", "s.json", "--fps", "30"},
         [](auto& s) { return !s.adaptiveBitrate && s.fps == 30u; },
         "unknown names take no value"},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        ASSERT_TRUE(r.accepted()) << c.what << ": " << r.error;
        EXPECT_TRUE(c.check(r.settings)) << c.what;
    }
}

// Unsigned 32-bit values read the same on every platform: the way a C library
// whose unsigned long is 32 bits reads them (out-of-range magnitudes saturate,
// also negative ones; an in-range negative value wraps modulo 2^32).
TEST(CommandLine, Unsigned32BitValuesSaturateAlike) {
    // Each text is given as --capture-x and read into region.x. "-5" wraps to 2^32 - 5 =
    // 4294967291, and "-4294967295" to 1. Leading blanks and one sign are skipped, and reading
    // stops at the first non-digit ("12abc" is 12, "0x10" is 0). Text with no digits, the empty
    // value included, reads as 0 without a refusal.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"-1", 4294967295u},
        {"-4294967295", 1u},
        {"-4294967296", 4294967295u},
        {"-99999999999999999999", 4294967295u},
        {"-5", 4294967291u},
        {" 7", 7u},
        {"\t\n+8", 8u},
        {"12abc", 12u},
        {"0x10", 0u},
        {"+-3", 0u},
        {"- 3", 0u},
        {"abc", 0u},
        {"", 0u},
    };
    // With no capture width or height given, every row here is expected to be accepted, so only
    // the parsed x is compared.
    for (const auto& c : cases) {
        const auto r = parse({"--capture-x", c.text});
        ASSERT_TRUE(r.accepted()) << c.text;
        EXPECT_EQ(r.settings.region.x, c.value) << '"' << c.text << '"';
    }
    // Above 32 bits the bitrate is at its cap, not wrapped down to the floor.
    EXPECT_EQ(parse({"--bitrate-mbps", "4294967296"}).settings.bitrate, 100'000'000u);
    // 4294967397 is 2^32 + 101; it must also land on the cap.
    EXPECT_EQ(parse({"--bitrate-mbps", "4294967397"}).settings.bitrate, 100'000'000u);
}

// Status and control file options are read in a pass of their own, and each takes the next
// argument whatever it looks like. So "--status-file --control-file c.json" names a status file
// "--control-file" and leaves the control file empty. A missing value leaves the path empty, the
// last repeat wins, and UTF-8 bytes come back unchanged through path_to_utf8.
TEST(CommandLine, FilePathsFirstPass) {
    struct Case {
        std::vector<std::string> args;
        const char* status;
        const char* control;
    } cases[] = {
        {{"--status-file", "s.json"}, "s.json", ""},
        {{"--status-file"}, "", ""},
        {{"--fps", "30", "--status-file"}, "", ""},
        {{"--status-file", "--control-file", "c.json"}, "--control-file", ""},
        {{"--control-file", "c.json", "--status-file", "s.json"}, "s.json", "c.json"},
        {{"--status-file", "a.json", "--status-file", "b.json"}, "b.json", ""},
        {{"--status-file", "Kamar \xC2\xB7 TV.json"}, "Kamar \xC2\xB7 TV.json", ""},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        ASSERT_TRUE(r.accepted());
        EXPECT_EQ(path_to_utf8(r.settings.statusFile), c.status);
        EXPECT_EQ(path_to_utf8(r.settings.controlFile), c.control);
    }
    // The second pass does not know the file options, so a switch given as
    // their value still counts.
    EXPECT_FALSE(parse({"--status-file", "--fixed-bitrate"}).settings.adaptiveBitrate);
}

}  // namespace
}  // namespace zel
