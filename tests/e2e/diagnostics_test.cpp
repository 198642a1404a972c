// The host's diagnostics end to end: zel-stream-host's net-test,
// receiver-test, audio-analysis and speaker-test as a user runs them, the
// reference receiver as the TV, the real engine on a private X server.
// Network tests run inside namespaces the test creates, joined by a veth
// pair whose host side is shaped with tbf; the audio commands run on
// loopback addresses. Figures are printed for the record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/find_program.h"
#include "tests/support/host_lab.h"
#include "tests/support/hostile_receiver.h"
#include "tests/support/netns.h"
#include "tests/support/receiver_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace zel {
namespace {

// The number after `label` in text; -1 when it is not there.
double figure_after(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + label.size());
}

// Whether text holds the line, where "|" stands for the blanks between two
// columns of a printed table.
bool has_line(const std::string& text, const std::string& line) {
    if (line.find('|') == std::string::npos) return contains(text, line);
    std::string pattern;
    for (const char c : line) {
        if (c == '|') {
            pattern += " {2,}";
        } else {
            if (std::string("\\^$.*+?()[]{}").find(c) != std::string::npos) pattern += '\\';
            pattern += c;
        }
    }
    return std::regex_search(text, std::regex(pattern));
}

class HostDiagnostics : public HostLabTest {
  protected:
    HostDiagnostics() : HostLabTest("10.213.9") {}

    // ahead: the receiver runs ahead of other work (aheadOfOthers).
    bool startTv(Running& tv, const std::vector<std::string>& args, bool ahead = false) {
        std::vector<std::string> all{"--tv", "--access-code=ABCD"};
        all.insert(all.end(), args.begin(), args.end());
        const auto command = ahead ? aheadOfOthers(receiver(), all) : std::pair(receiver(), all);
        if (!tv.start(lab_.ipProgram(), lab_.in(tv_, command.first, command.second))) return false;
        return tv.waitFor("serving as", true, 10000);
    }
    // The command that runs program ahead of other work on the machine (when
    // allowed to). Tests that judge real-time frame rates use it: on a shared
    // machine a build next door would starve the engine, the picture source
    // or the receiver, and a healthy receiver would look slow.
    static std::pair<std::string, std::vector<std::string>> aheadOfOthers(
        const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), {"-n", "-10", program});
        return {path_to_utf8(find_program("nice")), args};
    }
    bool startLoopbackTv(Running& tv, const std::string& address, std::vector<std::string> args) {
        args.insert(args.begin(), {"--tv", "--listen", address, "--access-code=ABCD"});
        return tv.start(receiver(), args) && tv.waitFor("serving as", true, 10000);
    }
    RunResult host(const std::vector<std::string>& args, int timeoutMs = 60000) {
        return lab_.run(host_, host_binary(), args, timeoutMs);
    }
    RunResult loopbackHost(const std::vector<std::string>& args, int timeoutMs = 30000) {
        return run_and_capture(host_binary(), args, timeoutMs);
    }
    // The moving test pattern on the X screen; it ends before the screen does.
    void startPattern(Running& pattern) {
        const auto command =
            aheadOfOthers(path_to_utf8(sibling_binary("zel-test-pattern")), {"--fps", "30"});
        ASSERT_TRUE(pattern.start(command.first, command.second));
        ASSERT_TRUE(eventually([&] { return !pattern.out().empty(); }, 10000));
    }
};

