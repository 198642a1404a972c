#include "engine/input/linux/uinput.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/input/gamepad_status.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_uinput.h"

namespace zel {
namespace {

const std::string kPad1 = "ZEL Virtual Xbox 360 Controller 1";
const std::string kPad2 = "ZEL Virtual Xbox 360 Controller 2";

RemoteInputEvent pad_button(uint8_t player, uint16_t code, uint8_t action) {
    return {kInputGamepadButton, action, player, code, 0, 0};
}
RemoteInputEvent pad_axis(uint8_t player, uint16_t code, int32_t x) {
    return {kInputGamepadAxis, 1, player, code, x, 0};
}

size_t count(const std::vector<std::string>& log, const std::string& line) {
    return size_t(std::count(log.begin(), log.end(), line));
}

TEST(UinputDevice, SetUpInTheOrderTheKernelNeeds) {
    FakeUinput sys;
    const int fd = create_uinput_device(sys, UinputTouchScreen::layout());
    ASSERT_EQ(fd, 10);
    const std::vector<std::string> want = {
        "open /dev/uinput",    "10 UI_SET_PROPBIT 1",   // INPUT_PROP_DIRECT
        "10 UI_SET_EVBIT 1",   "10 UI_SET_KEYBIT 330",  // EV_KEY, BTN_TOUCH
        "10 UI_SET_EVBIT 3",                            // EV_ABS
        "10 UI_SET_ABSBIT 0",  "10 UI_SET_ABSBIT 1",   "10 UI_SET_ABSBIT 47", "10 UI_SET_ABSBIT 57",
        "10 UI_SET_ABSBIT 53", "10 UI_SET_ABSBIT 54",  "10 UI_ABS_SETUP 0",   "10 UI_ABS_SETUP 1",
        "10 UI_ABS_SETUP 47",  "10 UI_ABS_SETUP 57",   "10 UI_ABS_SETUP 53",  "10 UI_ABS_SETUP 54",
        "10 UI_DEV_SETUP",     "10 UI_DEV_CREATE",
    };
    EXPECT_EQ(sys.log, want);
    const auto& d = sys.devices[fd];
    EXPECT_EQ(d.name, "ZEL Virtual Touch Screen");
    EXPECT_EQ(d.axes[2].absinfo.maximum, 9) << "ten slots";
    EXPECT_EQ(d.axes[4].absinfo.maximum, 65535);

    const int pad = create_uinput_device(sys, xbox360_pad_layout(3));
    ASSERT_GE(pad, 0);
    const auto& p = sys.devices[pad];
    EXPECT_EQ(p.name, "ZEL Virtual Xbox 360 Controller 3");
    EXPECT_EQ(p.setup.id.bustype, BUS_USB);
    EXPECT_EQ(p.setup.id.vendor, 0x045E);
    EXPECT_EQ(p.setup.id.product, 0x028E);
    std::vector<unsigned long> keys;
    for (const auto& [request, value] : p.bits)
        if (request == UI_SET_KEYBIT) keys.push_back(value);
    EXPECT_EQ(keys,
              (std::vector<unsigned long>{BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT,
                                          BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR}));
    ASSERT_EQ(p.axes.size(), 8u);
    EXPECT_EQ(p.axes[0].absinfo.minimum, -32768);
    EXPECT_EQ(p.axes[4].code, ABS_Z);
    EXPECT_EQ(p.axes[4].absinfo.maximum, 255);
    EXPECT_EQ(p.axes[7].code, ABS_HAT0Y);
}

TEST(UinputDevice, AFailedStepClosesTheDescriptorAndReportsItsError) {
    FakeUinput sys;
    sys.failure = [](const std::string& line) { return line == "10 UI_DEV_SETUP" ? -EINVAL : 0; };
    EXPECT_EQ(create_uinput_device(sys, xbox360_pad_layout(1)), -EINVAL);
    EXPECT_EQ(sys.log.back(), "10 close");
    EXPECT_EQ(count(sys.log, "10 UI_DEV_CREATE"), 0u);
}

class UinputPads : public ::testing::Test {
  protected:
    FakeUinput sys;
    FakeClock clock;
};

TEST_F(UinputPads, EachPlayerGetsItsPadAtItsFirstEvent) {
    UinputGamepadBackend pads(sys, clock);
    EXPECT_EQ(pads.statusMessage(), "uinput belum diperiksa");
    pads.refresh();
    EXPECT_TRUE(pads.isAvailable());
    EXPECT_EQ(pads.statusMessage(),
              "uinput siap \xC2\xB7 virtual Xbox 360 \xC2\xB7 hingga 4 pemain");
    EXPECT_TRUE(sys.liveDevices().empty()) << "no pad before its player's first event";

    ASSERT_TRUE(pads.submit(pad_button(2, kPadA, 1)));
    ASSERT_TRUE(pads.submit(pad_button(2, kPadDpadUp, 1)));
    ASSERT_TRUE(pads.submit(pad_button(2, kPadDpadLeft, 1)));
    ASSERT_TRUE(pads.submit(pad_axis(2, kAxisLeftY, 1000)));
    ASSERT_TRUE(pads.submit(pad_axis(2, kAxisRightX, -32767)));
    ASSERT_TRUE(pads.submit(pad_axis(2, kAxisRightTrigger, 65535)));
    ASSERT_TRUE(pads.submit(pad_axis(2, kAxisLeftTrigger, 129)));
    EXPECT_EQ(sys.liveDevices(), std::vector<std::string>{kPad2});
    const auto* pad = sys.byName(kPad2);
    EXPECT_EQ(pad->writes.size(), 7u) << "one write per event";
    EXPECT_EQ(pad->writes.back().back().type, EV_SYN);
    EXPECT_EQ(pad->value(EV_KEY, BTN_A), 1);
    EXPECT_EQ(pad->value(EV_KEY, BTN_B), 0);
    EXPECT_EQ(pad->value(EV_ABS, ABS_Y), 1000) << "down stays positive";
    EXPECT_EQ(pad->value(EV_ABS, ABS_RX), -32767);
    EXPECT_EQ(pad->value(EV_ABS, ABS_RZ), 255);
    EXPECT_EQ(pad->value(EV_ABS, ABS_Z), 1);
    EXPECT_EQ(pad->value(EV_ABS, ABS_HAT0X), -1);
    EXPECT_EQ(pad->value(EV_ABS, ABS_HAT0Y), -1);

    EXPECT_FALSE(pads.submit(pad_button(5, kPadA, 1)));
    EXPECT_FALSE(pads.submit(pad_axis(1, kAxisLeftX, -32768)));
    EXPECT_EQ(sys.liveDevices(), std::vector<std::string>{kPad2}) << "refused events make no pad";
}

TEST_F(UinputPads, ResetSendsOneNeutralReportToEveryPadThatExists) {
    UinputGamepadBackend pads(sys, clock);
    pads.refresh();
    ASSERT_TRUE(pads.submit(pad_button(0, kPadB, 1)));
    ASSERT_TRUE(pads.submit(pad_button(4, kPadStart, 1)));
    ASSERT_TRUE(pads.submit(pad_axis(4, kAxisLeftX, 300)));
    const size_t writes1 = sys.byName(kPad1)->writes.size();
    pads.resetAll();
    for (const char* name :
         {"ZEL Virtual Xbox 360 Controller 1", "ZEL Virtual Xbox 360 Controller 4"}) {
        const auto* pad = sys.byName(name);
        ASSERT_NE(pad, nullptr) << name;
        for (const auto& [key, value] : pad->state)
            EXPECT_EQ(value, 0) << name << " " << key.second;
    }
    EXPECT_EQ(sys.byName(kPad1)->writes.size(), writes1 + 1);
    EXPECT_EQ(sys.liveDevices().size(), 2u) << "pads stay plugged in";
    ASSERT_TRUE(pads.submit(pad_button(1, kPadX, 1)));
    EXPECT_EQ(sys.byName(kPad1)->value(EV_KEY, BTN_B), 0) << "the report itself went neutral";
}

TEST_F(UinputPads, WithoutUinputEventsFailAndOpeningIsTriedOnceASecond) {
    struct Case {
        int error;
        std::string status;
    } cases[] = {
        {-ENOENT, "uinput tidak tersedia (/dev/uinput tidak ada)"},
        {-EACCES, "Akses ke /dev/uinput ditolak"},
        {-EMFILE, "/dev/uinput tidak dapat dibuka (errno 24)"},
    };
    for (const auto& c : cases) {
        FakeUinput missing;
        missing.failure = [&](const std::string& line) {
            return line == "open /dev/uinput" ? c.error : 0;
        };
        UinputGamepadBackend pads(missing, clock);
        pads.refresh();
        EXPECT_FALSE(pads.isAvailable());
        EXPECT_EQ(pads.statusMessage(), c.status);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(pads.submit(pad_button(1, kPadA, 1)));
            clock.advanceMs(100);
        }
        EXPECT_EQ(count(missing.log, "open /dev/uinput"), 1u) << c.status;
        clock.advanceMs(500);
        EXPECT_FALSE(pads.submit(pad_button(1, kPadA, 1)));
        EXPECT_EQ(count(missing.log, "open /dev/uinput"), 2u) << c.status;
    }
}

TEST_F(UinputPads, AFailedWriteDropsThePadAndTheNextEventMakesItAgain) {
    UinputGamepadBackend pads(sys, clock);
    pads.refresh();
    ASSERT_TRUE(pads.submit(pad_button(1, kPadA, 1)));
    sys.failure = [](const std::string& line) {
        return line.find(" write ") != std::string::npos ? -ENODEV : 0;
    };
    EXPECT_FALSE(pads.submit(pad_button(1, kPadB, 1)));
    EXPECT_EQ(pads.statusMessage(), "Mengirim input gamepad gagal (uinput errno 19)");
    EXPECT_TRUE(sys.liveDevices().empty());
    sys.failure = [](const std::string&) { return 0; };
    ASSERT_TRUE(pads.submit(pad_button(1, kPadX, 1)));
    const auto* pad = sys.byName(kPad1);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->value(EV_KEY, BTN_A), 1) << "the new pad gets the whole report";
    EXPECT_EQ(pad->value(EV_KEY, BTN_B), 1);
    EXPECT_EQ(pad->value(EV_KEY, BTN_X), 1);
}

