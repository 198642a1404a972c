/*
 * Tests the parts of the accept loop that need no receiver: mapping session errors and returns to
 * statuses, the one-second suppression of repeated connection failures in StatusWrites, and the
 * keepalive option that prepare_receiver_socket sets on a real loopback connection.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/net.h"
#include "engine/core/accept_loop.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

TEST(AcceptLoop, SessionErrorsMapToReconnectingOrError) {
    const std::string reconnect = "Sumber berubah atau belum tersedia; mencoba menyambung ulang";
    // Categories are given as numbers. Only SourceChanged can yield "reconnecting", so 0 is that
    // category, and the cases under 2 and 3 show that the same texts under other categories stay
    // errors.
    struct Case {
        int category;
        const char* message;
        const char* state;
    } cases[] = {
        {0, "Window size changed; receiver must reconnect the stream", "reconnecting"},
        {0, "Desktop resolution changed", "reconnecting"},
        {0, "Primary display changed", "reconnecting"},
        {0, "Captured window was closed", "reconnecting"},
        {0, "Selected application has no capturable window", "reconnecting"},
        {0, "Selected display is no longer attached", "reconnecting"},
        {0, "Default audio output changed", "error"},
        {2, "Window size changed", "error"},
        {3, "Receiver handshake timed out", "error"},
    };
    for (const auto& c : cases) {
        const auto s = status_after_engine_error(ErrorCategory(c.category), c.message);
        EXPECT_EQ(s.state, c.state) << c.message;
        EXPECT_EQ(s.message, s.state == "reconnecting" ? reconnect : std::string(c.message));
    }
    // The TV message comes from the call whose second field is set, which shows that field is
    // endedByReceiver.
    EXPECT_EQ(status_after_return({false, true}).message,
              "Streaming dihentikan dari TV; ZEL Engine tetap siap");
    EXPECT_EQ(status_after_return({true, false}).message,
              "Receiver terputus; ZEL Engine tetap siap");
}

// Step delays add up: the first three timedOut failures fall at 0, 10 and 990 ms, so only the
// first is written. "closed" differs and is written. timedOut at 1000 ms then differs from
// "closed", and timedOut at 2000 ms is a full second after the last write. Failures flagged false
// are always written.
TEST(AcceptLoop, RepeatedConnectionFailuresAreWrittenOncePerSecond) {
    TempDir dir;
    const auto file = dir.path() / "status.json";
    FakeClock clock;
    StatusWrites writes(file, clock);
    const SessionStatus timedOut{"error", "Receiver handshake timed out before authentication"};
    const SessionStatus closed{"error", "Receiver closed during capability negotiation"};
    const SessionStatus codec{"error", "Requested codec is not supported by receiver"};
    struct Step {
        uint64_t afterMs;
        SessionStatus status;
        bool connectionFailure;
        bool written;
    } steps[] = {
        {0, timedOut, true, true},  {10, timedOut, true, false}, {980, timedOut, true, false},
        {0, closed, true, true},    {10, timedOut, true, true},  {1000, timedOut, true, true},
        {10, codec, false, true},   {10, codec, false, true},    {10, {"ready", "x"}, false, true},
        {10, timedOut, true, true},
    };
    for (const auto& step : steps) {
        clock.advanceMs(step.afterMs);
        // The file is removed before each step, so its existence afterwards shows whether that
        // step wrote.
        std::filesystem::remove(file);
        EXPECT_EQ(writes.write(step.status, step.connectionFailure), step.written)
            << step.status.message;
        EXPECT_EQ(std::filesystem::exists(file), step.written);
    }
}

TEST(AcceptLoop, ReceiverSocketsProbeForVanishedPeers) {
    ASSERT_TRUE(net::startup());
    {
        net::Socket listener = net::tcp_socket();
        // Port 0 lets the system pick a free port, which local_endpoint then reads back for the
        // connect.
        ASSERT_TRUE(net::bind(listener, {net::kLoopbackAddress, 0}));
        ASSERT_TRUE(net::listen(listener, 1));
        net::Ipv4Endpoint at;
        ASSERT_TRUE(net::local_endpoint(listener, at));
        net::Socket receiver = net::tcp_socket();
        ASSERT_TRUE(net::connect(receiver, at, 2000));
        net::Socket engine = net::accept(listener);
        ASSERT_TRUE(engine.valid());
        // A freshly accepted socket starts without keepalive, so the later check proves
        // prepare_receiver_socket turned it on.
        EXPECT_FALSE(net::keepalive_enabled(engine));
        prepare_receiver_socket(engine);
        EXPECT_TRUE(net::keepalive_enabled(engine));
    }
    // The sockets close at the end of the block above, before the network layer is shut down.
    net::cleanup();
}

}  // namespace
}  // namespace zel
