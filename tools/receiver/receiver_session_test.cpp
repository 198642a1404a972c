// The reference receiver against the engine's own ReceiverConnection, in one
// process over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/access_code.h"
#include "base/engine_error.h"
#include "engine/protocol/receiver_connection.h"
#include "tests/support/net_environment.h"
#include "tools/receiver/receiver_client.h"

namespace zel::receiver {
namespace {

using namespace std::chrono_literals;

// What the engine side saw.
struct EngineLog {
    // The EngineError message if the handshake or body threw; empty when the engine side ran to
    // the end.
    std::string error;
    bool endRequested = false;
    bool decoderStarted = false;
    int keyFrameRequests = 0;
    int transportReports = 0;
    int healthReports = 0;
    // The sum of lost over every transport report, not the latest value.
    uint64_t reportedLost = 0;
    std::vector<RemoteInputEvent> inputs;
};

// Accepts one receiver on an ephemeral port and runs body on its connection.
class Engine {
  public:
    using Body = std::function<void(ReceiverConnection&, EngineLog&)>;
    // The listener binds to port 0 so the OS picks a free one. That port is read back into port
    // before the thread starts, so a test can point the receiver at it right after construction.
    // The thread accepts one connection, runs the handshake with token, then runs body. An
    // EngineError from either ends up in log.error.
    Engine(uint64_t token, Body body) {
        listener_ = net::tcp_socket();
        EXPECT_TRUE(net::bind(listener_, {net::kLoopbackAddress, 0}));
        EXPECT_TRUE(net::listen(listener_, 1));
        net::Ipv4Endpoint local;
        net::local_endpoint(listener_, local);
        port = local.port;
        // The thread uses this object's listener and log, so the object must outlive it; tests
        // read log only after join().
        thread_ = std::thread([this, token, body] {
            net::Socket tcp = net::accept(listener_);
            try {
                ReceiverConnection connection(tcp, token);
                connection.handshake();
                body(connection, log);
            } catch (const EngineError& e) {
                log.error = e.message();
            }
        });
    }
    // Joining here keeps the thread from outliving the listener and log it uses, even when a test
    // never calls join().
    ~Engine() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port = 0;
    EngineLog log;

