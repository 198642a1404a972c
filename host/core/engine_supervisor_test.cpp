// The supervisor with the real engine (readiness, reuse) and with the fake
// engine of tests/support where the engine has to misbehave on cue.
#include "host/core/engine_supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fs.h"
#include "host/core/json.h"
#include "host/core/platform.h"
#include "host/core/session_token.h"
#include "host/ui/localisation.h"
#include "tests/support/engine_process.h"
#include "tests/support/handle_probe.h"
#include "tests/support/output_holder.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

// The fake engine is looked for beside the running test executable, with the Windows executable
// suffix added on that platform only.
std::filesystem::path fake_engine_binary() {
    auto p = executable_path().parent_path() / "zel_fake_engine";
#ifdef _WIN32
    p += ".exe";
#endif
    return p;
}

// Each line is the text up to a line feed, without the feed, so "a\n\nb\n" gives {"a", "", "b"};
// text after the last line feed is dropped, so "a\nb" gives only {"a"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    return out;
}

// Each test gets its own temporary folder holding an install folder and an engine folder, a
// supervisor built by make(), and counters of the pauses that supervisor asks for.
class SupervisorTest : public ::testing::Test {
  protected:
    // English mode lets the tests compare lastError() with English texts; the default access code
    // "ab2d" is one the supervisor accepts.
    SupervisorTest() {
        set_language_mode(kLanguageEnglish);
        std::filesystem::create_directories(install());
        choices_.accessCode = "ab2d";
    }
    // Resetting here destroys the supervisor while the counters its sleep hook writes to still
    // exist; left to member order, pauses_ and pausedMs_, declared after supervisor_, would be
    // destroyed before it.
    ~SupervisorTest() override {
        supervisor_.reset();
        set_language_mode(kLanguageAutomatic);
    }

    // The install folder is where the supervisor looks for the engine and runtime; the engine
    // folder is where it copies and runs them, and where status, control and fake-mode files live.
    std::filesystem::path install() const { return dir_.path() / "install"; }
    std::filesystem::path engineDir() const { return dir_.path() / "engine"; }

    // The engine and, where the platform ships one, the oneVPL runtime (the
    // supervisor only checks and copies it, so any content does).
    void installEngine(const std::filesystem::path& binary, const std::string& fakeMode = {}) {
        // Overwriting lets a test install again after removing a file, as the oneVPL test does.
        std::filesystem::copy_file(binary, install() / engine_file_name(),
                                   std::filesystem::copy_options::overwrite_existing);
        // An empty runtime name means the platform ships no oneVPL runtime, so no runtime file is
        // written.
        if (*vpl_runtime_file_name()) {
            ASSERT_TRUE(atomic_replace_file(install() / vpl_runtime_file_name(), "runtime"));
        }
        std::filesystem::create_directories(engineDir());
        // Without a mode the fake engine is left to its default behaviour; the mode file goes in
        // the engine folder because that is where the started engine runs.
        if (!fakeMode.empty()) {
            ASSERT_TRUE(atomic_replace_file(engineDir() / "fake_engine_mode", fakeMode));
        }
    }

