/*
 * Tests the two Windows gamepad backends and the bus client against FakeWin32Devices, which
 * simulates the driver devices, records every open, request, wait, log line and still-open event,
 * and collects protocol violations. Time moves only when a test adds to calls.ticks, so the tests
 * can check that a missing or failing driver is tried again only after 1000 ticks. Further tests
 * pin the request bytes, the serial search, the bounded wait and cancel of requests the bus does
 * not answer, the status texts, and what resetAll() and destruction do to plugged-in controllers.
 * The last test runs the real system calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/input/gamepad_status.h"
#include "engine/input/win/vigem_gamepad_backend.h"
#include "engine/input/win/zel_gamepad_backend.h"
#include "tests/support/fake_win32_devices.h"

namespace zel {
namespace {

using namespace vigem;

// Action defaults to 1, a press.
RemoteInputEvent pad_button(uint8_t player, uint16_t code, uint8_t action = 1) {
    return {kInputGamepadButton, action, player, code, 0, 0};
}
// The axis value travels in x.
RemoteInputEvent pad_axis(uint8_t player, uint16_t code, int32_t x) {
    return {kInputGamepadAxis, 1, player, code, x, 0};
}

TEST(ZelGamepadBackend, MissingDriverIsTriedAtMostOnceASecond) {
    FakeWin32Devices calls;
    ZelGamepadBackend pads(calls);
    // refresh() has not run yet, so this is the status from before any check.
    EXPECT_EQ(pads.statusMessage(), "ZEL Virtual Gamepad belum diperiksa");
    pads.refresh();
    EXPECT_FALSE(pads.isAvailable());
    EXPECT_EQ(pads.statusMessage(), "Driver ZEL Virtual Gamepad belum terpasang");
    // Nine submits 100 ticks apart end 900 ticks after the failed open, and none of them opens the
    // driver again.
    for (int i = 0; i < 9; ++i) {
        calls.ticks += 100;
        EXPECT_FALSE(pads.submit(pad_button(1, kPadA)));
    }
    EXPECT_EQ(calls.zelOpens, 1);
    // Now 1000 ticks have passed, so the next submit opens again and, with the driver present,
    // succeeds.
    calls.ticks += 100;
    calls.zelPresent = true;
    EXPECT_TRUE(pads.submit(pad_button(1, kPadA)));
    EXPECT_EQ(calls.zelOpens, 2);
    EXPECT_TRUE(pads.isAvailable());
    EXPECT_EQ(pads.statusMessage(), "ZEL Virtual Gamepad siap untuk Player 1-4");
    EXPECT_TRUE(calls.violations.empty()) << testing::PrintToString(calls.violations);
}

TEST(ZelGamepadBackend, SendsTheWholeReportAndReopensAfterAFailedSend) {
    FakeWin32Devices calls;
    calls.zelPresent = true;
    ZelGamepadBackend pads(calls);
    // Player 0 is sent as player 1, as the expected report below shows.
    ASSERT_TRUE(pads.submit(pad_button(0, kPadB)));
    ASSERT_TRUE(pads.submit(pad_axis(3, kAxisLeftTrigger, 0x1234)));
    // Player 5 is refused before any send.
    EXPECT_FALSE(pads.submit(pad_button(5, kPadB)));
    ASSERT_EQ(calls.zelReports.size(), 2u) << "a refused event sends nothing";
    EXPECT_EQ(calls.zelReports[0], (PlayerReport{1, 0x02}));
    EXPECT_EQ(calls.zelReports[1], (PlayerReport{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}));

    calls.zelSendWorks = false;
    // A failed send marks the driver unavailable and starts the one-second wait.
    EXPECT_FALSE(pads.submit(pad_button(1, kPadX)));
    EXPECT_FALSE(pads.isAvailable());
    EXPECT_EQ(pads.statusMessage(), "Koneksi ke driver ZEL Virtual Gamepad terputus");
    calls.zelSendWorks = true;
    EXPECT_FALSE(pads.submit(pad_button(1, kPadX))) << "within the second";
    calls.ticks += 1000;
    EXPECT_TRUE(pads.submit(pad_button(1, kPadY)));
    // Each report carries the player's whole state, so X, pressed while its send failed, still
    // shows in the next report.
    EXPECT_EQ(calls.zelReports.back(), (PlayerReport{1, 0x0E})) << "B, X and Y";
    EXPECT_TRUE(calls.violations.empty()) << testing::PrintToString(calls.violations);
}

TEST(ZelGamepadBackend, ResetSendsPlayersInOrderUntilASendFails) {
    FakeWin32Devices calls;
    calls.zelPresent = true;
    ZelGamepadBackend pads(calls);
    ASSERT_TRUE(pads.submit(pad_button(2, kPadA)));
    calls.zelReports.clear();
    pads.resetAll();
    // Neutral reports go to players 1 to 4 in order, including players never used.
    ASSERT_EQ(calls.zelReports.size(), 4u);
    for (uint8_t p = 1; p <= 4; ++p) EXPECT_EQ(calls.zelReports[p - 1], (PlayerReport{p}));

    calls.zelReports.clear();
    calls.zelSendWorks = false;
    pads.resetAll();
    EXPECT_EQ(calls.zelReports.size(), 1u) << "stops at the first failed send";

    // Held buttons of a receiver that left while the driver was away do not
    // reach the next receiver's reports.
    calls.zelSendWorks = true;
    // The failed reset above started the one-second wait; without these ticks the next submit
    // would be refused.
    calls.ticks += 1000;
    ASSERT_TRUE(pads.submit(pad_button(3, kPadA)));
    calls.zelPresent = false;
    calls.zelSendWorks = false;
    EXPECT_FALSE(pads.submit(pad_button(3, kPadB)));
    pads.resetAll();
    calls.zelPresent = true;
    calls.zelSendWorks = true;
    calls.ticks += 1000;
    ASSERT_TRUE(pads.submit(pad_button(3, kPadX)));
    EXPECT_EQ(calls.zelReports.back(), (PlayerReport{3, 0x04})) << "X alone";
}

// A bus with one good interface.
FakeWin32Devices one_bus() {
    FakeWin32Devices calls;
    calls.interfaces = {{"\\\\?\\root#system#0001#{96e42b22}"}};
    return calls;
}

TEST(ViGEmBusClient, ConnectTakesTheFirstInterfaceThatOpensAndKnowsTheVersion) {
    struct Case {
        const char* what;
        std::vector<FakeWin32Devices::BusInterface> interfaces;
        uint32_t result;
        std::vector<std::string> log;
    } cases[] = {
        {"none", {}, kBusNotFound, {"list destroyed"}},
        {"does not open", {{"a", false}}, kBusAccessFailed, {"open a", "list destroyed"}},
        {"old version",
         {{"a", true, false}},
         kBusVersionMismatch,
         {"open a", "close bus", "list destroyed"}},
        {"third is good",
         {{"a", false}, {"b", true, false}, {"c"}, {"d"}},
         kBusSuccess,
         {"open a", "open b", "close bus", "open c", "list destroyed"}},
        {"last failure counts",
         {{"a", true, false}, {"b", false}},
         kBusAccessFailed,
         {"open a", "close bus", "open b", "list destroyed"}},
    };
    // Traced for "third is good": a does not open, b opens but fails the version check and is
    // closed, and c is taken, so d is never tried. "last failure counts" shows that when every
    // interface fails, the result is the last one's.
    for (const auto& c : cases) {
        FakeWin32Devices calls;
        calls.interfaces = c.interfaces;
        ViGEmBusClient client(calls);
        EXPECT_EQ(client.connect(), c.result) << c.what;
        EXPECT_EQ(calls.busLog, c.log) << c.what;
        EXPECT_EQ(client.connected(), c.result == kBusSuccess) << c.what;
        // Each version check sends size 8 and kBusVersion 1.
        for (const auto& r : calls.requests(kCheckVersionCode))
            EXPECT_EQ(r.in, (std::vector<uint8_t>{8, 0, 0, 0, 1, 0, 0, 0})) << c.what;
        EXPECT_TRUE(calls.violations.empty()) << c.what << testing::PrintToString(calls.violations);
        EXPECT_EQ(calls.liveEvents(), 0u) << c.what << ": every request's event is closed";
    }
    FakeWin32Devices calls = one_bus();
    ViGEmBusClient client(calls);
    ASSERT_EQ(client.connect(), kBusSuccess);
    // A second connect returns kBusAlreadyConnected and adds nothing to the log.
    EXPECT_EQ(client.connect(), kBusAlreadyConnected);
    // disconnect() cancels first, then closes the bus.
    client.disconnect();
    EXPECT_EQ(calls.busLog, (std::vector<std::string>{"open \\\\?\\root#system#0001#{96e42b22}",
                                                      "list destroyed", "cancel", "close bus"}));
}

TEST(ViGEmBusClient, AddSearchesASerialAndWaitsUntilReady) {
    FakeWin32Devices calls = one_bus();
    // Serials 1 and 2 are taken, so the search plugs in at 3 after two refused plug-ins.
    calls.busySerials = {1, 2};
    ViGEmBusClient client(calls);
    Xbox360Target target;
    // Before connect(), add() answers kBusNotFound.
    EXPECT_EQ(client.add(&target), kBusNotFound) << "not connected";
    ASSERT_EQ(client.connect(), kBusSuccess);
    ASSERT_EQ(client.add(&target), kBusSuccess);
    EXPECT_EQ(target.serial, 3u);
    EXPECT_EQ(target.state, Xbox360Target::kPluggedIn);
    const auto plugs = calls.requests(kPlugInCode);
    ASSERT_EQ(plugs.size(), 3u);
    // The third plug-in: size 16, serial 3, type 0, then vendor and product id little-endian.
    EXPECT_EQ(plugs[2].in,
              (std::vector<uint8_t>{16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x5E, 0x04, 0x8E, 0x02}));
    EXPECT_EQ(calls.requests(kWaitReadyCode).size(), 1u) << "only after the plug-in that worked";
    EXPECT_EQ(client.add(&target), kAlreadyConnected);
    Xbox360Target none;
    none.state = Xbox360Target::kNone;
    EXPECT_EQ(client.add(&none), kTargetUninitialised);
    EXPECT_EQ(client.add(nullptr), kInvalidTarget);

    // A bus without the wait-ready request still lets add() succeed; serials 1 and 2 are busy and
    // 3 is now taken, so the search ends at 4.
    calls.knowsWaitReady = false;
    Xbox360Target second;
    EXPECT_EQ(client.add(&second), kBusSuccess) << "a bus without wait-until-ready";
    EXPECT_EQ(second.serial, 4u);

    calls.knowsWaitReady = true;
    // A wait-ready failure unplugs the new serial again and leaves the target Initialised, so the
    // plugged set stays {3, 4}.
    calls.waitReadyError = ERROR_GEN_FAILURE;
    Xbox360Target third;
    EXPECT_EQ(client.add(&third), kBusAccessFailed);
    EXPECT_EQ(third.state, Xbox360Target::kInitialised);
    EXPECT_EQ(calls.pluggedSerials, (std::set<uint32_t>{3, 4})) << "unplugged again";
    EXPECT_TRUE(calls.violations.empty()) << testing::PrintToString(calls.violations);
    EXPECT_EQ(calls.liveEvents(), 0u);
}

TEST(ViGEmBusClient, EachAddTriesAFewSerialsAndTheNextGoesOnFromThere) {
    FakeWin32Devices calls = one_bus();
    // Every serial is busy except kSerialsPerAdd + 5.
    for (uint32_t s = 1; s <= 65535; ++s) calls.busySerials.insert(s);
    calls.busySerials.erase(kSerialsPerAdd + 5);
    ViGEmBusClient client(calls);
    ASSERT_EQ(client.connect(), kBusSuccess);
    Xbox360Target target;
    // One add tries only serials 1..kSerialsPerAdd, then gives up with kNoFreeSlot.
    EXPECT_EQ(client.add(&target), kNoFreeSlot);
    EXPECT_EQ(calls.requests(kPlugInCode).size(), kSerialsPerAdd);
    // The next add goes on from kSerialsPerAdd + 1 and finds the free serial four later.
    ASSERT_EQ(client.add(&target), kBusSuccess);
    EXPECT_EQ(target.serial, kSerialsPerAdd + 5);
    EXPECT_EQ(FakeWin32Devices::u32(calls.requests(kPlugInCode)[kSerialsPerAdd].in, 4),
              kSerialsPerAdd + 1);

    // After a controller came up the next search starts from 1 again; the
    // whole range is covered, 65535 wrapping round to 1.
    calls.busySerials.erase(2);
    Xbox360Target second;
    ASSERT_EQ(client.add(&second), kBusSuccess);
    EXPECT_EQ(second.serial, 2u);
    for (uint32_t s = 1; s <= 65535; ++s) calls.busySerials.insert(s);
    calls.busRequests.clear();
    Xbox360Target third;
    int refused = 0;
    // With every serial busy again, these adds make 65536 plug-in requests in all, serial 1 to
    // 65535 and then 1 again, and each add is refused.
    for (uint32_t i = 0; i < 65536 / kSerialsPerAdd; ++i)
        refused += client.add(&third) == kNoFreeSlot;
    EXPECT_EQ(refused, int(65536 / kSerialsPerAdd));
    const auto plugs = calls.requests(kPlugInCode);
    ASSERT_EQ(plugs.size(), 65536u);
    EXPECT_EQ(FakeWin32Devices::u32(plugs[0].in, 4), 1u);
    EXPECT_EQ(FakeWin32Devices::u32(plugs[65534].in, 4), 65535u);
    EXPECT_EQ(FakeWin32Devices::u32(plugs[65535].in, 4), 1u);
}

// A bus that never finishes a request costs the session's thread a bounded
// wait; the request is cancelled and the client lets the bus go.
TEST(ViGEmBusClient, ARequestTheBusDoesNotFinishIsCancelledAndTheBusDropped) {
    // code is the request the fake never answers; cancelGivesBack says whether cancelling
    // completes it; eventsLeft is how many request events stay open afterwards.
    struct Case {
        DWORD code;
        bool cancelGivesBack;
        uint32_t addResult;
        uint32_t submitResult;
        size_t eventsLeft;
    } cases[] = {
        {kWaitReadyCode, true, kBusAccessFailed, kBusNotFound, 0},
        {kWaitReadyCode, false, kBusAccessFailed, kBusNotFound, 1},
        {kPlugInCode, true, kBusAccessFailed, kBusNotFound, 0},
        {kSubmitXbox360Code, true, kBusSuccess, kBusNotFound, 0},
    };
    // Each case: the request waits kBusRequestLimitMs, is cancelled once, and the cancel waits
    // kBusCancelLimitMs. The client then closes the bus, so the later submit finds none and
    // answers kBusNotFound. When the cancel does not give the request back, its event stays open.
    for (const auto& c : cases) {
        FakeWin32Devices calls = one_bus();
        calls.unansweredCodes = {c.code};
        calls.cancelGivesBack = c.cancelGivesBack;
        ViGEmBusClient client(calls);
        ASSERT_EQ(client.connect(), kBusSuccess);
        Xbox360Target target;
        // In the submit case add() succeeds, because only the submit goes unanswered.
        EXPECT_EQ(client.add(&target), c.addResult) << c.code;
        EXPECT_EQ(client.submit(&target, Xbox360Report{}), c.submitResult) << c.code;
        EXPECT_FALSE(client.connected()) << c.code;
        ASSERT_GE(calls.waits.size(), 2u) << c.code << ": no wait had a limit";
        EXPECT_EQ(calls.waits.back(), kBusCancelLimitMs) << c.code;
        EXPECT_EQ(calls.waits[calls.waits.size() - 2], kBusRequestLimitMs) << c.code;
        EXPECT_EQ(std::count(calls.busLog.begin(), calls.busLog.end(), "cancel request"), 1)
            << c.code;
        EXPECT_EQ(calls.busLog.back(), "close bus") << c.code;
        EXPECT_EQ(calls.requests(kPlugInCode).size(), 1u) << c.code << ": no other serial tried";
        EXPECT_EQ(calls.liveEvents(), c.eventsLeft)
            << c.code << ": a request the bus kept keeps its event";
        EXPECT_TRUE(calls.violations.empty()) << c.code << testing::PrintToString(calls.violations);
    }
}

TEST(ViGEmBusClient, SubmitFailsOnlyWhenTheBusDeniesIt) {
    FakeWin32Devices calls = one_bus();
    ViGEmBusClient client(calls);
    Xbox360Target target;
    // Fields in order: buttons, the two triggers, then four sticks; -1 and 32767 appear as FF FF
    // and FF 7F in the bytes below.
    const Xbox360Report report{0x1000, 255, 0, -1, 32767, 0, 0};
    EXPECT_EQ(client.submit(&target, report), kBusNotFound);
    ASSERT_EQ(client.connect(), kBusSuccess);
    // Connected but not yet added, the target has no serial, so the answer is kInvalidTarget.
    EXPECT_EQ(client.submit(&target, report), kInvalidTarget) << "no serial yet";
    ASSERT_EQ(client.add(&target), kBusSuccess);
    EXPECT_EQ(client.submit(&target, report), kBusSuccess);
    EXPECT_EQ(calls.requests(kSubmitXbox360Code).back().in,
              (std::vector<uint8_t>{20,   0,    0,    0,    1,    0,    0, 0, 0x00, 0x10,
                                    0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0,    0}));
    // A general failure from the bus still counts as success; only access denied is reported, as
    // kInvalidTarget.
    calls.submitError = ERROR_GEN_FAILURE;
    EXPECT_EQ(client.submit(&target, report), kBusSuccess);
    calls.submitError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(client.submit(&target, report), kInvalidTarget);
    EXPECT_EQ(client.submit(nullptr, report), kInvalidTarget);
}

TEST(ViGEmBusClient, UnplugNeedsAPluggedInTarget) {
    FakeWin32Devices calls = one_bus();
    ViGEmBusClient client(calls);
    ASSERT_EQ(client.connect(), kBusSuccess);
    Xbox360Target target;
    // A fresh target was never plugged in.
    EXPECT_EQ(client.unplug(&target), kTargetNotPluggedIn);
    Xbox360Target none;
    none.state = Xbox360Target::kNone;
    EXPECT_EQ(client.unplug(&none), kTargetUninitialised);
    ASSERT_EQ(client.add(&target), kBusSuccess);
    calls.unplugError = ERROR_GEN_FAILURE;
    // A failed unplug leaves the target plugged in, so the next unplug can still succeed.
    EXPECT_EQ(client.unplug(&target), kRemovalFailed);
    calls.unplugError = 0;
    EXPECT_EQ(client.unplug(&target), kBusSuccess);
    EXPECT_EQ(target.state, Xbox360Target::kRemoved);
    EXPECT_EQ(calls.requests(kUnplugCode).back().in,
              (std::vector<uint8_t>{8, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(calls.pluggedSerials.empty());
}

TEST(VigemGamepadBackend, StatusTextsOfTheConnection) {
    {
        FakeWin32Devices calls;
        VigemGamepadBackend pads(calls);
        EXPECT_EQ(pads.statusMessage(), "ViGEmBus belum diperiksa");
        pads.refresh();
        EXPECT_FALSE(pads.isAvailable());
        EXPECT_EQ(pads.statusMessage(), "ViGEmBus belum terpasang");
        EXPECT_FALSE(pads.submit(pad_button(1, kPadA)));
    }
    {
        FakeWin32Devices calls;
        calls.interfaces = {{"a", true, false}};
        VigemGamepadBackend pads(calls);
        pads.refresh();
        EXPECT_EQ(pads.statusMessage(), "ViGEmBus tidak dapat dihubungkan");
    }
    {
        FakeWin32Devices calls = one_bus();
        VigemGamepadBackend pads(calls, [] { return std::unique_ptr<ViGEmBusClient>(); });
        pads.refresh();
        EXPECT_EQ(pads.statusMessage(), "Memori untuk ViGEmClient tidak tersedia");
        EXPECT_FALSE(pads.isAvailable());
    }
    FakeWin32Devices calls = one_bus();
    VigemGamepadBackend pads(calls);
    pads.refresh();
    EXPECT_TRUE(pads.isAvailable());
    EXPECT_EQ(pads.statusMessage(),
              "ViGEmBus siap \xC2\xB7 virtual Xbox 360 \xC2\xB7 hingga 4 pemain");
    EXPECT_TRUE(calls.pluggedSerials.empty()) << "controllers come with their player's first event";
}

TEST(VigemGamepadBackend, EachPlayerGetsAControllerAndConvertedReports) {
    FakeWin32Devices calls = one_bus();
    VigemGamepadBackend pads(calls);
    // Player 2's first event plugs in serial 1; player 0 counts as player 1 and gets serial 2.
    ASSERT_TRUE(pads.submit(pad_axis(2, kAxisLeftY, -32767)));
    ASSERT_TRUE(pads.submit(pad_axis(2, kAxisRightTrigger, 65535)));
    ASSERT_TRUE(pads.submit(pad_button(0, kPadGuide)));
    // -32768 is refused and sends nothing, so only three submits follow.
    EXPECT_FALSE(pads.submit(pad_axis(2, kAxisLeftY, -32768)));
    EXPECT_EQ(calls.pluggedSerials, (std::set<uint32_t>{1, 2}));
    const auto submits = calls.requests(kSubmitXbox360Code);
    ASSERT_EQ(submits.size(), 3u);
    EXPECT_EQ(submits[0].in, (std::vector<uint8_t>{20, 0, 0, 0, 1,    0,    0, 0, 0, 0,
                                                   0,  0, 0, 0, 0xFF, 0x7F, 0, 0, 0, 0}))
        << "-32767 down reaches the bus as 32767 up";
    // A trigger of 65535 reaches the bus as 0xFF in the right trigger byte.
    EXPECT_EQ(submits[1].in[11], 0xFF);
    EXPECT_EQ(FakeWin32Devices::u32(submits[2].in, 4), 2u) << "player 1's controller, serial 2";
    EXPECT_EQ(submits[2].in[9], 0x04) << "guide 0x0400";

    calls.submitError = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(pads.submit(pad_button(2, kPadA)));
    // The status shows the failing submit's result as a code_text hex code.
    EXPECT_EQ(pads.statusMessage(), "Mengirim input gamepad gagal (ViGEm 0xE0000003)");
    EXPECT_TRUE(calls.violations.empty()) << testing::PrintToString(calls.violations);
}

TEST(VigemGamepadBackend, FailedAddsAndRecordsSayWhy) {
    FakeWin32Devices calls = one_bus();
    calls.waitReadyError = ERROR_GEN_FAILURE;
    VigemGamepadBackend pads(calls);
    // The wait-ready failure makes add() return kBusAccessFailed, and the status shows that code.
    EXPECT_FALSE(pads.submit(pad_button(1, kPadA)));
    EXPECT_EQ(pads.statusMessage(), "Menambahkan virtual controller gagal (ViGEm 0xE0000009)");
    calls.waitReadyError = 0;
    EXPECT_FALSE(pads.submit(pad_button(1, kPadA))) << "within the second";
    calls.ticks += 1000;
    EXPECT_TRUE(pads.submit(pad_button(1, kPadA))) << "the next event after it tries again";

    FakeWin32Devices other = one_bus();
    // A target factory that returns no target leaves a status text of its own.
    VigemGamepadBackend noRecords(other, nullptr, [] { return std::unique_ptr<Xbox360Target>(); });
    EXPECT_FALSE(noRecords.submit(pad_button(1, kPadA)));
    EXPECT_EQ(noRecords.statusMessage(), "Target virtual Xbox 360 tidak dapat dibuat");
}

TEST(VigemGamepadBackend, AMissingOrRefusingBusIsTriedAtMostOnceASecond) {
    {
        FakeWin32Devices calls;  // no bus
        VigemGamepadBackend pads(calls);
        pads.refresh();
        // After refresh(), nine submits over 900 ticks list the bus interfaces no more.
        for (int i = 0; i < 9; ++i) {
            calls.ticks += 100;
            EXPECT_FALSE(pads.submit(pad_button(1, kPadA)));
        }
        EXPECT_EQ(calls.busLists, 1);
        calls.ticks += 100;
        calls.interfaces = {{"a"}};
        EXPECT_TRUE(pads.submit(pad_button(1, kPadA)));
        EXPECT_EQ(calls.busLists, 2);
        EXPECT_TRUE(pads.isAvailable());
    }
    FakeWin32Devices calls = one_bus();
    for (uint32_t s = 1; s <= 65535; ++s) calls.busySerials.insert(s);
    VigemGamepadBackend pads(calls);
    // Ten rounds at 0..900 ticks: each player searches once, with kSerialsPerAdd plug-ins each, so
    // one player's failed search does not block the other's.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(pads.submit(pad_button(1, kPadA)));
        EXPECT_FALSE(pads.submit(pad_button(2, kPadA)));
        calls.ticks += 100;
    }
    EXPECT_EQ(calls.requests(kPlugInCode).size(), 2 * kSerialsPerAdd)
        << "one search per player in the second";
    EXPECT_EQ(pads.statusMessage(), "Menambahkan virtual controller gagal (ViGEm 0xE0000002)");
    // The loop left the clock 1000 ticks on, so player 1 searches again.
    EXPECT_FALSE(pads.submit(pad_button(1, kPadA)));
    EXPECT_EQ(calls.requests(kPlugInCode).size(), 3 * kSerialsPerAdd);
    EXPECT_TRUE(calls.violations.empty()) << testing::PrintToString(calls.violations);
}

TEST(VigemGamepadBackend, ABusThatStopsAnsweringIsDroppedAndConnectedAgainLater) {
    FakeWin32Devices calls = one_bus();
    VigemGamepadBackend pads(calls);
    ASSERT_TRUE(pads.submit(pad_button(1, kPadA)));
    calls.unansweredCodes = {kSubmitXbox360Code};
    // The unanswered submit is cancelled and the bus dropped, so the status then shows
    // kBusNotFound.
    EXPECT_FALSE(pads.submit(pad_button(1, kPadB)));
    EXPECT_EQ(pads.statusMessage(), "Mengirim input gamepad gagal (ViGEm 0xE0000001)");
    EXPECT_FALSE(pads.isAvailable());
    EXPECT_EQ(calls.busLog.back(), "close bus");
    const size_t requests = calls.busRequests.size();
    // With the bus dropped, resetAll() sends nothing, yet it clears the held buttons, as the
    // X-alone report below shows.
    pads.resetAll();
    EXPECT_FALSE(pads.submit(pad_button(2, kPadB)));
    EXPECT_EQ(calls.busRequests.size(), requests) << "nothing sent within the second";

    calls.unansweredCodes.clear();
    calls.pluggedSerials.clear();  // the bus unplugged them with the handle
    calls.ticks += 1000;
    EXPECT_TRUE(pads.submit(pad_button(1, kPadX)));
    EXPECT_TRUE(pads.isAvailable());
    // Reconnected, player 1's controller is plugged in again at serial 1.
    EXPECT_EQ(calls.pluggedSerials, (std::set<uint32_t>{1}));
    EXPECT_EQ(calls.requests(kSubmitXbox360Code).back().in[9], 0x40)
        << "X alone: the reset neutralised the report";
    EXPECT_TRUE(calls.violations.empty()) << testing::PrintToString(calls.violations);
}

TEST(VigemGamepadBackend, ResetNeutralisesEachPluggedInControllerOnceAndTheEndUnplugsThem) {
    FakeWin32Devices calls = one_bus();
    {
        VigemGamepadBackend pads(calls);
        ASSERT_TRUE(pads.submit(pad_button(1, kPadA)));
        ASSERT_TRUE(pads.submit(pad_axis(3, kAxisLeftX, 500)));
        calls.busRequests.clear();
        pads.resetAll();
        const auto submits = calls.requests(kSubmitXbox360Code);
        ASSERT_EQ(submits.size(), 2u) << "players 2 and 4 have no controller";
        // Each neutral submit is all zero after the 8-byte header of size and serial.
        for (const auto& s : submits)
            EXPECT_EQ(std::vector<uint8_t>(s.in.begin() + 8, s.in.end()),
                      std::vector<uint8_t>(12, 0));
        EXPECT_EQ(calls.busRequests.size(), 2u);
        EXPECT_EQ(calls.pluggedSerials.size(), 2u) << "they stay plugged in";
    }
    // Destroying the backend unplugs its controllers, closes the bus and leaves no request event
    // open.
    EXPECT_TRUE(calls.pluggedSerials.empty());
    EXPECT_EQ(calls.busLog.back(), "close bus");
    EXPECT_EQ(calls.liveEvents(), 0u);
}

// The real calls: this system has neither driver (no ViGEmBus interface, no
// own device), so both report it and the manager stays on ViGEmBus.
TEST(GamepadBackendsOnThisSystem, NeitherDriverIsInstalled) {
    VigemGamepadBackend vigem(system_win32_device_calls());
    vigem.refresh();
    EXPECT_EQ(vigem.statusMessage(), "ViGEmBus belum terpasang");
    ZelGamepadBackend own(system_win32_device_calls());
    own.refresh();
    EXPECT_EQ(own.statusMessage(), "Driver ZEL Virtual Gamepad belum terpasang");
    EXPECT_FALSE(own.submit(pad_button(1, kPadA)));
}

}  // namespace
}  // namespace zel
