// Remote input end to end: the real engine on a private X server, the
// reference receiver's input scripts, and what arrived on the desktop read
// back through a test window and the X server's own pointer and keyboard
// state. uinput devices, which this machine's kernel may lack, are read from
// the log of a stand-in for /dev/uinput preloaded into the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/receiver_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_input_recorder.h"
#include "tests/support/xvfb.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// The receiver run to its end: exit code, JSON summary and error output.
RunResult run_receiver(const std::vector<std::string>& args) {
    // The receiver gets up to 60 s to run to its end before this helper gives up on it.
    return run_and_capture(receiver_binary(), args, 60000);
}

// The result of read_whole_file is not checked, so a file that cannot be read yet is not reported
// here; the polling callers simply read again on their next try.
std::string read_text(const std::filesystem::path& path) {
    std::string content;
    read_whole_file(path, content);
    return content;
}

// The devices the stand-in for /dev/uinput saw, from its log.
struct UinputDevice {
    // Taken from the rest of the "setup" line, so a name with spaces is kept whole.
    std::string name;
    bool created = false, destroyed = false;
    // Only the last value written for each (type, code) survives, which is enough to tell what a
    // device holds pressed or deflected at the end.
    std::map<std::pair<int, int>, int> state;  // (type, code) -> last value
    // Events of type 0 are counted here and never stored in state, so a test can tell how many
    // reports were written after a given point.
    int reports = 0;                           // SYN_REPORTs written
};

// Each log line starts with a file descriptor and a verb; "open" starts a new device, and every
// later line for that descriptor updates it until "close". For example "3 open", "3 setup ZEL
// Virtual Touch Screen", "3 event 3 57 -1" gives one device with that name and state {3,57} = -1.
std::vector<UinputDevice> read_uinput_log(const std::string& log) {
    std::vector<UinputDevice> devices;
    std::map<int, size_t> open;  // fd -> device
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int fd = -1;
        std::string what;
        words >> fd >> what;
        if (what == "open") {
            open[fd] = devices.size();
            devices.emplace_back();
            continue;
        }
        // Lines for a descriptor that was never opened, or is already closed, belong to no device
        // and are dropped.
        if (!open.count(fd)) continue;
        UinputDevice& d = devices[open[fd]];
        if (what == "setup") {
            // std::ws skips the gap after the verb so the name does not start with a space.
            std::getline(words >> std::ws, d.name);
        } else if (what == "create") {
            d.created = true;
        } else if (what == "destroy") {
            d.destroyed = true;
        } else if (what == "close") {
            // Only the mapping goes; the device stays in the list, and a later "open" on the same
            // descriptor number starts a separate device.
            open.erase(fd);
        } else if (what == "event") {
            int type = 0, code = 0, value = 0;
            words >> type >> code >> value;
            // Type 0 is the input layer's synchronisation event, which ends one report.
            if (type == 0)
                ++d.reports;
            else
                d.state[{type, code}] = value;
        }
    }
    return devices;
}

// A sanitizer runtime insists on being the first library loaded into a
// program built with it; the stand-in preloaded into such an engine goes
// after the runtime this test program carries (the engine is built alike).
std::string preload_list(const std::string& library) {
    // Each mapped file's path starts at the first '/' of its line in /proc/self/maps; if this
    // process carries libasan.so, the result lists that runtime first, as
    // "/path/libasan.so.N:library", otherwise it is the library alone.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find("/libasan.so") != std::string::npos) return path + ":" + library;
    }
    return library;
}

// Only devices that got a "create" match, and the first such one wins; nullptr when none exists,
// so callers assert before dereferencing.
const UinputDevice* find_device(const std::vector<UinputDevice>& devices, const std::string& name) {
    for (const auto& d : devices)
        if (d.created && d.name == name) return &d;
    return nullptr;
}

