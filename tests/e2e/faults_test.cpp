// The real engine under hostile peers, impaired networks, killed peers and
// files replaced under it: it keeps serving real receivers, and prints the
// figures that show how well. The long versions of these runs live in
// scripts/hostile-bench.sh.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/hostile_peers.h"
#include "tests/support/receiver_run.h"
#include "tests/support/status_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr net::Ipv4Endpoint kEngine{net::kLoopbackAddress, 48300};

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
        ASSERT_TRUE(engine_.waitListening()) << engine_.child().standardError();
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

    TempDir dir_;
    std::unique_ptr<XvfbServer> xvfb_;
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

}  // namespace
}  // namespace zel