    // The readiness pause: counted, and slept for real unless the test only
    // needs the count (so the 6-second limit can cost no time).
    EngineSupervisor& make(bool realPauses = true) {
        // Every make() replaces the previous supervisor, and both folders point into this test's
        // temporary folder.
        EngineSupervisor::Config config;
        config.installFolder = install();
        config.engineFolder = engineDir();
        // Each pause is counted before any sleep, so with realPauses false a test still sees how
        // many pauses were asked for and their total length without waiting for them.
        config.sleepMs = [this, realPauses](int ms) {
            ++pauses_;
            pausedMs_ += ms;
            if (realPauses) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        // The choices hook returns choices_ as it is at each call, so a test that changes choices_
        // after make() affects the next start.
        supervisor_ = std::make_unique<EngineSupervisor>(config, [this] { return choices_; });
        return *supervisor_;
    }

    TempDir dir_;
    EngineChoices choices_;
    std::unique_ptr<EngineSupervisor> supervisor_;
    std::atomic<int> pauses_{0};
    std::atomic<int> pausedMs_{0};
};

TEST_F(SupervisorTest, CodeWithACharacterOutsideTheAlphabetIsRefused) {
    installEngine(fake_engine_binary());
    choices_.accessCode = "AB1D";
    auto& s = make();
    // The second argument to startEngine is the force flag; false means running settings are not
    // overridden.
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_EQ(s.lastError(), "Enter the complete 4-character device code");
    EXPECT_FALSE(s.engineRunning());
    // The code is refused before anything is copied, so the engine never reaches the engine
    // folder.
    EXPECT_FALSE(std::filesystem::exists(engineDir() / engine_file_name()));
}

TEST_F(SupervisorTest, MissingEngineInTheInstallFolderIsReported) {
    auto& s = make();
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_EQ(s.lastError(), "ZEL Engine runtime not found in the app folder");
}

TEST_F(SupervisorTest, MissingOneVplRuntimeInTheInstallFolderIsReported) {
    // Platforms whose runtime name is empty have nothing to check here.
    if (!*vpl_runtime_file_name()) GTEST_SKIP() << "this platform ships no oneVPL runtime";
    installEngine(fake_engine_binary());
    std::filesystem::remove(install() / vpl_runtime_file_name());
    auto& s = make();
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_EQ(s.lastError(), "ZEL Engine runtime not found in the app folder");
    EXPECT_FALSE(s.engineRunning());
    // A missing runtime stops the start before the engine itself is copied.
    EXPECT_FALSE(std::filesystem::exists(engineDir() / engine_file_name()));

    // Installed again, it travels into the engine folder with the engine.
    installEngine(fake_engine_binary());
    // Once the runtime is installed again the same supervisor starts, and the copied runtime keeps
    // the content written by installEngine.
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    std::string copied;
    EXPECT_TRUE(read_whole_file(engineDir() / vpl_runtime_file_name(), copied));
    EXPECT_EQ(copied, "runtime");
}

TEST_F(SupervisorTest, RealEngineStartsOnceAndIsReusedForTheSameSettings) {
    installEngine(engine_binary());
    choices_.audioMuted = true;
    auto& s = make();
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    const uint32_t pid = s.enginePid();
    EXPECT_NE(pid, 0u);
    std::string control;
    ASSERT_TRUE(read_whole_file(s.controlPath(), control));
    // The control file holds the volume default of 1.0, the mute set above, and the cursor default
    // of false.
    EXPECT_EQ(control, "{\"audioVolume\":1.0,\"audioMuted\":true,\"showCursor\":false}");

    // A second start with the same settings keeps the first process, which the unchanged pid
    // shows.
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    EXPECT_EQ(s.enginePid(), pid);

    const StatusView v = s.pollStatus();
    EXPECT_TRUE(v.update);
    EXPECT_EQ(v.header, "ZEL ENGINE ACTIVE");
    // Once the engine is ready, pollStatus reports an update with the active header.
    EXPECT_EQ(v.detail, "ZEL Engine siap menerima receiver");

    s.stopEngine();
    EXPECT_FALSE(s.engineRunning());
    // After stopping, the running key is empty: no settings are recorded as running.
    EXPECT_EQ(s.runningKey(), "");
}

TEST_F(SupervisorTest, EngineReceivesTheCommandLineValuesUnchanged) {
    installEngine(fake_engine_binary());
    // The window's code now is another cast's: the token comes from the code
    // the start was given.
    choices_.accessCode = "WXYZ";
    // The values contain braces, quotes and backslashes so that any rewriting on the way to the
    // engine would show up in the recorded arguments.
    choices_.audioDeviceId = "{0.0.0.00000000}.{ab}";
    choices_.audioFormatIndex = 2;
    choices_.captureApplication = "My \"Game\" \\ Deluxe";
    choices_.captureWindowTitle = "Title ending in \\";
    choices_.showCursor = true;
    auto& s = make();
    // The code given to this start, "ab2d", decides the session token, not the window's "WXYZ";
    // the expected list below holds the token of its upper-case form "AB2D".
    ASSERT_TRUE(s.startEngine({1280, 720, 30, 8, "h264", false}, false, "ab2d")) << s.lastError();
    std::string recorded;
    // The fake engine writes its arguments after it starts, so the read is retried until the file
    // exists.
    ASSERT_TRUE(eventually(
        [&] { return read_whole_file(engineDir() / "fake_engine_args.txt", recorded); }, 10000));
    const std::vector<std::string> expected = {"--status-file",
                                               path_to_utf8(engineDir() / "status.json"),
                                               "--visual-profile",
                                               "G",
                                               "--width",
                                               "1280",
                                               "--height",
                                               "720",
                                               "--fps",
                                               "30",
                                               "--bitrate-mbps",
                                               "8",
                                               "--video-codec",
                                               "h264",
                                               "--audio-device",
                                               "{0.0.0.00000000}.{ab}",
                                               "--audio-volume",
                                               "1.0",
                                               "--audio-channels",
                                               "6",
                                               "--control-file",
                                               path_to_utf8(engineDir() / "control.json"),
                                               "--session-token",
                                               std::to_string(sessionToken("AB2D")),
                                               "--capture-application",
                                               "My \"Game\" \\ Deluxe",
                                               "--capture-window-title",
                                               "Title ending in \\",
                                               "--fixed-bitrate",
                                               "--show-cursor"};
    // The fake engine records one argument per line, so the list compares argument by argument; a
    // size mismatch prints the whole record.
    auto actual = lines(recorded);
    ASSERT_EQ(actual.size(), expected.size()) << recorded;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << i;
    // On the command line the trailing backslash before the closing quote is doubled: "Title
    // ending in \" is written as "Title ending in \\" so that the quote is not read as an escaped
    // one.
    EXPECT_NE(s.lastCommandLine().find(" --capture-window-title \"Title ending in \\\\\""),
              std::string::npos)
        << s.lastCommandLine();
}

TEST_F(SupervisorTest, ChangedAudioDeviceWhileStreamingIsRefusedUnlessForced) {
    installEngine(fake_engine_binary());
    auto& s = make();
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    const uint32_t pid = s.enginePid();
    // The engine now reports a session.
    ASSERT_TRUE(atomic_replace_file(s.statusPath(), R"({"state":"streaming","message":"x"})"));

    ASSERT_TRUE(s.startEngine({}, false)) << "same settings are kept while streaming";
    choices_.audioDeviceId = "{other}";
    // A changed audio device needs a restart, which is refused while streaming and leaves the
    // running engine, with its pid, in place.
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_EQ(s.lastError(), "Stop streaming before changing preset or audio");
    EXPECT_EQ(s.enginePid(), pid);

    // With the force flag the engine is replaced, so a new, non-zero pid appears.
    ASSERT_TRUE(s.startEngine({}, true)) << s.lastError();
    EXPECT_NE(s.enginePid(), 0u);
    EXPECT_NE(s.enginePid(), pid);
}

// Before a streaming engine is terminated its receiver is asked to end the
// session, and the engine gets a bounded moment to leave "streaming" (and
// release the input it holds); an engine that is not streaming is just ended.
TEST_F(SupervisorTest, AStreamingEngineGetsItsSessionEndedBeforeItIsTerminated) {
    installEngine(fake_engine_binary());
    auto& s = make();
    int asked = 0;
    // The hook counts each request to end the session and, by writing "ready", plays a receiver
    // that ends it at once.
    s.setEndSession([&] {
        ++asked;
        // The receiver ends the session: the engine reports "ready".
        atomic_replace_file(s.statusPath(), R"({"state":"ready"})");
    });
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    s.stopEngine();
    EXPECT_EQ(asked, 0) << "a ready engine has no session to end";

    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    ASSERT_TRUE(atomic_replace_file(s.statusPath(), R"({"state":"streaming"})"));
    auto start = std::chrono::steady_clock::now();
    s.stopEngine();
    // The hook ran once, and since it reported "ready" at once, stopping took well under the
    // 2-second bound.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(s.engineRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

    // A session that does not end holds the stop up no longer than the limit.
    s.setEndSession([&] { ++asked; });
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    ASSERT_TRUE(atomic_replace_file(s.statusPath(), R"({"state":"streaming"})"));
    start = std::chrono::steady_clock::now();
    s.stopEngine();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(s.engineRunning());
    // The stop takes at least kEndSessionWaitMs, and the extra 4000 ms allows for terminating the
    // engine and for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(EngineSupervisor::kEndSessionWaitMs));
    EXPECT_LT(took, std::chrono::milliseconds(EngineSupervisor::kEndSessionWaitMs + 4000));
}

// Closing the host: the engine ends and no start runs any more.
TEST_F(SupervisorTest, NoEngineStartsAfterShutDown) {
    installEngine(fake_engine_binary());
    auto& s = make();
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    // After shutDown the supervisor refuses every later start, and no engine is started again.
    s.shutDown();
    EXPECT_FALSE(s.engineRunning());
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_FALSE(s.engineRunning());
}

TEST_F(SupervisorTest, EngineThatExitsDuringStartUpIsReportedAtTheNextCheck) {
    installEngine(fake_engine_binary(), "exit");
    auto& s = make();
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_EQ(s.lastError(), "ZEL Engine berhenti saat startup");
    // Noticed as an exit, not by running out of attempts.
    EXPECT_LT(pauses_.load(), EngineSupervisor::kReadyAttempts);
}

TEST_F(SupervisorTest, EngineThatNeverBecomesReadyIsReportedAfterSixSecondsAndKeepsRunning) {
    installEngine(fake_engine_binary(), "never-ready");
    // Pauses are only counted here, so the 6-second readiness limit costs no real time.
    auto& s = make(/*realPauses=*/false);
    EXPECT_FALSE(s.startEngine({}, false));
    EXPECT_EQ(s.lastError(), "ZEL Engine did not open port 48300");
    // The limit is 60 pauses totalling 6000 ms, so each pause is 6000 / 60 = 100 ms.
    EXPECT_EQ(pauses_.load(), 60);
    EXPECT_EQ(pausedMs_.load(), 6000);
    // The engine that never got ready is left running but has no running key, and stopEngine can
    // still end it.
    EXPECT_TRUE(s.engineRunning());
    EXPECT_EQ(s.runningKey(), "");
    s.stopEngine();
    EXPECT_FALSE(s.engineRunning());
}

TEST_F(SupervisorTest, AnEngineThatCannotStartIsTriedAgainThenReported) {
    // A file holding plain text cannot be started as a program, so every start attempt fails.
    const auto notAProgram = dir_.path() / "not_a_program";
    ASSERT_TRUE(atomic_replace_file(notAProgram, "not a program"));
    installEngine(notAProgram);
    auto& s = make(/*realPauses=*/false);
    EXPECT_FALSE(s.startEngine({}, false));
    // The message starts with the fixed prefix, which rfind from position 0 checks, and the next
    // line checks that a reason follows it.
    EXPECT_EQ(s.lastError().rfind("Unable to start ZEL Engine: ", 0), 0u) << s.lastError();
    EXPECT_GT(s.lastError().size(), std::string("Unable to start ZEL Engine: ").size());
    // The supervisor pauses between tries but not after the last, so N tries give N - 1 pauses of
    // kStartRetryPauseMs each.
    EXPECT_EQ(pauses_.load(), EngineSupervisor::kStartTries - 1);
    EXPECT_EQ(pausedMs_.load(),
              (EngineSupervisor::kStartTries - 1) * EngineSupervisor::kStartRetryPauseMs);
    EXPECT_FALSE(s.engineRunning());
}

TEST_F(SupervisorTest, ControlFileIsReplacedWhole) {
    // No engine is installed: the control file can be written without one.
    auto& s = make();
    choices_.showCursor = true;
    ASSERT_TRUE(s.writeControlFile());
    std::string control;
    ASSERT_TRUE(read_whole_file(s.controlPath(), control));
    EXPECT_EQ(control, "{\"audioVolume\":1.0,\"audioMuted\":false,\"showCursor\":true}");
    // The file is replaced as a whole, and no temporary file is left beside it.
    EXPECT_FALSE(std::filesystem::exists(engineDir() / "control.json.tmp"));
    s.stopEngine();  // nothing runs: harmless
}

TEST_F(SupervisorTest, AudioDeviceListingReadsIdsAndNames) {
    installEngine(fake_engine_binary());
    std::filesystem::copy_file(fake_engine_binary(), install() / engine_file_name(),
                               std::filesystem::copy_options::overwrite_existing);
    auto& s = make();
    // The listing runs the installed engine; ids and names come back with escaped quotes resolved
    // and UTF-8 bytes kept.
    const auto devices = s.listEngineAudioDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "{0.0.0.00000000}.{a1}");
    EXPECT_EQ(devices[0].name, "Speakers \"Living\"");
    EXPECT_EQ(devices[1].id, "{0.0.0.00000000}.{b2}");
    EXPECT_EQ(devices[1].name, "HDMI \xC2\xB7 TV");
}

