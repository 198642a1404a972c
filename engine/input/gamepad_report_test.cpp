#include "engine/input/gamepad_report.h"

#include <gtest/gtest.h>

#include "engine/input/gamepad_status.h"
#include "engine/input/vigem_bus_protocol.h"

namespace zel {
namespace {

RemoteInputEvent button(uint8_t player, uint16_t code, uint8_t action) {
    return {kInputGamepadButton, action, player, code, 0, 0};
}
RemoteInputEvent axis(uint8_t player, uint16_t code, int32_t x, uint8_t action = 1) {
    return {kInputGamepadAxis, action, player, code, x, 0};
}

TEST(PlayerReports, EventsWriteTheLittleEndianFields) {
    PlayerReports r;
    EXPECT_EQ(r.apply(button(0, kPadA, 1)), 0u) << "player 0 is player 1";
    EXPECT_EQ(r.apply(button(1, kPadDpadRight, 1)), 0u);
    EXPECT_EQ(r.apply(axis(1, kAxisLeftX, -32767)), 0u);
    EXPECT_EQ(r.apply(axis(1, kAxisLeftY, 1000)), 0u);
    EXPECT_EQ(r.apply(axis(1, kAxisRightX, 32767)), 0u);
    EXPECT_EQ(r.apply(axis(1, kAxisRightY, -2)), 0u);
    EXPECT_EQ(r.apply(axis(1, kAxisLeftTrigger, 65535)), 0u);
    EXPECT_EQ(r.apply(axis(1, kAxisRightTrigger, 258)), 0u);
    const PlayerReport want = {1,    0x01, 0x40, 0x01, 0x80, 0xE8, 0x03, 0xFF,
                               0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0x01};
    EXPECT_EQ(r.report(0), want);

    EXPECT_EQ(r.apply(button(1, kPadA, 0)), 0u);
    EXPECT_EQ(read_player_report(r.report(0)).buttons, 0x4000) << "only d-pad right is left";
    EXPECT_EQ(r.apply({kInputGamepadNeutral, 0, 1, 0, 0, 0}), 0u);
    EXPECT_EQ(r.report(0), (PlayerReport{1})) << "neutral keeps the player byte";
    for (uint8_t p = 2; p <= 4; ++p) EXPECT_EQ(r.report(p - 1)[0], p);
}

TEST(PlayerReports, EventsThatBreakARuleChangeNothing) {
    struct Case {
        const char* what;
        RemoteInputEvent event;
        std::optional<size_t> player;
    } cases[] = {
        {"button 0", button(1, 0, 1), std::nullopt},
        {"button 16", button(1, 16, 1), std::nullopt},
        {"button 15", button(1, 15, 1), 0},
        {"button action 2", button(1, 1, 2), std::nullopt},
        {"player 5", button(5, 1, 1), std::nullopt},
        {"player 4", button(4, 1, 1), 3},
        {"axis action 0", axis(1, kAxisLeftX, 5, 0), std::nullopt},
        {"axis action 2", axis(1, kAxisLeftX, 5, 2), std::nullopt},
        {"axis 0", axis(1, 0, 5), std::nullopt},
        {"axis 7", axis(1, 7, 5), std::nullopt},
        {"stick -32768", axis(1, kAxisRightY, -32768), std::nullopt},
        {"stick 32768", axis(1, kAxisLeftX, 32768), std::nullopt},
        {"stick -32767", axis(1, kAxisRightY, -32767), 0},
        {"trigger -1", axis(1, kAxisLeftTrigger, -1), std::nullopt},
        {"trigger 65536", axis(1, kAxisRightTrigger, 65536), std::nullopt},
        {"neutral player 5", {kInputGamepadNeutral, 0, 5, 0, 0, 0}, std::nullopt},
        {"key kind", {kInputKey, 1, 1, 65, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        PlayerReports r;
        ASSERT_TRUE(r.apply(axis(1, kAxisLeftX, 77)));
        ASSERT_TRUE(r.apply(axis(4, kAxisLeftX, 77)));
        const PlayerReports before = r;
        EXPECT_EQ(r.apply(c.event), c.player) << c.what;
        if (!c.player) {
            for (size_t i = 0; i < kGamepadPlayers; ++i)
                EXPECT_EQ(r.report(i), before.report(i)) << c.what;
        }
    }
}

TEST(Xbox360Report, ButtonsTriggersAndInvertedY) {
    const uint16_t bits[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0x0020, 0x0010,
                             0x0400, 0x0040, 0x0080, 0x0001, 0x0002, 0x0004, 0x0008};
    for (uint16_t n = 1; n <= 15; ++n) {
        PlayerReports r;
        r.apply(button(1, n, 1));
        EXPECT_EQ(to_xbox360(r.report(0)).buttons, bits[n - 1]) << "button " << n;
    }
    struct Trigger {
        int32_t in;
        uint8_t out;
    } triggers[] = {{65535, 255}, {129, 1},     {128, 0},    {127, 0},
                    {0, 0},       {32767, 127}, {32768, 128}};  // 128 / 257 rounds to 0
    for (const auto& t : triggers) {
        PlayerReports r;
        r.apply(axis(1, kAxisLeftTrigger, t.in));
        r.apply(axis(1, kAxisRightTrigger, t.in));
        EXPECT_EQ(to_xbox360(r.report(0)).leftTrigger, t.out) << t.in;
        EXPECT_EQ(to_xbox360(r.report(0)).rightTrigger, t.out) << t.in;
    }
    PlayerReports r;
    r.apply(axis(2, kAxisLeftX, -32767));
    r.apply(axis(2, kAxisLeftY, -32767));
    r.apply(axis(2, kAxisRightX, 100));
    r.apply(axis(2, kAxisRightY, 32767));
    const Xbox360Report x = to_xbox360(r.report(1));
    EXPECT_EQ(x.thumbLX, -32767);
    EXPECT_EQ(x.thumbLY, 32767) << "down on the report is negative on the Xbox 360";
    EXPECT_EQ(x.thumbRX, 100);
    EXPECT_EQ(x.thumbRY, -32767);
}

TEST(VigemBusProtocol, RequestBytes) {
    using namespace vigem;
    EXPECT_EQ(check_version_request(), (std::array<uint8_t, 8>{8, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(plug_in_request(0x0102), (std::array<uint8_t, 16>{16, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0,
                                                                0x5E, 0x04, 0x8E, 0x02}));
    EXPECT_EQ(wait_ready_request(3), (std::array<uint8_t, 8>{8, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(unplug_request(65535), (std::array<uint8_t, 8>{8, 0, 0, 0, 0xFF, 0xFF, 0, 0}));
    const Xbox360Report x{0x1001, 255, 1, -32767, 32767, 2, -1};
    EXPECT_EQ(
        submit_request(4, x),
        (std::array<uint8_t, 20>{20,   0,    0,    0,    4,    0,    0,    0,    0x01, 0x10,
                                 0xFF, 0x01, 0x01, 0x80, 0xFF, 0x7F, 0x02, 0x00, 0xFF, 0xFF}));
}

TEST(VigemBusProtocol, CodesInTheStatusTexts) {
    EXPECT_EQ(vigem::code_text(vigem::kInvalidTarget), "E0000003");
    EXPECT_EQ(vigem::code_text(0x5), "5");
    EXPECT_EQ(gamepad_text::vigem_add_failed(vigem::kNoFreeSlot),
              "Menambahkan virtual controller gagal (ViGEm 0xE0000002)");
    EXPECT_EQ(gamepad_text::vigem_submit_failed(0xE0000003),
              "Mengirim input gamepad gagal (ViGEm 0xE0000003)");
}

}  // namespace
}  // namespace zel