class RemoteInput : public ::testing::Test {
  protected:
    // An X server, the test window on it, and an engine; with fakeUinput the
    // engine finds the stand-in for /dev/uinput.
    void startEngine(bool fakeUinput = false) {
        xvfb_ = std::make_unique<XvfbServer>("640x480x24");
        ASSERT_EQ(xvfb_->error(), "");
        // The recorder's window lives on the X server started just above, so the order matters.
        recorder_ = std::make_unique<XInputRecorder>();
        ASSERT_EQ(recorder_->error(), "");
        status_ = dir_.path() / "status.json";
        uinputLog_ = dir_.path() / "uinput.log";
        ScopedEnv env;
        if (fakeUinput) {
            env.set("LD_PRELOAD",
                    preload_list(path_to_utf8(sibling_binary("libzel_fake_uinput.so"))));
            env.set("ZEL_FAKE_UINPUT_LOG", path_to_utf8(uinputLog_));
        }
        ASSERT_TRUE(engine_.start({"--status-file", path_to_utf8(status_)}))
            << engine_.child().error();
        ASSERT_TRUE(engine_.waitListening()) << engine_.whyNotListening();
    }
    // Always the same input.txt, so a second call replaces the first script; the write's result is
    // not checked.
    std::filesystem::path script(const std::string& text) {
        const auto path = dir_.path() / "input.txt";
        atomic_replace_file(path, text);
        return path;
    }
    std::string status() { return read_text(status_); }
    // Both fields are read from the same read of the file, so a state and message from two
    // different writes can't combine into a false match.
    bool statusIs(const std::string& state, const std::string& message, int timeoutMs) {
        return eventually(
            [&] {
                const std::string s = status();
                return json_field(s, "state") == state && json_field(s, "message") == message;
            },
            timeoutMs);
    }
    // Consecutive motion events at the same pixel count once, so the list holds only the distinct
    // positions the pointer went through, in order.
    std::vector<std::pair<int, int>> motions() {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : recorder_->events()) {
            if (e.what != "motion") continue;
            if (out.empty() || out.back() != std::make_pair(e.x, e.y)) out.push_back({e.x, e.y});
        }
        return out;
    }

    TempDir dir_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<XInputRecorder> recorder_;
    std::filesystem::path status_, uinputLog_;
    EngineProcess engine_;
};

#define START_ENGINE(...)              \
    do {                               \
        startEngine(__VA_ARGS__);      \
        if (HasFatalFailure()) return; \
    } while (false)

TEST_F(RemoteInput, PointerKeysAndWheelLandWhereMeantAndRefusedEventsChangeNothing) {
    START_ENGINE();
    const auto file = script(
        "200 move 2 0 0 65535 65535\n"
        "300 move 2 0 0 65536 0           # beyond the screen: refused\n"
        "400 move 2 0 0 0 0\n"
        "500 move 2 0 0 32768 32768\n"
        "600 key 1 0 65 0 0\n"
        "650 key 0 0 65 0 0\n"
        "700 button 0 0 4 0 -120          # one notch towards the user\n"
        "750 button 1 0 4 0 120           # and one away, whatever the action\n"
        "800 key 1 0 66 0 0 replay        # the sequence number of the one before\n"
        "850 key 1 0 67 0 0 age=2000\n"
        "900 key 1 1 68 0 0               # a key on a gamepad slot\n"
        "950 key 1 0 69 0 0 token=5\n"
        "1000 move 3 0 0 -5 3\n"
        "1100 move 2 0 0 0 65535\n");
    const auto r =
        run_receiver({"--duration", "1.6", "--no-audio", "--input-script", path_to_utf8(file)});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // Every one of the 14 script lines counts as sent, the refused ones too; refusal is judged by
    // what reached the desktop, not by the receiver.
    EXPECT_EQ(json_number(r.out, "inputEventsSent"), 14);
    // The X events may arrive after the receiver has exited, so wait for five positions before
    // comparing the whole list.
    EXPECT_TRUE(eventually([&] { return motions().size() >= 5; }, 3000));
    // 65535 on both axes lands on pixel 639,479 and 32768 on 320,240; the relative move of -5,3
    // then gives 315,243.
    EXPECT_EQ(motions(), (std::vector<std::pair<int, int>>{
                             {639, 479}, {0, 0}, {320, 240}, {315, 243}, {0, 479}}))
        << "the bottom-right pixel, the top-left one, the middle, 5 left and 3 down";
    // The wheel value picks the button: -120 becomes button 5 and 120 becomes button 4, each
    // pressed and released.
    EXPECT_EQ(recorder_->lines(),
              (std::vector<std::string>{"key-press a", "key-release a", "button-press 5",
                                        "button-release 5", "button-press 4", "button-release 4"}))
        << "nothing of the replayed, aged, wrong-slot or foreign-token keys";
    const std::string out = engine_.child().standardOutput();
    // The first and last occurrences are equal only if the line appears at most once; the next
    // check makes sure it appears at all.
    EXPECT_EQ(out.find("Remote input channel active"), out.rfind("Remote input channel active"))
        << out;
    EXPECT_NE(out.find("Remote input channel active"), std::string::npos) << out;
}