TEST_F(SupervisorTest, EngineTakesNoHandleOfTheHostAlong) {
    installEngine(fake_engine_binary());
    auto& s = make();
    // Stands for the pipe of a device listing being started on another thread
    // just then: an engine holding it would keep that listing waiting.
    InheritablePipeProbe probe;
    ASSERT_TRUE(probe.valid());
    ASSERT_TRUE(s.startEngine({}, false)) << s.lastError();
    probe.closeWriter();
    // After the host closes its writer, no other process holds it, so the engine did not inherit
    // the host's handle.
    EXPECT_FALSE(probe.writerHeldElsewhere());
    // With the engine running, a listing gets its devices.
    EXPECT_EQ(s.listEngineAudioDevices().size(), 2u);
    EXPECT_TRUE(s.engineRunning());
}

TEST_F(SupervisorTest, HangingAudioDeviceListingGivesAnEmptyList) {
    installEngine(fake_engine_binary());
    // The listing runs in the install folder, so the mode file goes there.
    ASSERT_TRUE(atomic_replace_file(install() / "fake_engine_mode", "hang-listing"));
    auto& s = make();
    // A listing that never finishes gives an empty list instead of blocking the caller.
    EXPECT_TRUE(s.listEngineAudioDevices().empty());
}

TEST_F(SupervisorTest, AudioDeviceListingThatLeavesAHelperRunningReturnsItsDevicesAtOnce) {
    installEngine(fake_engine_binary());
    // In this mode the listing leaves a helper process that keeps the listing's pipe open.
    ASSERT_TRUE(atomic_replace_file(install() / "fake_engine_mode", "listing-leaves-holder"));
    auto& s = make();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(s.listEngineAudioDevices().size(), 2u);
    // The helper holds the listing's pipe open for 20 s unless released.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    // Releasing the helper ends it, so it does not outlive the test.
    EXPECT_TRUE(release_holder(install()));
}

}  // namespace
}  // namespace zel
