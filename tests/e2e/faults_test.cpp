// The real engine under hostile peers, impaired networks, killed peers and
// files replaced under it: it keeps serving real receivers, and prints the
// figures that show how well. The long versions of these runs live in
// scripts/hostile-bench.sh.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/access_code.h"
#include "base/fs.h"
#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/file_torture.h"
#include "tests/support/hostile_peers.h"
#include "tests/support/receiver_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/status_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "tools/impairment_proxy/impairment_proxy.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr net::Ipv4Endpoint kEngine{net::kLoopbackAddress, 48300};

// Whether a decoded picture shows the test pattern: most of each quadrant
// in its colour (red, green, blue, white), whatever the moving box (a
// quarter of a quadrant) and bar cover; a picture decoded from broken
// references smears colours across the borders and fails.
bool shows_pattern(const RgbImage& image) {
    const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    if (image.width != 640 || image.height != 480) return false;
    for (int q = 0; q < 4; ++q) {
        const uint32_t x0 = (q % 2) * 320, y0 = (q / 2) * 240;
        int near = 0;
        for (uint32_t y = y0; y < y0 + 240; ++y) {
            for (uint32_t x = x0; x < x0 + 320; ++x) {
                const uint8_t* p = image.at(x, y);
                bool ok = true;
                for (int c = 0; c < 3; ++c) ok = ok && std::abs(p[c] - colours[q][c]) < 48;
                near += ok;
            }
        }
        if (near < 320 * 240 * 6 / 10) return false;
    }
    return true;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Faults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(net::startup()); }
    void TearDown() override { net::cleanup(); }

    // An X server, a status file and an engine started with `args`.
    void startEngine(std::vector<std::string> args) {
        xvfb_ = std::make_unique<XvfbServer>("640x480x24");
        ASSERT_EQ(xvfb_->error(), "");
        status_ = dir_.path() / "status.json";
        args.insert(args.begin(), {"--status-file", path_to_utf8(status_)});
        ASSERT_TRUE(engine_.start(args)) << engine_.child().error();
        ASSERT_TRUE(engine_.waitListening()) << engine_.whyNotListening();
        watcher_ = std::make_unique<StatusWatcher>(status_);
    }
    // The first "streaming" status seen after `since`, in seconds after it.
    std::optional<double> streamingAfter(Clock::time_point since, int timeoutMs) {
        std::optional<double> found;
        eventually(
            [&] {
                for (const auto& s : watcher_->seen()) {
                    if (s.state == "streaming" && s.at >= since) {
                        found = std::chrono::duration<double>(s.at - since).count();
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    std::string console() { return engine_.child().standardOutput(); }

    // The moving test pattern on the X screen, for pictures worth encoding.
    void startPattern() {
        ChildProcess::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(pattern_.start(sibling_binary("zel-test-pattern"), {"--fps", "30"}, options));
        ASSERT_TRUE(eventually([&] { return !pattern_.standardOutput().empty(); }, 10000));
    }

    // A receiver session through the impairment proxy: `receiverArgs` for
    // the receiver, and the proxy's settings for each direction changed at
    // the given seconds after the receiver started. The receiver's summary,
    // and the engine's console lines of the session.
    struct ProxiedRun {
        RunResult receiver;
        impair::ImpairmentProxy::Counts counts;
        std::string console;
    };
    struct Step {
        double atSeconds;
        impair::ImpairmentSettings media, reports;
    };
    ProxiedRun runThroughProxy(std::vector<std::string> receiverArgs, std::vector<Step> steps) {
        impair::ImpairmentProxy proxy(kEngine, 7);
        EXPECT_TRUE(proxy.start());
        receiverArgs.insert(receiverArgs.end(), {"--port", std::to_string(proxy.port())});
        const size_t consoleStart = engine_.child().standardOutput().size();
        ChildProcess receiver;
        ChildProcess::Options options;
        options.captureOutput = true;
        EXPECT_TRUE(receiver.start(receiver_binary(), receiverArgs, options));
        const auto start = Clock::now();
        for (const auto& step : steps) {
            std::this_thread::sleep_until(
                start + std::chrono::milliseconds(int64_t(step.atSeconds * 1000)));
            proxy.setMedia(step.media);
            proxy.setReports(step.reports);
        }
        ProxiedRun run;
        run.receiver.exitCode = receiver.wait(60000).value_or(-1);
        run.receiver.out = receiver.standardOutput();
        run.receiver.err = receiver.standardError();
        run.counts = proxy.counts();
        proxy.stop();
        // The engine's last lines of the session come just after.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.console = engine_.child().standardOutput().substr(consoleStart);
        return run;
    }

    TempDir dir_;
    std::unique_ptr<XvfbServer> xvfb_;
    ChildProcess pattern_;
    std::filesystem::path status_;
    EngineProcess engine_;
    std::unique_ptr<StatusWatcher> watcher_;
};

#define START_ENGINE(...)              \
    do {                               \
        startEngine(__VA_ARGS__);      \
        if (HasFatalFailure()) return; \
    } while (false)

// 200 connections that trickle a byte every 500 ms used to hold the single
// accept loop for 10 s each; now every new connection is waited for at once
// and a real receiver, which sends its packet at once, goes first.
TEST_F(Faults, ARealReceiverGetsInWithinSecondsWhile200PeersTrickle) {
    START_ENGINE({});
    TricklingPeers trickling(kEngine, 200, 500);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the churn is under way
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        const RunResult r = run_and_capture(receiver_binary(), {"--duration", "0.5"}, 30000);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const auto inSeconds = streamingAfter(start, 1000);
        ASSERT_TRUE(inSeconds) << read_status(status_);
        std::printf(
            "attempt %d: streaming %.3f s after the receiver started (%llu trickling "
            "connects so far)\n",
            attempt + 1, *inSeconds, static_cast<unsigned long long>(trickling.connects()));
        EXPECT_LT(*inSeconds, 2.5);
    }
    std::printf("%llu trickling connections cut off by the engine\n",
                static_cast<unsigned long long>(trickling.dropped()));
    EXPECT_GT(trickling.dropped(), 50u) << "the trickling peers reached the engine";
    EXPECT_TRUE(engine_.child().running());
}

// Well-formed capability packets with a wrong token, which anyone can send:
// each is refused with "SERR" and closed a moment later, but that moment no
// longer passes on the accept loop, so a real receiver behind a hundred of
// them still gets in at once.
TEST_F(Faults, ARealReceiverGetsInWithinSecondsWhile100PeersAreRefused) {
    START_ENGINE({"--session-token", std::to_string(sessionToken("ABCD"))});
    const size_t wholePacket = protocol::kCapabilityUdpAudioSize;
    TricklingPeers refused(kEngine, 100, 10, wholePacket);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the refusals are under way
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        const RunResult r = run_and_capture(receiver_binary(),
                                            {"--access-code", "ABCD", "--duration", "0.5"}, 30000);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const auto inSeconds = streamingAfter(start, 1000);
        ASSERT_TRUE(inSeconds) << read_status(status_);
        std::printf(
            "attempt %d: streaming %.3f s after the receiver started (%llu refusals so far)\n",
            attempt + 1, *inSeconds, static_cast<unsigned long long>(refused.dropped()));
        EXPECT_LT(*inSeconds, 2.5);
    }
    EXPECT_GT(refused.dropped(), 100u) << "the refused peers reached the engine";
    EXPECT_TRUE(engine_.child().running());
}

// Junk at the engine's media socket while a session runs, from ports that
// are not the receiver's: the frame rate holds and nothing is injected. (The
// 200 000 a second of the long run are in scripts/hostile-bench.sh; here a
// shorter, lighter one.)
TEST_F(Faults, AJunkFloodAtTheMediaSocketLeavesTheStreamAlone) {
    START_ENGINE({});
    StatusPoller poller(status_);
    ChildProcess receiver;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(receiver.start(receiver_binary(), {"--duration", "7", "--no-decode"}, options));
    ASSERT_TRUE(streamingAfter(Clock::now() - std::chrono::seconds(1), 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto ports = udp_ports_of(int(engine_.child().pid()));
    ASSERT_FALSE(ports.empty());
    const size_t before = poller.fps().size();
    const double cpu = cpu_seconds(int(engine_.child().pid()));
    uint64_t sent = 0;
    const auto start = Clock::now();
    {
        Flood flood(ports, 50000);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        sent = flood.sent();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuPercent = (cpu_seconds(int(engine_.child().pid())) - cpu) / seconds * 100;
    ASSERT_EQ(receiver.wait(20000), 0) << receiver.standardError();
    const auto fps = poller.fps();
    ASSERT_GT(fps.size(), before + 1);
    const double lowest = *std::min_element(fps.begin() + ptrdiff_t(before), fps.end() - 1);
    const std::string summary = receiver.standardOutput();
    std::printf(
        "flood: %.0f junk datagrams a second for %.1f s; engine fps at least %.1f, CPU "
        "%.1f %% of a core; receiver %s fps, rtt %s ms\n",
        double(sent) / seconds, seconds, lowest, cpuPercent,
        json_field(summary, "receivedFps").c_str(), json_field(summary, "rttMs").c_str());
    EXPECT_GT(lowest, 55);
    EXPECT_GT(json_number(summary, "receivedFps"), 55) << summary;
    EXPECT_EQ(console().find("Remote input channel active"), std::string::npos);
}

// A running receiver and the time the status file first showed `state`
// (with `message`) after `since`, in seconds.
std::optional<double> seen_after(StatusWatcher& watcher, Clock::time_point since,
                                 const std::string& state, const std::string& message,
                                 int timeoutMs) {
    std::optional<double> found;
    eventually(
        [&] {
            for (const auto& s : watcher.seen()) {
                if (s.state == state && s.message == message && s.at >= since) {
                    found = std::chrono::duration<double>(s.at - since).count();
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// A receiver killed mid-session closes nothing itself, but its system
// closes the connection: the engine is ready for the next one at once.
// One that is stopped (frozen) closes nothing at all: the engine lets it go
// ten seconds after its last report.
TEST_F(Faults, KilledAndFrozenReceiversFreeTheEngine) {
    START_ENGINE({});
    const std::string disconnected = "Receiver terputus; ZEL Engine tetap siap";
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "frozen");
        ChildProcess receiver;
        ChildProcess::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(receiver.start(receiver_binary(), {"--duration", "60"}, options));
        ASSERT_TRUE(streamingAfter(Clock::now() - std::chrono::seconds(1), 10000));
        // Only a receiver the engine has heard keep its cadence is judged by
        // its silence: wait for its first health report (a second in) so a
        // slow start, as under the sanitizers, does not freeze it too early.
        ASSERT_TRUE(
            eventually([&] { return json_number(read_status(status_), "receiverFps") > 0; }, 10000))
            << read_status(status_);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto stoppedAt = Clock::now();
        ::kill(pid_t(receiver.pid()), signal);
        const auto ready = seen_after(*watcher_, stoppedAt, "ready", disconnected, 15000);
        ASSERT_TRUE(ready) << read_status(status_);
        std::printf("%s receiver: the engine was ready again after %.3f s\n",
                    signal == SIGKILL ? "killed" : "frozen", *ready);
        if (signal == SIGKILL) {
            EXPECT_LT(*ready, 1.0);
        } else {
            EXPECT_GT(*ready, 9.5);
            EXPECT_LT(*ready, 11.5);
            EXPECT_NE(console().find("Receiver sent nothing for 10 seconds; session ended"),
                      std::string::npos);
        }
        const auto start = Clock::now();
        const RunResult next = run_and_capture(receiver_binary(), {"--duration", "1"}, 30000);
        EXPECT_EQ(next.exitCode, 0) << next.err << next.out;
        const auto served = streamingAfter(start, 1000);
        ASSERT_TRUE(served);
        std::printf("  the next receiver was streaming %.3f s after it started\n", *served);
        ::kill(pid_t(receiver.pid()), SIGCONT);
        receiver.kill();
    }
}

// The host's control service under a flood: junk datagrams at its UDP port
// while connections send nothing, trickle bytes or send oversized lines. A
// real receiver's discover and the test's own discovers, network tests and
// start requests are still answered promptly, and the host serves on after.
TEST_F(Faults, TheControlServiceAnswersRealRequestsDuringAFlood) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", path_to_utf8(dir_.path() / "config"));
    env.set("XDG_DATA_HOME", path_to_utf8(dir_.path() / "data"));
    env.set("LANG", "C");
    ChildProcess host;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(host.start(sibling_binary("zel-stream-host"), {"serve"}, options));
    ASSERT_TRUE(eventually(
        [&] { return host.standardOutput().find("Control service on port") != std::string::npos; },
        10000))
        << host.standardError();
    constexpr net::Ipv4Endpoint kService{net::kLoopbackAddress, 48301};
    ASSERT_TRUE(timed_discover(kService, 1000));

    std::vector<double> discovers, requests;
    int lostDiscovers = 0, lostInARow = 0, mostLostInARow = 0, unanswered = 0;
    RunResult found;
    uint64_t junk = 0;
    {
        Flood flood({kService.port}, 50000);
        ControlJunkPeers junkPeers(kService, 200, 4);
        TricklingPeers trickling(kService, 50, 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        found = run_and_capture(receiver_binary(), {"--find-hosts", "127.0.0.1"}, 10000);
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(3)) {
            const auto d = timed_discover(kService, 1000);
            const auto n =
                timed_request(kService, kControlNetworkTest, "{\"contentLength\":65536}\n", 3000);
            const auto c = timed_request(kService, kControlStartRequest,
                                         "{\"status\":\"code_required\"}\n", 8000);
            lostDiscovers += !d;
            lostInARow = d ? 0 : lostInARow + 1;
            mostLostInARow = std::max(mostLostInARow, lostInARow);
            unanswered += !n + !c;
            if (d) discovers.push_back(*d);
            if (n) requests.push_back(*n);
            if (c) requests.push_back(*c);
        }
        junk = flood.sent();
    }
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find("\"product\":\"ZEL Stream Host\""), std::string::npos) << found.out;
    EXPECT_EQ(unanswered, 0);
    // A datagram can be lost when the flood fills the socket's buffer; a
    // receiver asks again, and its next try gets through. At most one try
    // in ten is lost.
    EXPECT_LE(mostLostInARow, 1);
    EXPECT_LE(lostDiscovers * 10, lostDiscovers + int(discovers.size()));
    ASSERT_FALSE(discovers.empty());
    ASSERT_FALSE(requests.empty());
    const double slowestDiscover = *std::max_element(discovers.begin(), discovers.end());
    const double slowestRequest = *std::max_element(requests.begin(), requests.end());
    // Far below the 2 s any one junk peer could hold a service that reads one
    // connection at a time.
    EXPECT_LT(slowestDiscover, 1.0);
    EXPECT_LT(slowestRequest, 1.5);
    std::printf(
        "control flood: %llu junk datagrams; %zu discovers answered (slowest %.3f s, %d "
        "lost), %zu requests served (slowest %.3f s)\n",
        static_cast<unsigned long long>(junk), discovers.size(), slowestDiscover, lostDiscovers,
        requests.size(), slowestRequest);

    // Still serving afterwards.
    EXPECT_TRUE(host.running());
    EXPECT_TRUE(timed_discover(kService, 1000));
    EXPECT_TRUE(timed_request(kService, kControlNetworkTest, "{\"contentLength\":65536}\n", 3000));
    ::kill(pid_t(host.pid()), SIGINT);
    EXPECT_EQ(host.wait(10000), 0);
}

// The engine killed under the host: the host says so and ends, and the next
// host start brings up a new engine that serves a receiver.
TEST_F(Faults, AnEngineKilledUnderTheHostIsReportedAndANewOneServes) {
    xvfb_ = std::make_unique<XvfbServer>("1280x720x24");
    ASSERT_EQ(xvfb_->error(), "");
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", path_to_utf8(dir_.path() / "config"));
    env.set("XDG_DATA_HOME", path_to_utf8(dir_.path() / "data"));
    const auto status = dir_.path() / "data" / "zel-stream-host" / "zel-engine" / "status.json";
    const std::vector<std::string> hostArgs = {"engine", "--code",   "ABCD", "--width",
                                               "1280",   "--height", "720"};
    const std::vector<std::string> receiverArgs = {"--access-code", "ABCD", "--duration", "30"};
    ChildProcess::Options options;
    options.captureOutput = true;

    // The host shows its status line once its engine reported ready.
    const auto hostReady = [](ChildProcess& h) {
        return eventually(
            [&] { return h.standardOutput().find("ZEL ENGINE A") != std::string::npos; }, 15000);
    };
    ChildProcess host;
    ASSERT_TRUE(host.start(sibling_binary("zel-stream-host"), hostArgs, options));
    ASSERT_TRUE(hostReady(host)) << host.standardOutput() << host.standardError();
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(receiver_binary(), receiverArgs, options));
    ASSERT_TRUE(
        eventually([&] { return json_field(read_status(status), "state") == "streaming"; }, 10000));
    const auto engine = pid_t(json_number(read_status(status), "processId"));
    ASSERT_GT(engine, 0);
    const auto killedAt = Clock::now();
    ::kill(engine, SIGKILL);
    EXPECT_EQ(host.wait(5000), 1) << "the host ends when its engine is gone";
    const double reported = std::chrono::duration<double>(Clock::now() - killedAt).count();
    const std::string said = host.standardError();
    EXPECT_TRUE(said.find("ZEL Engine is not running.") != std::string::npos ||
                said.find("ZEL Engine tidak berjalan.") != std::string::npos)
        << said;
    EXPECT_EQ(receiver.wait(10000), 3) << "the receiver saw the engine go";
    std::printf("killed engine: the host reported it after %.3f s\n", reported);

    ChildProcess again;
    const auto restart = Clock::now();
    ASSERT_TRUE(again.start(sibling_binary("zel-stream-host"), hostArgs, options));
    ASSERT_TRUE(hostReady(again)) << again.standardOutput() << again.standardError();
    const RunResult next =
        run_and_capture(receiver_binary(), {"--access-code", "ABCD", "--duration", "1"}, 30000);
    EXPECT_EQ(next.exitCode, 0) << next.err << next.out;
    std::printf("  a new host and engine served the next receiver %.3f s after the restart\n",
                std::chrono::duration<double>(Clock::now() - restart).count());
    ::kill(pid_t(again.pid()), SIGTERM);
    EXPECT_EQ(again.wait(10000), 0);
}

// The control file replaced with junk of every kind while a session runs:
// the engine keeps the last good values, streams on, and the status file is
// valid JSON at every read.
TEST_F(Faults, JunkControlFilesKeepTheLastGoodValuesAndTheStatusValid) {
    ASSERT_FALSE(JsonCheck::valid("{\"a\":}"));
    ASSERT_FALSE(JsonCheck::valid("{\"a\":1}x"));
    ASSERT_TRUE(JsonCheck::valid("{\"a\":[1,-2.5e3,\"\\u00e9\",null,true]}"));
    const auto control = dir_.path() / "control.json";
    ASSERT_TRUE(atomic_replace_file(control, kGoodControl));
    START_ENGINE({"--control-file", path_to_utf8(control)});
    StatusPoller poller(status_);
    ChildProcess receiver;
    ChildProcess::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(receiver.start(receiver_binary(), {"--duration", "9", "--no-decode"}, options));
    ASSERT_TRUE(streamingAfter(Clock::now() - std::chrono::seconds(1), 10000));
    // The first periodic write comes 2 s into the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    poller.expectGoodValues();
    std::mt19937 random(5);
    int replaced = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
        replaced += replace_control_file_with_junk(control, 60, random);
    }
    EXPECT_EQ(receiver.wait(20000), 0) << receiver.standardError();
    const auto fps = poller.fps();
    const double lowest = fps.size() > 2 ? *std::min_element(fps.begin() + 1, fps.end() - 1) : 0;
    std::printf(
        "%d control file versions; %llu status reads, %llu invalid, %llu streaming with "
        "%llu wrong values; lowest fps %.1f\n",
        replaced, static_cast<unsigned long long>(poller.reads()),
        static_cast<unsigned long long>(poller.invalid()),
        static_cast<unsigned long long>(poller.streaming()),
        static_cast<unsigned long long>(poller.wrongValues()), lowest);
    EXPECT_EQ(poller.invalid(), 0u) << poller.firstProblem();
    EXPECT_EQ(poller.wrongValues(), 0u) << poller.firstProblem();
    EXPECT_GT(poller.streaming(), 500u);
    EXPECT_GT(lowest, 50) << "the stream kept its rate";
}

// At 1, 5, 10 and 20 % loss of the media the session lives, the loss reports
// force key frames, and once the loss stops the receiver decodes the right
// picture again. (Reports are lost too in the next test: there a lost loss
// report can leave the reference receiver's picture broken until the next
// key frame, because it does not notice a frame that went missing whole.)
TEST_F(Faults, LossAtEveryLevelForcesKeyFramesAndThePictureRecovers) {
    START_ENGINE({});
    startPattern();
    for (const double loss : {1.0, 5.0, 10.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << loss << " % loss");
        const auto png = dir_.path() / ("loss" + std::to_string(int(loss)) + ".png");
        impair::ImpairmentSettings lossy;
        lossy.lossPercent = loss;
        // Loss for 2.5 s from the start, then 2.5 s without; the picture
        // kept is decoded in the second half, however many the loss cost.
        const auto run = runThroughProxy({"--duration", "5", "--report-interval-ms", "200",
                                          "--save-frame", "200", "--png", path_to_utf8(png)},
                                         {{0, lossy, {}}, {2.5, {}, {}}});
        ASSERT_EQ(run.receiver.exitCode, 0) << run.receiver.err << run.receiver.out;
        const std::string& summary = run.receiver.out;
        const size_t forced =
            count(run.console, " lossReport=1 ") + count(run.console, " feedback=1 ");
        std::printf(
            "%4.0f %% loss: %llu of %llu media datagrams lost, %llu of %llu reports; %zu "
            "forced key frames, %s frames decoded, %s superseded\n",
            loss, static_cast<unsigned long long>(run.counts.media.lost),
            static_cast<unsigned long long>(run.counts.media.datagrams),
            static_cast<unsigned long long>(run.counts.reports.lost),
            static_cast<unsigned long long>(run.counts.reports.datagrams), forced,
            json_field(summary, "framesDecoded").c_str(),
            json_field(summary, "framesSuperseded").c_str());
        EXPECT_GT(run.counts.media.lost, 0u);
        EXPECT_GT(json_number(summary, "videoDatagramsLost"), 0) << summary;
        EXPECT_GT(forced, 0u) << run.console;
        const auto image = read_receiver_png(png);
        ASSERT_TRUE(image) << "picture 200 was never decoded: " << summary;
        EXPECT_TRUE(shows_pattern(*image)) << "the picture after the loss is wrong";
        EXPECT_TRUE(engine_.child().running());
    }
}

// Sustained loss steps the bitrate down once the session is 5 s old; when
// the loss stops the healthy reports bring it back to the configured rate.
TEST_F(Faults, BitrateStepsDownUnderLossAndRecoversWhenItStops) {
    START_ENGINE({"--bitrate-mbps", "4"});
    startPattern();
    impair::ImpairmentSettings lossy;
    lossy.lossPercent = 10;
    const auto png = dir_.path() / "recovered.png";
    const auto run = runThroughProxy({"--duration", "15", "--report-interval-ms", "100",
                                      "--save-frame", "760", "--png", path_to_utf8(png)},
                                     {{0, lossy, lossy}, {7, {}, {}}});
    ASSERT_EQ(run.receiver.exitCode, 0) << run.receiver.err << run.receiver.out;
    const size_t down = run.console.find("Adaptive bitrate reduced to 3.2 Mbps\n");
    const size_t up = run.console.find("Adaptive bitrate increased to 4 Mbps\n");
    ASSERT_NE(down, std::string::npos) << run.console;
    ASSERT_NE(up, std::string::npos) << run.console;
    EXPECT_LT(down, up);
    std::printf("bitrate: %zu steps down, %zu up; %llu of %llu media datagrams lost\n",
                count(run.console, "Adaptive bitrate reduced"),
                count(run.console, "Adaptive bitrate increased"),
                static_cast<unsigned long long>(run.counts.media.lost),
                static_cast<unsigned long long>(run.counts.media.datagrams));
    const auto image = read_receiver_png(png);
    ASSERT_TRUE(image) << run.receiver.out;
    EXPECT_TRUE(shows_pattern(*image));
}

TEST_F(Faults, ReorderedAndDuplicatedDatagramsStillMakeWholePictures) {
    START_ENGINE({});
    startPattern();
    const auto png = dir_.path() / "reordered.png";
    const auto shuffled = *impair::parse_impairment("reorder=10,reorder-delay=4,duplicate=10");
    const auto run =
        runThroughProxy({"--duration", "3", "--save-frame", "150", "--png", path_to_utf8(png)},
                        {{0, shuffled, shuffled}});
    ASSERT_EQ(run.receiver.exitCode, 0) << run.receiver.err << run.receiver.out;
    const std::string& summary = run.receiver.out;
    std::printf(
        "%llu reordered, %llu duplicated; receiver: %s duplicates, %s superseded, %s "
        "decoded\n",
        static_cast<unsigned long long>(run.counts.media.reordered),
        static_cast<unsigned long long>(run.counts.media.duplicated),
        json_field(summary, "duplicateDatagrams").c_str(),
        json_field(summary, "framesSuperseded").c_str(),
        json_field(summary, "framesDecoded").c_str());
    EXPECT_GT(run.counts.media.reordered, 0u);
    EXPECT_GT(json_number(summary, "duplicateDatagrams"), 0) << summary;
    EXPECT_GT(json_number(summary, "framesDecoded"), 120) << summary;
    const auto image = read_receiver_png(png);
    ASSERT_TRUE(image) << summary;
    EXPECT_TRUE(shows_pattern(*image));
}

}  // namespace
}  // namespace zel