TEST_F(UinputPads, EndingTheBackendDestroysItsPads) {
    {
        UinputGamepadBackend pads(sys, clock);
        pads.refresh();
        ASSERT_TRUE(pads.submit(pad_button(3, kPadA, 1)));
    }
    EXPECT_TRUE(sys.liveDevices().empty());
    for (const auto& [fd, d] : sys.devices) EXPECT_TRUE(d.closed) << fd;
}

TEST(UinputTouchScreen, ContactsAsSlotsWithTrackingIds) {
    FakeUinput sys;
    UinputTouchScreen screen(sys);
    int error = 0;
    ASSERT_TRUE(screen.create(error));
    auto& d = sys.devices.begin()->second;
    auto last = [&] {
        std::vector<std::string> out;
        for (const auto& e : d.writes.back())
            out.push_back(std::to_string(e.type) + ":" + std::to_string(e.code) + "=" +
                          std::to_string(e.value));
        return out;
    };
    EXPECT_FALSE(screen.touch(1, TouchPhase::Move, 5, 5)) << "a contact that is not down";
    EXPECT_FALSE(screen.touch(1, TouchPhase::Up, 5, 5));
    ASSERT_TRUE(screen.touch(2, TouchPhase::Down, 100, 200));
    EXPECT_EQ(last(), (std::vector<std::string>{"3:47=1", "3:57=0", "3:53=100", "3:54=200",
                                                "1:330=1", "3:0=100", "3:1=200", "0:0=0"}));
    ASSERT_TRUE(screen.touch(5, TouchPhase::Down, 7, 8));
    EXPECT_EQ(last(), (std::vector<std::string>{"3:47=4", "3:57=1", "3:53=7", "3:54=8", "3:0=100",
                                                "3:1=200", "0:0=0"}))
        << "single-touch position follows the first contact";
    ASSERT_TRUE(screen.touch(2, TouchPhase::Move, 300, 400));
    EXPECT_EQ(last(), (std::vector<std::string>{"3:47=1", "3:53=300", "3:54=400", "3:0=300",
                                                "3:1=400", "0:0=0"}));
    ASSERT_TRUE(screen.touch(2, TouchPhase::Up, 300, 400));
    EXPECT_EQ(last(), (std::vector<std::string>{"3:47=1", "3:57=-1", "3:0=7", "3:1=8", "0:0=0"}));
    ASSERT_TRUE(screen.touch(5, TouchPhase::Up, 7, 8));
    EXPECT_EQ(last(), (std::vector<std::string>{"3:47=4", "3:57=-1", "1:330=0", "0:0=0"}));
    ASSERT_TRUE(screen.touch(2, TouchPhase::Down, 1, 1));
    EXPECT_EQ(d.value(EV_ABS, ABS_MT_TRACKING_ID), 2) << "every touch gets a new id";
}

}  // namespace
}  // namespace zel
