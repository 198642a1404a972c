#include <gtest/gtest.h>

#include "base/fs.h"
#include "engine/core/control_file.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

TEST(ControlFile, ParsesSearchedKeys) {
    const ControlValues previous{0.4f, true, true};
    struct Case {
        const char* text;
        ControlValues expected;
    } cases[] = {
        {"{\"audioVolume\":0.5,\"audioMuted\":false,\"showCursor\":false}", {0.5f, false, false}},
        {"{\"audioVolume\":1.5,\"audioMuted\":\"yes\"}", {1.0f, false, true}},
        {"{\"audioVolume\": -2}", {0.0f, true, true}},
        {"{\"audioMuted\":\n  true}", {0.4f, true, true}},
        {"{\"showCursor\" :\tfalse}", {0.4f, true, false}},
        {"{\"audioMuted\"}", {0.4f, true, true}},  // no colon: kept
        {"{\"audioVol", {0.4f, true, true}},       // cut in the middle of a write
        {"", {0.4f, true, true}},
        {"{\"audioMuted\":tru", {0.4f, false, true}},  // cut value reads as false
        {"{\"audioVolume\":x}", {0.0f, true, true}},   // strtod gives 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_control_text(c.text, previous), c.expected) << c.text;
}

// The volume is read where the blanks after the colon end, however many there
// are and however much text follows.
TEST(ControlFile, VolumeAfterAnyAmountOfBlanks) {
    const ControlValues previous{0.4f, true, true};
    const std::string blanks = std::string(100, ' ') + "\r\n" + std::string(5000, '\t') + "\v\f";
    const std::string zeros(200, '0');
    const std::string tail = ",\"pad\":\"" + std::string(1 << 20, 'x') + "\"}";
    struct Case {
        std::string text;
        float volume;
    } cases[] = {
        {"{\"audioVolume\":" + blanks + "0.25}", 0.25f},
        {"{\"audioVolume\":" + blanks + "0.5" + tail, 0.5f},
        {"{\"audioVolume\": " + zeros + "0.75}", 0.75f},
        {"{\"audioVolume\":" + blanks + "2.5e-1}", 0.25f},
        {"{\"audioVolume\":" + blanks + "\"0.5\"}", 0.0f},  // not a number: strtod gives 0
        {"{\"audioVolume\":" + blanks, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_control_text(c.text, previous).volume, c.volume)
            << c.text.substr(0, 40) << "... (" << c.text.size() << " characters)";
    }
}

TEST(ControlFile, MissingFileOrPathKeepsPreviousValues) {
    const ControlValues previous{0.7f, true, false};
    EXPECT_EQ(readControl({}, previous), previous);
    TempDir dir;
    EXPECT_EQ(readControl(dir.path() / "control.json", previous), previous);
    ASSERT_TRUE(atomic_replace_file(dir.path() / "control.json", "{\"audioMuted\":false}"));
    EXPECT_EQ(readControl(dir.path() / "control.json", previous),
              (ControlValues{0.7f, false, false}));
}

// Only the start of an oversized file is read: the key behind 10 MB of
// padding is not seen, the one before it is.
TEST(ControlFile, OnlyTheStartOfAHugeFileIsRead) {
    TempDir dir;
    const auto path = dir.path() / "control.json";
    const std::string text =
        "{\"audioMuted\":true," + std::string(10 << 20, ' ') + "\"showCursor\":true}";
    ASSERT_TRUE(atomic_replace_file(path, text));
    EXPECT_EQ(readControl(path, {0.5f, false, false}), (ControlValues{0.5f, true, false}));
}

}  // namespace
}  // namespace zel
