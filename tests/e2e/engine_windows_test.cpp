// The real Windows engine on this machine's graphics stack. Under Wine the
// device comes up and the listings work, while desktop duplication and the
// window-capture runtime are missing: sessions and probes must stop there
// with the step's own text, and the engine must go on listening.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/fs.h"
#include "base/net.h"
#include "base/text.h"
#include "engine/protocol/packets.h"
#include "tests/support/engine_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"
#include "tests/support/under_wine.h"

namespace zel {
namespace {

// Limit for each one-shot engine run started through run_and_capture.
constexpr int kRunTimeoutMs = 60000;
// Exact texts the engine prints under Wine when a capture step fails; the probe and session cases
// compare against them verbatim, so any change to the engine's wording must be made here too.
const std::string kDuplicationText = "Recreate desktop duplication failed: HRESULT -2147467263";
const std::string kActivationText = "Activate Windows Graphics Capture failed: HRESULT -2147221164";

// Removes every carriage return so the engine's CR LF line ends compare equal to the plain "\n" in
// the expected texts.
std::string lf(std::string s) {
    std::erase(s, '\r');
    return s;
}

// Full path of the running test executable: a null module handle asks for the current process's
// image, and the returned length sizes the UTF-16 string before conversion.
std::string own_path() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(path), length));
}

TEST(EngineOnWindows, ListsThePrimaryDisplay) {
    const RunResult r = run_and_capture(engine_binary(), {"--list-displays"}, kRunTimeoutMs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = lf(r.out);
    // The listing must open with an id of the form \\.\DISPLAY; each backslash is doubled once for
    // JSON and again for the C++ literal.
    EXPECT_EQ(out.rfind("[{\"id\":\"\\\\\\\\.\\\\DISPLAY", 0), 0u) << out;
    EXPECT_NE(out.find(",\"primary\":true}"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "]\n");
    // Each display object opens with exactly one brace, so counting '{' counts displays.
    if (running_under_wine()) {
        EXPECT_EQ(std::count(out.begin(), out.end(), '{'), 1) << "Wine has one display: " << out;
    }
}

TEST(EngineOnWindows, ProbesStopWhereTheGraphicsStackStops) {
    // The expected texts hold only for Wine's graphics stack, so the test is skipped anywhere
    // else.
    if (!running_under_wine()) GTEST_SKIP() << "the texts are Wine's missing parts";
    // A live top-level window whose numeric handle value is passed as --capture-window.
    TestWindow window(L"zel probe target", 320, 240);
    ASSERT_TRUE(window.handle());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"--probe-color-converter"}, 4, kDuplicationText},
        {{"--probe-color-converter", "--capture-output", "\\\\.\\DISPLAY7"},
         4,
         "Requested display is no longer attached: \\\\.\\DISPLAY7"},
        {{"--probe-bitrate-reconfigure"}, 5, kDuplicationText},
        {{"--probe-software-encoder"}, 6, kDuplicationText},
        {{"--probe-hevc-encoder"}, 12, kDuplicationText},
        {{"--probe-window-capture", "--capture-window", std::to_string(window.value())},
         15,
         kActivationText},
        // Found across processes by the test program's own image path.
        {{"--probe-window-capture", "--capture-application", own_path()}, 15, kActivationText},
        {{"--probe-window-capture", "--capture-application", "C:\\nothing\\here.exe"},
         15,
         "Window capture probe requires a live --capture-window or --capture-application"},
    };
    // Each case is its own engine run: after CR removal, stderr must be exactly the step's text
    // plus one newline, and stdout must stay empty.
    for (const auto& c : cases) {
        const RunResult r = run_and_capture(engine_binary(), c.args, kRunTimeoutMs);
        EXPECT_EQ(r.exitCode, c.code) << c.args[0];
        EXPECT_EQ(lf(r.err), c.err + "\n") << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// Opens a receiver connection with a capability packet; the session then
// runs until its capture fails.
net::Socket connect_receiver() {
    net::Socket s = net::tcp_socket();
    // If the connect fails, nothing is sent and the socket is returned as it is; the caller checks
    // valid().
    if (!net::connect(s, {net::kLoopbackAddress, 48300}, 5000)) return s;
    protocol::CapabilityPacket caps;
    caps.version = 2;
    caps.flags = protocol::kFlagUdp;
    caps.videoPort = 40000;
    caps.audioPort = caps.videoPort;  // no separate audio port
    caps.maxDatagram = 1400;
    caps.token = 1;  // the engine runs without a session token and takes any
    const auto packet = protocol::build_capability_packet(caps);
    net::send_all(s, packet.data(), packet.size());
    return s;
}

std::string read_status(const std::filesystem::path& path) {
    std::string content;
    read_whole_file(path, content);
    return content;
}

TEST(EngineOnWindows, ASessionEndsAtTheMissingCaptureStepAndTheEngineListensOn) {
    ASSERT_TRUE(net::startup());
    TestWindow window(L"zel session target", 320, 240);
    struct Case {
        std::vector<std::string> args;
        std::string text;  // under Wine
    } cases[] = {
        {{}, kDuplicationText},
        {{"--capture-window", std::to_string(window.value())}, kActivationText},
    };
    // Each case gets a fresh directory and engine, so the status file reflects only that engine's
    // sessions.
    for (const auto& c : cases) {
        TempDir dir;
        const auto status = dir.path() / "status.json";
        std::vector<std::string> args = {"--status-file", path_to_utf8(status)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EngineProcess engine;
        ASSERT_TRUE(engine.start(args));
        ASSERT_TRUE(engine.waitListening()) << engine.whyNotListening();
        // A second session after the first one fails shows that the engine accepts new receivers
        // after an error.
        for (int session = 0; session < 2; ++session) {
            net::Socket receiver = connect_receiver();
            ASSERT_TRUE(receiver.valid());
            // Outside Wine the failure text can differ, so only the error-state prefix with an
            // empty message start is required there.
            const std::string line = "{\"state\":\"error\",\"message\":\"" +
                                     (running_under_wine() ? c.text : std::string());
            // rfind at position 0 is a prefix test on the whole status file.
            EXPECT_TRUE(eventually([&] { return read_status(status).rfind(line, 0) == 0; }, 20000))
                << read_status(status);
            receiver.close();
        }
        if (running_under_wine()) {
            // The engine's own stderr is read unfiltered here, so the CR LF line end is matched
            // literally.
            EXPECT_NE(engine.child().standardError().find("Engine error 0: " + c.text + "\r\n"),
                      std::string::npos)
                << engine.child().standardError();
        }
        // Both failed sessions must leave the engine process running.
        EXPECT_TRUE(engine.child().running()) << "the engine listens on";
    }
    net::cleanup();
}

}  // namespace
}  // namespace zel