  private:
    net::Socket listener_;
    std::thread thread_;
};

// Flags are OR-ed so that one true poll keeps them true, counts are summed, and input events are
// appended in arrival order.
void note(const ReceiverEvents& e, EngineLog& log) {
    log.endRequested |= e.endRequested;
    log.decoderStarted |= e.decoderStartedUs.has_value();
    log.keyFrameRequests += e.keyFrameRequested;
    if (e.transport) {
        ++log.transportReports;
        log.reportedLost += e.transport->lost;
    }
    log.healthReports += e.health.has_value();
    log.inputs.insert(log.inputs.end(), e.inputEvents.begin(), e.inputEvents.end());
}

// Sends frames like a session loop until the receiver ends or leaves.
Engine::Body streaming(int maxFrames, size_t frameBytes, int keyEvery, uint32_t dropInterval = 0) {
    // Polls before each frame so a receiver's end stops sending at once, and returns if a send
    // fails. Frame f is frameBytes bytes of f, marked as a key frame when f is a multiple of
    // keyEvery, with 10 ms between frames.
    return [=](ReceiverConnection& c, EngineLog& log) {
        c.sendMetadata(64, 48, 100, 2, 2);
        c.setDropInterval(dropInterval);
        for (int f = 0; f < maxFrames && c.isAlive(); ++f) {
            const auto e = c.pollReceiver();
            note(e, log);
            if (e.endRequested) return;
            EncodedVideoFrame frame{std::vector<uint8_t>(frameBytes, uint8_t(f)), uint32_t(f),
                                    steady_now_us(), f % keyEvery == 0, true};
            if (!c.sendVideoFrame(frame)) return;
            std::this_thread::sleep_for(10ms);
        }
        // Keep reading until the receiver ends, like the session loop does.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (c.isAlive() && std::chrono::steady_clock::now() < until) {
            const auto e = c.pollReceiver();
            note(e, log);
            if (e.endRequested) return;
            std::this_thread::sleep_for(5ms);
        }
    };
}

// Short timeouts, plus pings and reports every 50 and 100 ms, let each session finish quickly and
// still produce several reports and clock pings.
ReceiverOptions options_for(const Engine& engine) {
    ReceiverOptions o;
    o.engine = {net::kLoopbackAddress, engine.port};
    o.decodeVideo = false;  // the payloads here are not real pictures
    o.decodeAudio = false;
    o.idleTimeoutMs = 3000;
    o.metadataTimeoutMs = 3000;
    o.pingIntervalMs = 50;
    o.reportIntervalMs = 100;
    return o;
}

TEST(ReceiverSession, UdpStreamEndsWithControlPacket) {
    // 5000-byte frames in 1360-byte chunks make four datagrams each (3 * 1360 = 4080, leaving
    // 920).
    Engine engine(0, streaming(1000, 5000, 10));
    ReceiverOptions o = options_for(engine);
    o.maxFrames = 40;
    const auto summary = ReceiverClient(o).run();
    engine.join();
    EXPECT_TRUE(summary.ok) << summary.error;
    EXPECT_EQ(summary.transport, "udp");
    EXPECT_EQ(summary.endReason, "frames");
    // At least 40, since frames already in flight can still be counted while the receiver ends.
    EXPECT_GE(summary.framesReceived, 40u);
    EXPECT_EQ(summary.videoDatagramsLost, 0u);
    EXPECT_EQ(summary.videoDatagramsReceived, summary.framesReceived * 4);
    EXPECT_TRUE(summary.clockSynced);
    EXPECT_FALSE(summary.arrivalLatencyMs.empty());
    EXPECT_EQ(engine.log.error, "");
    // maxFrames ends the run with "SCTL" (sendEnd is true by default), so the engine sees an end
    // request rather than just a close.
    EXPECT_TRUE(engine.log.endRequested);
    EXPECT_GT(engine.log.transportReports, 0);
}

TEST(ReceiverSession, ImpairmentShowsAsLossAndKeyFrameRequests) {
    // Every fifth frame is a key frame; the others each lose one datagram.
    Engine engine(0, streaming(1000, 13600, 5, 10));
    ReceiverOptions o = options_for(engine);
    o.durationSeconds = 0.5;
    const auto summary = ReceiverClient(o).run();
    engine.join();
    EXPECT_TRUE(summary.ok) << summary.error;
    // Ten datagrams a frame: one of each non-key frame is withheld.
    EXPECT_GT(summary.videoDatagramsLost, 0u);
    // A frame with a withheld datagram never completes, so the next frame supersedes it.
    EXPECT_GT(summary.framesSuperseded, 0u);
    EXPECT_GT(summary.keyFrameRequests, 0u);
    // keyFrameOnLoss is on by default, so the loss leads to key frame requests that the engine
    // receives. The loss also reaches the engine in transport reports.
    EXPECT_GT(engine.log.keyFrameRequests, 0);
    EXPECT_GT(engine.log.reportedLost, 0u);
}

TEST(ReceiverSession, ScriptedInputReachesTheEngine) {
    Engine engine(0, streaming(1000, 2000, 10));
    ReceiverOptions o = options_for(engine);
    o.durationSeconds = 0.6;
    // All four events fall within the first 30 ms and are each sent once. The engine gets them in
    // order and unchanged, including the negative x.
    o.inputScript = {{0, {1, 1, 0, 65, 0, 0}},
                     {10, {1, 0, 0, 65, 0, 0}},
                     {20, {5, 1, 3, 1, -1000, 0}},
                     {30, {7, 1, 0, 2, 100, 200}}};
    const auto summary = ReceiverClient(o).run();
    engine.join();
    EXPECT_TRUE(summary.ok) << summary.error;
    EXPECT_EQ(summary.endReason, "duration");
    EXPECT_EQ(summary.inputEventsSent, 4u);
    ASSERT_EQ(engine.log.inputs.size(), 4u);
    EXPECT_EQ(engine.log.inputs[0], (RemoteInputEvent{1, 1, 0, 65, 0, 0}));
    EXPECT_EQ(engine.log.inputs[2], (RemoteInputEvent{5, 1, 3, 1, -1000, 0}));
    EXPECT_EQ(engine.log.inputs[3], (RemoteInputEvent{7, 1, 0, 2, 100, 200}));
}

// Events the engine's acceptance rules refuse, made by the script's options
// and its slot column: only the well-formed, newer, fresh ones arrive.
TEST(ReceiverSession, ReplayedAgedForeignAndWrongSlotEventsNeverArrive) {
    Engine engine(0, streaming(1000, 2000, 10));
    ReceiverOptions o = options_for(engine);
    o.durationSeconds = 0.8;
    // slot defaults to 0. In the script the fields after the event are replay, age in ms and
    // token: B is replayed, C is aged, D is dated in the future, E carries a foreign token, and F
    // uses slot 1. All seven are sent, but only A and G arrive.
    auto key = [](uint16_t code, uint8_t slot = 0) {
        return RemoteInputEvent{kInputKey, 1, slot, code, 0, 0};
    };
    // After 200 ms the clock pings have made the engine check ages.
    o.inputScript = {{200, key('A')},
                     {210, key('B'), true},
                     {220, key('C'), false, 1000},
                     {230, key('D'), false, -500},
                     {240, key('E'), false, std::nullopt, 12345},
                     {250, key('F', 1)},
                     {260, key('G')}};
    const auto summary = ReceiverClient(o).run();
    engine.join();
    EXPECT_TRUE(summary.ok) << summary.error;
    EXPECT_EQ(summary.inputEventsSent, 7u);
    EXPECT_EQ(engine.log.inputs, (std::vector<RemoteInputEvent>{key('A'), key('G')}));
}

// The flood of hostile datagrams from the receiver's own address: none of
// it arrives as an input event. The receiver's own events during the flood
// may be lost with the flood when the engine's socket overflows; the one
// before arrives.
TEST(ReceiverSession, HostileInputDeliversNothing) {
    // The flood runs at 20000 datagrams a second from 200 ms to about 700 ms after the first
    // frame. The script presses A before the flood, releases it during the flood, and presses it
    // again after.
    Engine engine(0, streaming(1000, 2000, 10));
    ReceiverOptions o = options_for(engine);
    o.durationSeconds = 1.0;
    o.hostileRate = 20000;
    o.hostileSeconds = 0.5;
    o.hostileAfterMs = 200;
    const RemoteInputEvent a{kInputKey, 1, 0, 'A', 0, 0}, release{kInputKey, 0, 0, 'A', 0, 0};
    o.inputScript = {{100, a}, {400, release}, {800, a}};
    const auto summary = ReceiverClient(o).run();
    engine.join();
    EXPECT_TRUE(summary.ok) << summary.error;
    EXPECT_GT(summary.hostile.sent, 1000u) << "how many is the machine's business";
    // Every hostile datagram is counted in exactly one of the five kinds.
    EXPECT_EQ(summary.hostile.sent, summary.hostile.junk + summary.hostile.foreignToken +
                                        summary.hostile.replayed + summary.hostile.aged +
                                        summary.hostile.wrongSlot);
    EXPECT_GT(summary.hostile.aged, 100u);
    EXPECT_GT(summary.hostile.replayed, 100u);
    ASSERT_FALSE(engine.log.inputs.empty());
    EXPECT_EQ(engine.log.inputs[0], a);
    // Whatever else is lost, nothing from the flood arrives as an input: each event the engine
    // sees is one of the receiver's own two.
    for (const auto& e : engine.log.inputs)
        EXPECT_TRUE(e == a || e == release)
            << int(e.kind) << " " << int(e.action) << " " << int(e.player) << " " << e.code << " "
            << e.x << " " << e.y;
}

TEST(ReceiverSession, AccessCodeTokenIsAcceptedAndAWrongOneRefused) {
    const uint64_t token = sessionToken("ABCD");
    {
        // The engine's token is made from "ABCD" and the receiver's from "abcd", and they are
        // accepted, so letter case does not matter here. This block joins through the destructor
        // at its closing brace.
        Engine engine(token, streaming(1000, 1000, 10));
        ReceiverOptions o = options_for(engine);
        o.token = sessionToken("abcd");
        o.maxFrames = 5;
        const auto summary = ReceiverClient(o).run();
        EXPECT_TRUE(summary.ok) << summary.error;
    }
    {
        Engine engine(token, streaming(1000, 1000, 10));
        ReceiverOptions o = options_for(engine);
        // One changed letter gives a different token: exit code 2, "SERR code 1" in the error, and
        // the engine's own message.
        o.token = sessionToken("ABCE");
        o.maxFrames = 5;
        const auto summary = ReceiverClient(o).run();
        engine.join();
        EXPECT_FALSE(summary.ok);
        EXPECT_EQ(ReceiverClient::exit_code(summary), 2);
        EXPECT_NE(summary.error.find("SERR code 1"), std::string::npos);
        EXPECT_EQ(engine.log.error, "Receiver authentication failed; check the TV access code");
    }
}

TEST(ReceiverSession, VersionOneOverTcp) {
    // With version 1 and flags 0, UDP is not offered, so media comes over TCP. Only frame 0 is
    // marked as a key frame. When body returns, the engine thread ends and the connection closes,
    // which the receiver reports as "engine-closed" with ok still true.
    Engine engine(0, [](ReceiverConnection& c, EngineLog&) {
        c.sendMetadata(64, 48, 30, 2, 2);
        for (uint32_t f = 0; f < 5; ++f) {
            // A failed ASSERT here returns only from this lambda, on the engine thread.
            ASSERT_TRUE(c.sendVideoFrame(
                {{0, 0, 0, 1, f == 0 ? uint8_t(0x65) : uint8_t(0x41)}, f, 0, f == 0, true}));
        }
        // The session ends from this side; the receiver sees the close.
    });
    ReceiverOptions o = options_for(engine);
    o.version = 1;
    o.flags = 0;
    const auto summary = ReceiverClient(o).run();
    engine.join();
    EXPECT_TRUE(summary.ok) << summary.error;
    EXPECT_EQ(summary.transport, "tcp");
    EXPECT_EQ(summary.endReason, "engine-closed");
    EXPECT_EQ(summary.framesReceived, 5u);
    EXPECT_EQ(summary.keyFramesReceived, 1u);
}

TEST(ReceiverSession, EngineThatClosesBeforeMetadataIsAnError) {
    // The body does nothing, so the connection closes right after the handshake. That counts as a
    // connection failure, exit code 3.
    Engine engine(0, [](ReceiverConnection&, EngineLog&) {});
    const auto summary = ReceiverClient(options_for(engine)).run();
    EXPECT_FALSE(summary.ok);
    EXPECT_EQ(ReceiverClient::exit_code(summary), 3);
    EXPECT_NE(summary.error.find("before sending stream metadata"), std::string::npos);
}

}  // namespace
}  // namespace zel::receiver