// SIGKILL leaves the engine nothing but a closed connection to notice. The
// touch contact goes first, then what was pressed, newest first.
void expect_all_released_after_kill(XInputRecorder& recorder, ChildProcess& receiver,
                                    const std::vector<std::string>& releases) {
    // Cleared first so that lines() afterwards holds only what the kill caused, in the order it
    // happened.
    recorder.clear();
    const auto killed = Clock::now();
    receiver.kill();
    // The poll allows 3 s so that a slow release still shows its figure, while the check below
    // requires it under 1000 ms.
    const bool released = eventually(
        [&] { return recorder.keysDown().empty() && recorder.pointer().buttons == 0; }, 3000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    ASSERT_TRUE(released) << testing::PrintToString(recorder.keysDown()) << " buttons "
                          << recorder.pointer().buttons;
    EXPECT_LT(ms, 1000) << "released " << ms << " ms after the kill";
    std::printf("[ figures  ] everything released %lld ms after the receiver was killed\n",
                static_cast<long long>(ms));
    EXPECT_TRUE(eventually([&] { return recorder.lines() == releases; }, 1000))
        << testing::PrintToString(recorder.lines());
}

// Each line presses or deflects something and nothing releases it, so whatever is still held when
// the receiver dies shows what the engine must let go.
constexpr const char* kHoldScript =
    "100 move 2 0 0 32768 32768\n"
    "200 key 1 0 160 0 0              # left shift\n"
    "250 key 1 0 65 0 0\n"
    "300 button 1 0 2 0 0             # right button\n"
    "350 touch 1 0 1 16384 16384\n"
    "400 touch 2 0 1 49152 16384\n"
    "450 pad-button 1 1 1 0 0         # A on pad 1\n"
    "460 pad-button 1 2 4 0 0         # Y on pad 2\n"
    "470 pad-axis 1 2 5 65535 0       # pad 2's left trigger all the way\n";

TEST_F(RemoteInput, NothingStaysPressedWhenTheReceiverIsKilled) {
    START_ENGINE();
    ChildProcess receiver;
    // A 60 s duration keeps the receiver alive until the test kills it.
    ASSERT_TRUE(receiver.start(
        receiver_binary(),
        {"--duration", "60", "--no-audio", "--input-script", path_to_utf8(script(kHoldScript))},
        {}));
    // Without uinput touch contact 1 is the pointer with the left button.
    ASSERT_TRUE(eventually(
        [&] {
            const auto p = recorder_->pointer();
            return recorder_->keysDown() == std::vector<std::string>{"a", "Shift_L"} &&
                   p.buttons == (Button1Mask | Button3Mask) && p.x == 479 && p.y == 120;
        },
        20000))
        << testing::PrintToString(recorder_->keysDown()) << " buttons "
        << recorder_->pointer().buttons << " at " << recorder_->pointer().x << ","
        << recorder_->pointer().y;
    expect_all_released_after_kill(
        *recorder_, receiver,
        {"button-release 1", "button-release 3", "key-release a", "key-release Shift_L"});
    EXPECT_EQ(recorder_->pointer().x, 479) << "the touch contact is lifted where it was";
    EXPECT_EQ(recorder_->pointer().y, 120);
    EXPECT_TRUE(statusIs("ready", "Receiver terputus; ZEL Engine tetap siap", 5000)) << status();
    EXPECT_EQ(json_field(status(), "gamepadAvailable"), "false");
    EXPECT_EQ(json_field(status(), "gamepadMessage"),
              "uinput tidak tersedia (/dev/uinput tidak ada)");
}

TEST_F(RemoteInput, NothingStaysPressedOnUinputDevicesEither) {
    START_ENGINE(true);
    // Written once the gamepad backend has been brought up.
    ASSERT_TRUE(statusIs("ready", "ZEL Engine siap menerima receiver", 5000)) << status();
    EXPECT_EQ(json_field(status(), "gamepadAvailable"), "true") << status();
    EXPECT_EQ(json_field(status(), "gamepadMessage"),
              "uinput siap \xC2\xB7 virtual Xbox 360 \xC2\xB7 hingga 4 pemain");
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(
        receiver_binary(),
        {"--duration", "60", "--no-audio", "--input-script", path_to_utf8(script(kHoldScript))},
        {}));
    const std::string pad1 = "ZEL Virtual Xbox 360 Controller 1",
                      pad2 = "ZEL Virtual Xbox 360 Controller 2",
                      screen = "ZEL Virtual Touch Screen";
    // Linux input event codes: EV_KEY, EV_ABS, BTN_A, BTN_Y and BTN_TOUCH.
    constexpr int kKey = 1, kAbs = 3, kBtnA = 0x130, kBtnY = 0x134, kBtnTouch = 0x14A;
    // ABS_Z is the left trigger; the others are the multitouch slot, tracking id and X position.
    constexpr int kAbsZ = 2, kSlot = 0x2F, kTrackingId = 0x39, kPositionX = 0x35;
    // Pad 2's full trigger is the script's last line, so once it shows as 255 everything the
    // script sent has landed.
    ASSERT_TRUE(eventually(
        [&] {
            const auto devices = read_uinput_log(read_text(uinputLog_));
            const auto* p2 = find_device(devices, pad2);
            // count is checked first because map::at throws for a missing key.
            return p2 && p2->state.count({kAbs, kAbsZ}) && p2->state.at({kAbs, kAbsZ}) == 255 &&
                   recorder_->keysDown().size() == 2;
        },
        20000))
        << read_text(uinputLog_);
    auto devices = read_uinput_log(read_text(uinputLog_));
    ASSERT_NE(find_device(devices, pad1), nullptr);
    ASSERT_NE(find_device(devices, screen), nullptr);
    EXPECT_EQ(find_device(devices, pad1)->state.at({kKey, kBtnA}), 1);
    EXPECT_EQ(find_device(devices, pad2)->state.at({kKey, kBtnY}), 1);
    EXPECT_EQ(find_device(devices, screen)->state.at({kKey, kBtnTouch}), 1);
    // With uinput the touch contacts go to the touch screen device, so only the right button is
    // down on the X pointer.
    EXPECT_EQ(recorder_->pointer().buttons, unsigned(Button3Mask)) << "touch is not the pointer";
    // Taken before the kill so that exactly one report written afterwards can be checked.
    const int pad1Reports = find_device(devices, pad1)->reports;
    const int pad2Reports = find_device(devices, pad2)->reports;

    expect_all_released_after_kill(*recorder_, receiver,
                                   {"button-release 3", "key-release a", "key-release Shift_L"});
    EXPECT_TRUE(statusIs("ready", "Receiver terputus; ZEL Engine tetap siap", 5000)) << status();
    devices = read_uinput_log(read_text(uinputLog_));
    const auto* touch = find_device(devices, screen);
    EXPECT_EQ(touch->state.at({kAbs, kSlot}), 0);
    // A tracking id of -1 in slot 0 is how the multitouch protocol lifts contact 1.
    EXPECT_EQ(touch->state.at({kAbs, kTrackingId}), -1) << "contact 1 lifted";
    EXPECT_EQ(touch->state.at({kKey, kBtnTouch}), 0);
    // The last X position written is left unchanged when the contact is lifted.
    EXPECT_EQ(touch->state.at({kAbs, kPositionX}), 49152) << "where it was last";
    for (const auto& name : {pad1, pad2}) {
        const auto* pad = find_device(devices, name);
        // Every button and axis either pad ever reported must be back to 0.
        for (const auto& [key, value] : pad->state)
            EXPECT_EQ(value, 0) << name << " " << key.first << ":" << key.second;
        EXPECT_FALSE(pad->destroyed) << "pads stay for the next receiver";
    }
    // The whole neutral state goes out as a single report per pad.
    EXPECT_EQ(find_device(devices, pad1)->reports, pad1Reports + 1) << "one neutral report";
    EXPECT_EQ(find_device(devices, pad2)->reports, pad2Reports + 1);
}

}  // namespace
}  // namespace zel
