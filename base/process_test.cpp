/*
 * Exercises the process helpers: the CPU share meter, figures about the running process, Windows
 * argument quoting, and child processes from run_and_capture and ChildProcess. Each child test
 * runs zel_test_child from beside the test binary and picks its behaviour with the first argument.
 * Captured output has carriage returns stripped, so one expectation fits both systems.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/handle_probe.h"
#include "tests/support/output_holder.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zel {
namespace {

// Each result is the process-time step over the system-time step: (150-100)/(1200-1000) = 25. The
// final 50 = (200-100)/(1600-1400) holds only if rejected pairs are still stored as the new
// baseline; measuring from {150, 1200} would give 12.5.
TEST(Process, CpuShareMeterRules) {
    CpuShareMeter meter;
    EXPECT_EQ(meter.sample(CpuTimes{100, 1000}), 0.0) << "first call only stores the pair";
    EXPECT_DOUBLE_EQ(meter.sample(CpuTimes{150, 1200}), 25.0);
    EXPECT_EQ(meter.sample(CpuTimes{160, 1200}), 0.0) << "system time did not advance";
    EXPECT_EQ(meter.sample(CpuTimes{100, 1400}), 0.0) << "process time went backwards";
    EXPECT_DOUBLE_EQ(meter.sample(CpuTimes{200, 1600}), 50.0);
}

TEST(Process, OwnFiguresAreAvailable) {
    CpuTimes t;
    ASSERT_TRUE(read_cpu_times(t));
    EXPECT_GT(t.system, 0u);
    EXPECT_GT(working_set_bytes(), 1024u * 1024u);
    EXPECT_GT(current_process_id(), 0u);
}

// Text without spaces or quotes passes unchanged, backslashes included. Empty text becomes two
// quotes. Backslashes are doubled only before a quotation mark, including the closing one added
// after a trailing backslash. An embedded quote forces quoting and is itself escaped.
TEST(Process, WindowsArgumentQuoting) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\ZEL\\", "\"C:\\Program Files\\ZEL\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"C:\\no\\spaces", "C:\\no\\spaces"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

std::filesystem::path child_program() {
    auto p = executable_path().parent_path() / "zel_test_child";
#ifdef _WIN32
    p += ".exe";
#endif
    return p;
}

// The first echo argument becomes the exit code and the rest come back one per line, so spaces, a
// quotation mark and multi-byte UTF-8 must all survive the trip. The done line on standard error
// shows the two streams are captured separately.
TEST(Process, RunAndCaptureGetsOutputAndExitCode) {
    const auto r = run_and_capture(
        child_program(), {"echo", "7", "two words", "q\"uote", "Kamar \xC2\xB7 TV"}, 30000);
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 7);
    std::string out = r.out, err = r.err;
    std::erase(out, '\r');  // a Windows console program writes CR LF
    std::erase(err, '\r');
    EXPECT_EQ(out, "two words\nq\"uote\nKamar \xC2\xB7 TV\n");
    EXPECT_EQ(err, "done\n");
}

// wait(100) returning nothing shows the child still runs; right after kill(), running() is already
// false and wait(0) has the exit.
TEST(Process, KillEndsARunningChild) {
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(child.start(child_program(), {"sleep"}, options)) << child.error();
    EXPECT_TRUE(child.running());
    EXPECT_FALSE(child.wait(100).has_value());
    child.kill();
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(child.wait(0).has_value());
}

TEST(Process, TerminateEndsARunningChildWithinItsWait) {
    ChildProcess child;
    ASSERT_TRUE(child.start(child_program(), {"sleep"}, {})) << child.error();
    EXPECT_TRUE(child.terminate(3000));
    EXPECT_FALSE(child.running());
}

// hold-output leaves a grandchild holding the output pipes after the child exits 0. The ten-second
// bound fails if wait() or the destructor waited for those pipes to close, and release_holder then
// frees the holder through the temporary directory.
TEST(Process, OutputHeldOpenByAGrandchildHoldsUpNeitherWaitNorTheDestructor) {
    TempDir dir;
    const auto begin = std::chrono::steady_clock::now();
    auto child = std::make_unique<ChildProcess>();
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(child->start(child_program(), {"hold-output", path_to_utf8(dir.path())}, options))
        << child->error();
    EXPECT_EQ(child->wait(30000), 0);
    std::string out = child->standardOutput();
    std::erase(out, '\r');
    EXPECT_EQ(out, "holder started\n") << "the child's own output is all there";
    child.reset();
    // The holder keeps the pipes open for 20 s unless released.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(release_holder(dir.path()));
}

// Once our writer end of the inheritable pipe is closed, no other process may still hold it, so
// the child took none of our handles, even with inheritHandles on.
TEST(Process, ChildrenTakeNoHandleOfOursAlongButTheirOwn) {
    struct Case {
        const char* name;
        bool captureOutput;
        bool inheritHandles;
    } cases[] = {
        {"output captured", true, true},
        {"output to the null device", false, true},
        {"nothing inherited", false, false},
    };
    for (const auto& c : cases) {
        InheritablePipeProbe probe;
        ASSERT_TRUE(probe.valid());
        ChildProcess child;
        ChildProcess::Options options;
        options.captureOutput = c.captureOutput;
        options.inheritHandles = c.inheritHandles;
        ASSERT_TRUE(child.start(child_program(), {"sleep"}, options)) << c.name << child.error();
        probe.closeWriter();
        EXPECT_FALSE(probe.writerHeldElsewhere()) << c.name;
        EXPECT_TRUE(child.running()) << c.name;
        child.kill();
    }
}

TEST(Process, VerbatimWindowsCommandLineReachesTheChild) {
    // On Linux the line is ignored and the argument list is used.
    const std::string program = path_to_utf8(child_program());
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    // On Windows this line replaces the quoted argument list, which carries the same arguments, so
    // both systems expect the same output.
    options.windowsCommandLine = "\"" + program + "\" echo 0 \"a \\\"b\\\"\"";
    ASSERT_TRUE(child.start(child_program(), {"echo", "0", "a \"b\""}, options)) << child.error();
    ASSERT_EQ(child.wait(30000), 0);
    std::string out = child.standardOutput();
    std::erase(out, '\r');
    EXPECT_EQ(out, "a \"b\"\n");
}

#ifndef _WIN32
TEST(Process, ChildrenInheritNoDescriptorsBeyondTheStandardOnes) {
    // Descriptors 0 to 2 are taken, so fd is at least 3. $$ is the shell's own process id, so open
    // would mean the descriptor crossed into the child.
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    const std::string check =
        "test -e /proc/$$/fd/" + std::to_string(fd) + " && echo open || echo closed";
    const auto r = run_and_capture("/bin/sh", {"-c", check}, 30000);
    ::close(fd);
    EXPECT_EQ(r.out, "closed\n");
}
#endif

TEST(Process, MissingProgramIsReported) {
    ChildProcess child;
    EXPECT_FALSE(child.start(child_program().parent_path() / "no-such-program", {}, {}));
    EXPECT_FALSE(child.error().empty());
}

}  // namespace
}  // namespace zel