TEST_F(HostDiagnostics, SpeedTestMeasuresTheShapedRate) {
    const std::string tc = path_to_utf8(find_program("tc"));
    ASSERT_FALSE(tc.empty()) << missing_program("tc", "iproute2");
    twoNamespaces();
    Running tv;
    ASSERT_TRUE(
        startTv(tv, {"--name=Shaped-TV", "--network-transport=wifi", "--downstream-kbps=86500"}))
        << tv.err();
    ASSERT_EQ(host({"pair", "10.213.9.2", "ABCD"}).exitCode, 0);

    std::printf("  shaped (tbf)   measured   off by   suggested\n");
    bool first = true;
    for (const int mbit : {20, 50, 90}) {
        // The upload leaves the host through h1: shape that direction.
        const std::string rate = std::to_string(mbit) + "mbit";
        const RunResult shaped = lab_.run(host_, tc,
                                          {"qdisc", first ? "add" : "change", "dev", "h1", "root",
                                           "tbf", "rate", rate, "burst", "64kb", "latency", "50ms"},
                                          10000);
        ASSERT_EQ(shaped.exitCode, 0) << shaped.err;
        first = false;

        const RunResult r = host({"net-test", "10.213.9.2"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const double measured = figure_after(r.out, "PC → Receiver: ");
        const double suggested = figure_after(r.out, "Suggested maximum target bitrate: ");
        const double offBy = (measured - mbit) / mbit;
        std::printf("  %5d Mbps   %6.1f Mbps   %+5.1f %%   %3.0f Mbps\n", mbit, measured,
                    offBy * 100, suggested);
        std::fflush(stdout);
        EXPECT_LT(std::abs(offBy), 0.15) << r.out;
        // The suggestion follows the shown figure: 70 %, truncated, at most 100, 3 below 4.
        const int expected = std::min(int(measured * 0.7), 100);
        EXPECT_NEAR(suggested, expected < 4 ? 3 : expected, 1.0) << r.out;
        EXPECT_TRUE(contains(r.out, "Network test · Shaped-TV")) << r.out;
        EXPECT_TRUE(contains(r.out, "Koneksi Receiver: wifi")) << r.out;
        EXPECT_TRUE(contains(r.out, "Link dilaporkan Android: 86.5 Mbps")) << r.out;
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex("Network test complete · [0-9]+ Mbps · RTT [0-9]+ ms")))
            << r.out;
    }
}

TEST_F(HostDiagnostics, SpeedTestAgainstAReceiverThatStopsReadingEndsInItsTimeOut) {
    twoNamespaces();
    // The stand-in's socket is made inside the receiver's namespace.
    const int home = ::open("/proc/self/ns/net", O_RDONLY);
    const int there = ::open(("/run/netns/" + tv_).c_str(), O_RDONLY);
    ASSERT_GE(home, 0);
    ASSERT_GE(there, 0);
    ASSERT_EQ(::setns(there, CLONE_NEWNET), 0);
    uint32_t address = 0;
    net::parse_ipv4("10.213.9.2", address);
    HostileReceiver peer(address, HostileReceiver::Upload::StopReading);
    ASSERT_EQ(::setns(home, CLONE_NEWNET), 0);
    ::close(home);
    ::close(there);
    ASSERT_TRUE(peer.listening());
    ASSERT_EQ(host({"pair", "10.213.9.2", "ABCD"}).exitCode, 0);

    const auto start = std::chrono::steady_clock::now();
    const RunResult r = host({"net-test", "10.213.9.2"}, 40000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  a receiver that stops reading: the test ended after %.1f s\n", seconds);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Unable to reach the receiver.")) << r.out;
    EXPECT_GE(seconds, 14.0);
    EXPECT_LT(seconds, 25.0);
}

// The stability test against a receiver in good or poor health. It streams
// for `seconds`; a poor receiver ends it sooner.
struct StabilityCase {
    const char* health;  // empty: healthy
    const char* rule;    // the rule that fails; empty: verified
};

class StabilityTest : public HostDiagnostics,
                      public ::testing::WithParamInterface<StabilityCase> {};

TEST_P(StabilityTest, VerifiesOrStopsWithTheFailedRule) {
    const StabilityCase c = GetParam();
    twoNamespaces();
    XvfbServer x("1280x720x24");
    ASSERT_EQ(x.error(), "");
    Running pattern, tv;
    startPattern(pattern);
    std::vector<std::string> args{"--name=Test-TV", "--sessions=1"};
    if (*c.health) args.push_back(std::string("--health=") + c.health);
    ASSERT_TRUE(startTv(tv, args, true)) << tv.err();
    ASSERT_EQ(host({"pair", "10.213.9.2", "ABCD"}).exitCode, 0);

    // The host and its engine run ahead of other work too.
    const auto command =
        aheadOfOthers(host_binary(), {"receiver-test", "10.213.9.2", "--seconds", "15"});
    const RunResult r = lab_.run(host_, command.first, command.second, 120000);
    std::printf("%s", r.out.c_str());
    if (!*c.rule) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Stability test started. Use moving content for 3 minutes."))
            << r.out;
        EXPECT_TRUE(contains(r.out, "TEST 0:1")) << r.out;
        EXPECT_TRUE(contains(r.out, "Stability test running · Receiver ")) << r.out;
        EXPECT_TRUE(contains(r.out, "Profile 1280×720 30 FPS passed the 3-minute stability test."))
            << r.out;
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "The profile was unstable during testing.")) << r.out;
        // The sample that ended it broke this rule (and perhaps others).
        const size_t verdict = r.out.find("that failed: ");
        ASSERT_NE(verdict, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.rule, verdict), std::string::npos) << r.out;
    }
    // Either way the stream was stopped through the receiver.
    ASSERT_TRUE(eventually([&] { return !tv.child().running(); }, 20000)) << tv.err();
    EXPECT_EQ(json_field(tv.out(), "endReason"), "stopped") << tv.out();
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, StabilityTest,
    ::testing::Values(StabilityCase{"", ""},
                      StabilityCase{"low-fps", "receiver frame rate below 95% of its target"},
                      StabilityCase{"decoder-queue", "receiver decoder queue above 4 frames"},
                      StabilityCase{"thermal", "receiver thermal status above 2"}),
    [](const auto& info) {
        std::string name = *info.param.health ? info.param.health : "healthy";
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(HostDiagnostics, AudioAnalysisOfThreeReceiverSetUps) {
    struct SetUp {
        const char* address;
        std::vector<std::string> tv;
        const char* channels;
        std::vector<std::string> expected;
    };
    const SetUp setUps[] = {
        {"127.0.0.11",
         {"--name=Speaker-TV", "--channels=2", "--audio-route=speaker"},
         "2",
         {"Receiver audio path|TV speaker|Active",
          "Receiver maximum PCM|Stereo 2.0 (2 kanal)|Supported",
          "Receiver reports support for up to Stereo 2.0 (2 kanal) through TV speaker. The "
          "actual format will be confirmed during streaming.",
          "1. The receiver's internal speakers play stereo"}},
        {"127.0.0.12",
         {"--name=Arc-TV", "--audio-route=arc", "--pcm-channels=2", "--compressed=ac3,eac3"},
         "6",
         {"Selected format|Surround 5.1 (6 kanal)|Requested",
          "Receiver maximum PCM|Stereo 2.0 (2 kanal)|Limited by receiver",
          "Compressed surround sound|Dolby Digital, Dolby Digital Plus|Detected",
          "Surround 5.1 (6 kanal) is available in ZEL Stream. However, path HDMI ARC on your "
          "receiver currently provides only PCM Stereo 2.0 (2 kanal).",
          "1. ARC usually carries only stereo PCM", "4. Set the TV's digital audio output"}},
        {"127.0.0.13",
         {"--name=Bt-TV", "--audio-route=bluetooth", "--pcm-channels=2"},
         "auto",
         {"Selected format|Auto (mengikuti laporan receiver)|Automatic",
          "Receiver audio path|Bluetooth|Active", "1. Bluetooth audio is stereo only",
          "2. The receiver supports the selected channel"}},
    };
    for (const SetUp& s : setUps) {
        Running tv;
        ASSERT_TRUE(startLoopbackTv(tv, s.address, s.tv)) << tv.err();
        ASSERT_EQ(loopbackHost({"pair", s.address, "ABCD"}).exitCode, 0);
        const RunResult r = loopbackHost({"audio-analysis", s.address, "--channels", s.channels});
        std::printf("---- %s, --channels %s\n%s", s.tv[0].c_str(), s.channels, r.out.c_str());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Receiver audio analysis complete.")) << r.out;
        EXPECT_TRUE(contains(r.out, "Receiver Audio Analysis — ZEL Stream")) << r.out;
        EXPECT_TRUE(
            has_line(r.out, "ZEL Stream signal active|No active streaming session|Not active yet"))
            << r.out;
        for (const std::string& line : s.expected) EXPECT_TRUE(has_line(r.out, line)) << line;
    }
}

TEST_F(HostDiagnostics, SpeakerTestAsksForTheChannelCount) {
    Running tv;
    ASSERT_TRUE(startLoopbackTv(tv, "127.0.0.14",
                                {"--name=Surround-TV", "--audio-route=earc", "--pcm-channels=6"}))
        << tv.err();
    ASSERT_EQ(loopbackHost({"pair", "127.0.0.14", "ABCD"}).exitCode, 0);
    struct Case {
        const char* channels;
        const char* asked;
        const char* shown;
    };
    const Case cases[] = {
        {"auto", "speaker test: 8 channels asked, playing 6",
         "Test Surround 5.1 (6 kanal) started: Front Left, Front Right, Center, Subwoofer, lalu "
         "Surround."},
        {"2", "speaker test: 2 channels asked, playing 2",
         "Test Stereo 2.0 (2 kanal) started: Kiri lalu Kanan."},
    };
    for (const Case& c : cases) {
        const RunResult r = loopbackHost({"speaker-test", "127.0.0.14", "--channels", c.channels});
        std::printf("  speaker-test --channels %s: %s", c.channels, r.out.c_str());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
        EXPECT_TRUE(tv.waitFor(c.asked, true, 5000)) << tv.err();
    }
}

}  // namespace
}  // namespace zel
