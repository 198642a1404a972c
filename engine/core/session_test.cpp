// The session's rules with fake OS parts and a fake clock: the real
// ReceiverConnection over loopback, played from the fake sleeper between
// turns, so a 10-second session runs in an instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/fs.h"
#include "base/net.h"
#include "engine/core/session_setup.h"
#include "engine/core/session_status.h"
#include "engine/core/stream_client.h"
#include "tests/support/fake_session.h"
#include "tests/support/loopback_receiver.h"
#include "tests/support/net_environment.h"
#include "tests/support/receiver_run.h"
#include "tests/support/temp_dir.h"

namespace zel {
namespace {

using protocol::kFlagDrawsPointer;
using protocol::kFlagHevcCapable;
using protocol::kFlagUdp;
using protocol::kFlagWantsAudio;

// The fake clock counts nanoseconds; play functions and endAt work in milliseconds since the run
// began.
constexpr uint64_t kMsNs = 1'000'000;

// Each test gets its own temporary directory for the status and control files, and a fake
// environment whose script decides what the fake OS does and whose record collects what the
// session did with it.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        settings.statusFile = dir.path() / "status.json";
        settings.controlFile = dir.path() / "control.json";
    }

    // Runs a session against a loopback receiver. play runs after every
    // sleep of the session with the fake time since the start of the run;
    // the receiver is polled just before. A session still running after a
    // minute of fake time is cut off by a disconnect.
    StreamClientResult run(std::function<void(uint64_t ms)> play,
                           LoopbackReceiver::Options options = {}) {
        receiver = std::make_unique<LoopbackReceiver>(options);
        const uint64_t start = env.fakeClock.ns;
        // The session's sleeps are where fake time passes, so the loopback receiver is driven only
        // from this hook: it polls first, so play sees what the session has already sent.
        env.fakeSleeper.onSleep = [this, start, play] {
            receiver->poll();
            const uint64_t ms = (env.fakeClock.ns - start) / kMsNs;
            // The cut-off comes before play so that a play function that never ends the session
            // still lets run return.
            if (ms > 60'000) receiver->disconnect();
            play(ms);
        };
        // stream_client runs the whole session on this thread; the hook above is called from
        // inside its sleeps.
        return stream_client(receiver->engineSide(), settings, env);
    }
    // Ends the session from the receiver's side at `endMs`: with an end
    // request, or by leaving (a receiver without a token cannot ask).
    std::function<void(uint64_t)> endAt(uint64_t endMs, bool leave = false) {
        // Fires on every turn from endMs on, not once, so an end that misses a turn is simply
        // repeated.
        return [this, endMs, leave](uint64_t ms) {
            if (ms < endMs) return;
            // Used for the TCP and version-1 receivers in the cases below, which end by
            // disconnecting.
            if (leave) {
                receiver->disconnect();
            } else {
                receiver->sendEnd();
            }
        };
    }
    std::string status() {
        std::string text;
        read_whole_file(settings.statusFile, text);
        return text;
    }
    // Sequence numbers of the encode calls that asked for a key frame, in call order.
    std::vector<uint32_t> forcedSequences() const {
        std::vector<uint32_t> forced;
        for (const auto& e : env.record.encodes)
            if (e.forceKeyFrame) forced.push_back(e.sequence);
        return forced;
    }

    TempDir dir;
    EngineSettings settings;
    FakeSessionEnvironment env;
    std::unique_ptr<LoopbackReceiver> receiver;
};

TEST_F(SessionTest, StreamsOnlyAfterTheFirstPictureAndEndsOnTheReceiversRequest) {
    settings.width = 1920;
    settings.height = 1080;
    // Calls 0 to 3 deliver nothing and call 4 brings the first picture, so the first 400 ms pass
    // in empty waits.
    env.script.pictureIsNew = [](int call) { return call >= 4; };
    const auto result = run(endAt(1000));
    EXPECT_TRUE(result.endedByReceiver);
    // Four empty waits of 100 ms, the first picture, then zero-timeout polls.
    const auto& timeouts = env.record.acquireTimeouts;
    ASSERT_GT(timeouts.size(), 10u);
    EXPECT_EQ(std::vector<uint32_t>(timeouts.begin(), timeouts.begin() + 6),
              (std::vector<uint32_t>{100, 100, 100, 100, 100, 0}));
    // The source opens at the fake display's own 1280x720, while the encoder is set to 1920x1080;
    // the scaler bridges the two.
    EXPECT_EQ(env.record.sourcesOpened, std::vector<std::string>{"desktop FAKE-1 0,0 1280x720"});
    ASSERT_TRUE(env.record.encoderSettings);
    EXPECT_EQ(env.record.encoderSettings->width, 1920u);
    EXPECT_EQ(env.record.encoderSettings->height, 1080u);
    EXPECT_EQ(env.record.encoderVendor, 0x1AB8u);
    // Every acquire after the first four renews the picture and is scaled once, so the four empty
    // calls are the only ones without a scale.
    EXPECT_EQ(env.record.scales, env.record.acquireCalls - 4) << "every new picture";
    EXPECT_TRUE(std::all_of(env.record.encodes.begin(), env.record.encodes.end(),
                            [](const EncodeCall& e) { return e.rightTexture; }))
        << "the encoder gets the scaler's output";
    ASSERT_TRUE(receiver->metadata);
    EXPECT_EQ(receiver->metadata->width, 1920);
    EXPECT_EQ(receiver->metadata->fps, 60);
    // Only the 0.6 s between the first picture at 0.4 s and the end at 1.0 s produce frames: 0.6 ×
    // 60 = 36.
    EXPECT_NEAR(double(env.record.encodes.size()), 36, 3)
        << "0.6 s after the 0.4 s wait, at 60 fps";
    // The encoder is flushed and input released exactly once, at the end of the session.
    EXPECT_EQ(env.record.flushes, 1);
    EXPECT_EQ(env.record.releases, 1);
}

TEST_F(SessionTest, ASourceThatNeverDeliversEndsAfterTenSeconds) {
    env.script.pictureIsNew = [](int) { return false; };
    try {
        run([](uint64_t) {});
        ADD_FAILURE() << "expected an error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Capture source delivered no picture within 10 seconds");
    }
    // 10 seconds of 100 ms acquire timeouts make 100 calls before the session gives up; input is
    // still released once.
    EXPECT_EQ(env.record.acquireCalls, 100);
    EXPECT_TRUE(env.record.encodes.empty());
    EXPECT_EQ(env.record.releases, 1);
}

TEST_F(SessionTest, KeyFramesAtStartAndByProfile) {
    struct Case {
        const char* what;
        uint16_t flags;
        char profile;
        uint32_t fps;
        // Only sequences 0 to 60 are compared, so the checks do not depend on how many frames the
        // end request lets through.
        std::vector<uint32_t> forced;  // in the first 61 frames
    } cases[] = {
        {"UDP, profile G: the first frame only", kFlagUdp, 'G', 60, {0}},
        {"TCP, profile G: the first three", 0, 'G', 60, {0, 1, 2}},
        {"profile A: one a second", kFlagUdp, 'A', 30, {0, 30, 60}},
        {"profile F: one in ten seconds", kFlagUdp, 'F', 30, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is cleared per case, so forcedSequences sees only this run's encodes.
        env.record = {};
        // Profile letters map to 1-based numbers: 'A' is 1 and 'G' is 7.
        settings.visualProfile = uint8_t(c.profile - 'A' + 1);
        settings.fps = c.fps;
        LoopbackReceiver::Options options;
        options.flags = c.flags;
        // 30 fps cases run 2.1 s and 60 fps cases 1.1 s, both long enough to reach sequence 60;
        // TCP receivers end by disconnecting.
        run(endAt(c.fps == 30 ? 2100 : 1100, !(c.flags & kFlagUdp)), options);
        std::vector<uint32_t> forced;
        for (const auto s : forcedSequences())
            if (s <= 60) forced.push_back(s);
        EXPECT_EQ(forced, c.forced);
    }
}

TEST_F(SessionTest, ReceiverRequestsAndLossForceKeyFramesAndStepTheBitrate) {
    settings.bitrate = 20'000'000;
    testing::internal::CaptureStdout();
    bool requested = false, lossSent = false;
    int congested = 0;
    const auto result = run([&](uint64_t ms) {
        // The latch turns true only when the send succeeds, so exactly one key-frame request goes
        // out.
        if (ms >= 500 && !requested) requested = receiver->sendKeyFrameRequest();
        if (ms >= 1000 && !lossSent) lossSent = receiver->sendTransportReport(99, 1);
        // Two congested reports once the session is 6 s old: one step down.
        if (ms >= 6000 && congested < 2 && receiver->sendTransportReport(100, 0, 3, 0)) ++congested;
        if (ms >= 6500) receiver->sendEnd();
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.endedByReceiver);
    EXPECT_EQ(env.record.bitrateRequests, std::vector<uint32_t>{16'000'000});
    EXPECT_NE(out.find("Adaptive bitrate reduced to 16 Mbps\n"), std::string::npos) << out;
    // The log line of the encode forced by the receiver's request, which carries the key flag.
    EXPECT_NE(out.find(" feedback=1 lossReport=0 bitrateChange=0 encodedBytes=7 keyFlag=1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" feedback=0 lossReport=1 bitrateChange=0 "), std::string::npos) << out;
    EXPECT_NE(out.find(" feedback=0 lossReport=0 bitrateChange=1 "), std::string::npos) << out;
    // Frame 0, the request, the loss report, the bitrate change.
    EXPECT_EQ(forcedSequences().size(), 4u);
    // At least three of the forced key frames must arrive at the receiver with their key flag set.
    const auto keys = std::count_if(receiver->frames.begin(), receiver->frames.end(),
                                    [](const auto& f) { return f.keyFrame; });
    EXPECT_GE(keys, 3) << "key frames reach the receiver flagged";
    EXPECT_EQ(json_field(status(), "bitrateMbps"), "16") << status();
}

// A receiver that stops (frozen, unplugged) closes nothing: the session ends
// ten seconds after its last message, unless it never sent any.
TEST_F(SessionTest, AReceiverThatFallsSilentEndsTheSession) {
    testing::internal::CaptureStdout();
    uint64_t lastMs = 0;
    const auto result = run([&](uint64_t ms) {
        // Reports come every turn until 1 s and then stop, so the 10-second silence ends the
        // session at about 11 s.
        if (ms < 1000) receiver->sendTransportReport(100, 0);
        lastMs = ms;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result.endedByReceiver);
    EXPECT_GE(lastMs, 10'900u);
    EXPECT_LT(lastMs, 11'200u);
    EXPECT_NE(out.find("Receiver sent nothing for 10 seconds; session ended\n"), std::string::npos)
        << out;

    lastMs = 0;
    // This receiver never reports, so silence is never held against it; only its end request at 20
    // s stops the session.
    run([&](uint64_t ms) {
        lastMs = ms;
        if (ms >= 20'000) receiver->sendEnd();
    });
    EXPECT_GE(lastMs, 20'000u) << "a receiver that never reports is not judged by its silence";
}

TEST_F(SessionTest, ARefusedBitrateChangesNothingAndIsTriedAgain) {
    env.script.refuseBitrate = true;
    run([&](uint64_t ms) {
        // Congested reports are sent on every turn from 6 s; with each change refused, the session
        // keeps asking for the same 16 Mbps instead of stepping lower.
        if (ms >= 6000) receiver->sendTransportReport(100, 0, 3, 0);
        if (ms >= 6200) receiver->sendEnd();
    });
    ASSERT_GE(env.record.bitrateRequests.size(), 2u);
    for (const auto b : env.record.bitrateRequests) EXPECT_EQ(b, 16'000'000u);
    // Only frame 0 is forced: a refused bitrate change brings no key frame.
    EXPECT_EQ(forcedSequences(), std::vector<uint32_t>{0}) << "no change, no key frame";
}

TEST_F(SessionTest, PointerDrawingFollowsTheControlFileUntilTheReceiverPoints) {
    settings.showCursor = true;
    atomic_replace_file(settings.controlFile, "{\"showCursor\":true}");
    // Stages follow each other at 200 ms steps: off at 200, on again at 400, pointer and key input
    // at 600, the end at 1000.
    int stage = 0;
    testing::internal::CaptureStdout();
    run([&](uint64_t ms) {
        if (stage == 0 && ms >= 200) {
            atomic_replace_file(settings.controlFile, "{\"showCursor\":false}");
            stage = 1;
        } else if (stage == 1 && ms >= 400) {
            atomic_replace_file(settings.controlFile, "{\"showCursor\":true}");
            stage = 2;
        } else if (stage == 2 && ms >= 600) {
            receiver->sendInput({kInputPointerMove, 2, 0, 0, 100, 100});
            receiver->sendInput({kInputKey, 1, 0, 65, 0, 0});
            stage = 3;
        } else if (stage == 3 && ms >= 1000) {
            receiver->sendEnd();
        }
    });
    const std::string out = testing::internal::GetCapturedStdout();
    // The source opens once, with pointer drawing on; later changes go through cursor requests
    // only.
    ASSERT_EQ(env.record.drawPointerAtOpen, std::vector<bool>{true});
    // On, off, on again, then off for good at the first pointer event.
    const auto& r = env.record.cursorRequests;
    const auto firstOff = std::find(r.begin(), r.end(), false);
    ASSERT_NE(firstOff, r.end());
    EXPECT_NE(std::find(firstOff, r.end(), true), r.end()) << "the control file turns it on again";
    EXPECT_FALSE(r.back());
    // Index just after the last request that turned the pointer on; at least one request to turn
    // it off must follow it.
    const size_t lastOn = size_t(std::find(r.rbegin(), r.rend(), true).base() - r.begin());
    EXPECT_GT(std::count(r.begin() + ptrdiff_t(lastOn), r.end(), false), 0);
    EXPECT_EQ(env.record.injected.size(), 2u);
    EXPECT_EQ(env.record.injected[0], (RemoteInputEvent{kInputPointerMove, 2, 0, 0, 100, 100}));
    size_t announcements = 0;
    // Two input events arrive, yet the input channel is announced only once.
    for (size_t at = out.find("Remote input channel active"); at != std::string::npos;
         at = out.find("Remote input channel active", at + 1))
        ++announcements;
    EXPECT_EQ(announcements, 1u) << out;
    EXPECT_EQ(json_field(status(), "cursorVisible"), "false");
}

// Between frames the session waits for the receiver too: input is injected
// the moment it arrives, not at the next turn, while a key-frame request
// still takes effect at the next encode.
TEST_F(SessionTest, InputIsInjectedAsItArrivesBetweenFrames) {
    settings.fps = 30;
    // With socketWaits on, the session's waits between frames also return when a receiver message
    // arrives.
    env.socketWaits = true;
    // When the receiver sends its keys, in ms after the start: the middle of
    // frames 10 and 11 at 30 fps, whenever the first frame came.
    const std::vector<uint64_t> keysAtMs = {310, 317, 352};
    size_t sent = 0;
    size_t encodesBeforeRequest = 0;
    const uint64_t startNs = env.fakeClock.ns;
    run([&](uint64_t ms) {
        // Every key whose time has come is sent on this turn, so a turn that jumps past several
        // times sends them all.
        while (sent < keysAtMs.size() && ms >= keysAtMs[sent]) {
            ASSERT_TRUE(receiver->sendInput({kInputKey, 1, 0, uint16_t('A' + sent), 0, 0}));
            ++sent;
        }
        // The encode count is taken just before the request, so the encode at that index is the
        // first one after it.
        if (ms >= 500 && encodesBeforeRequest == 0) {
            encodesBeforeRequest = env.record.encodes.size();
            receiver->sendKeyFrameRequest();
        } else if (ms >= 700) {
            receiver->sendEnd();
        }
    });
    // Each key must be injected no later than one millisecond after its send time, not at the next
    // frame's turn.
    ASSERT_EQ(env.record.injectedAtNs.size(), keysAtMs.size());
    for (size_t i = 0; i < keysAtMs.size(); ++i) {
        EXPECT_EQ(env.record.injected[i].code, 'A' + i);
        const uint64_t injectedMs = (env.record.injectedAtNs[i] - startNs) / kMsNs;
        EXPECT_LE(injectedMs, keysAtMs[i] + 1) << "injected within the millisecond";
    }
    ASSERT_GT(env.record.encodes.size(), encodesBeforeRequest);
    EXPECT_TRUE(env.record.encodes[encodesBeforeRequest].forceKeyFrame)
        << "the request waits for the next encode, and no longer";
}

TEST_F(SessionTest, AReceiverThatDrawsItsPointerGetsNoneInThePicture) {
    settings.showCursor = true;
    LoopbackReceiver::Options options;
    // With the receiver drawing its own pointer, showCursor is overridden: the source opens
    // without the pointer and drawing is never asked for.
    options.flags = kFlagUdp | kFlagDrawsPointer;
    run(endAt(300), options);
    EXPECT_EQ(env.record.drawPointerAtOpen, std::vector<bool>{false});
    EXPECT_EQ(std::count(env.record.cursorRequests.begin(), env.record.cursorRequests.end(), true),
              0);
}

TEST_F(SessionTest, ControlFileReachesTheAudioAndTheStatus) {
    // The control file sets volume and mute before the session starts, so the very first values
    // applied already carry them.
    atomic_replace_file(settings.controlFile, "{\"audioVolume\": 0.5, \"audioMuted\": true}");
    LoopbackReceiver::Options options;
    options.flags = kFlagUdp | kFlagWantsAudio;
    run(endAt(2500), options);
    ASSERT_FALSE(env.record.volumes.empty());
    EXPECT_FLOAT_EQ(env.record.volumes.front(), 0.5f);
    EXPECT_TRUE(env.record.mutes.front());
    // Read every 50 ms: about 50 times in 2.5 s.
    EXPECT_NEAR(double(env.record.volumes.size()), 50, 3);
    const std::string s = status();
    EXPECT_EQ(json_field(s, "audioVolumePercent"), "50") << s;
    EXPECT_EQ(json_field(s, "audioMuted"), "true");
    EXPECT_EQ(json_field(s, "audioDevice"), "Fake speakers");
}

// audioFailsAfterStart makes the sink stop after each start, so the session keeps restarting it
// within its once-a-second limit.
TEST_F(SessionTest, StoppedAudioIsStartedAgainAtMostOnceASecond) {
    env.script.audioFailsAfterStart = true;
    struct Case {
        uint16_t flags;
        uint16_t version;
        int starts;
    } cases[] = {
        {kFlagUdp | kFlagWantsAudio, 2, 4},  // at 0 s, then 1, 2 and 3 s
        {kFlagUdp, 2, 0},                    // the receiver wants none
        {kFlagWantsAudio, 1, 0},             // a version-1 receiver has no audio
    };
    for (const auto& c : cases) {
        env.record = {};
        LoopbackReceiver::Options options;
        options.flags = c.flags;
        options.version = c.version;
        // A version-1 receiver has no token, so it ends by disconnecting rather than with an end
        // request.
        options.token = c.version == 1 ? 0 : options.token;
        run(endAt(3500, c.version == 1), options);
        EXPECT_EQ(env.record.audioStarts, c.starts) << c.flags;
        // The sink is stopped at least once in every case, even where it was never started.
        EXPECT_GE(env.record.audioStops, 1);
    }
}

TEST_F(SessionTest, AFourKSessionThatEndsEarlyWithoutDecoderStartIsAnError) {
    env.script.displays.front().width = 3840;
    env.script.displays.front().height = 2160;
    struct Case {
        bool decoderStarted;
        bool receiverEnds;
        uint64_t atMs;
        bool error;
    } cases[] = {
        {false, false, 3000, true},
        {true, false, 3000, false},
        {false, true, 3000, false},
        {false, false, 10500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.decoderStarted << c.receiverEnds << c.atMs);
        bool started = false;
        auto play = [&](uint64_t ms) {
            if (c.decoderStarted && !started && ms >= 500)
                started = receiver->sendDecoderStarted(900000);
            // Each turn from atMs on sends the end request or disconnects, as the case says.
            if (ms >= c.atMs) c.receiverEnds ? receiver->sendEnd() : receiver->disconnect();
        };
        try {
            const auto result = run(play);
            EXPECT_FALSE(c.error);
            EXPECT_EQ(result.endedByReceiver, c.receiverEnds);
        } catch (const EngineError& e) {
            EXPECT_TRUE(c.error) << e.what();
            EXPECT_EQ(e.category(), ErrorCategory::Unsupported);
            EXPECT_EQ(
                std::string(e.what()).rfind("Receiver tidak dapat memulai decoder 4K 60 FPS", 0),
                0u);
        }
    }
}

TEST_F(SessionTest, ASlowTurnIsCaughtUpWithoutABurst) {
    // Only the encode of sequence 30 costs time, 200 ms of fake clock.
    env.script.encodeCostNs = [](uint32_t sequence) { return sequence == 30 ? 200 * kMsNs : 0; };
    run(endAt(1500));
    const auto& e = env.record.encodes;
    ASSERT_GT(e.size(), 60u);
    // The frame after the slow one is encoded as soon as the slow encode returns, with no wait in
    // between.
    EXPECT_EQ(e[31].atNs - e[30].atNs, 200 * kMsNs) << "the next frame follows at once";
    int immediate = 0;
    // Frames 32 to 44 must each be at least a millisecond apart, so the lost time is not made up
    // by a quick run of frames.
    for (size_t i = 32; i < 45; ++i) {
        if (e[i].atNs - e[i - 1].atNs < kMsNs) ++immediate;
    }
    EXPECT_EQ(immediate, 0) << "then the regular rate, no burst to make up for the lost time";
    // No sleep may exceed 17 ms, about one frame period at 60 fps.
    for (const auto ms : env.fakeSleeper.sleeps) EXPECT_LE(ms, 17u);
}

TEST_F(SessionTest, SourceErrorsEndTheSessionAndStillReleaseInput) {
    // The 31st acquire throws, which ends the session after the key press at about 100 ms has been
    // injected.
    env.script.beforeAcquire = [](int call) {
        if (call == 30)
            throw EngineError(ErrorCategory::SourceChanged,
                              "Display resolution changed; receiver must renegotiate the stream");
    };
    bool pressed = false;
    try {
        run([&](uint64_t ms) {
            if (ms >= 100 && !pressed) pressed = receiver->sendInput({kInputKey, 1, 0, 65, 0, 0});
        });
        ADD_FAILURE() << "expected the source's error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Display resolution changed; receiver must renegotiate the stream");
    }
    EXPECT_EQ(env.record.injected.size(), 1u);
    // Release and audio stop still run once after the source error.
    EXPECT_EQ(env.record.releases, 1) << "a key held when the session failed is released";
    EXPECT_EQ(env.record.audioStops, 1);
}

TEST_F(SessionTest, OnlyAMissingNamedDisplayFallsBackToThePrimary) {
    DisplayInfo second = SessionScript::default_display();
    second.displayName = u"FAKE-2";
    second.primary = false;
    second.width = 1920;
    second.height = 1080;
    // Expected status message when the session falls back to the primary display, compared as the
    // opaque string the session writes.
    const std::string fallbackStatus = "Monitor pilihan tidak tersedia; memakai monitor utama";
    struct Case {
        const char* what;
        std::u16string output;
        bool vanishes;
        std::optional<std::string> failure;
        std::string opened;  // or the error
        bool fellBack;
    } cases[] = {
        {"attached", u"FAKE-2", false, {}, "desktop FAKE-2 100,100 640x480", false},
        {"unknown name", u"FAKE-9", false, {}, "desktop FAKE-1 0,0 1280x720", true},
        {"gone when the capture opens", u"FAKE-2", true, {}, "desktop FAKE-1 0,0 1280x720", true},
        {"another failure", u"FAKE-2", false, "D3D11CreateDevice failed: HRESULT -5",
         "D3D11CreateDevice failed: HRESULT -5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.record = {};
        env.script.displays = {SessionScript::default_display(), second};
        env.script.vanishingDisplays =
            c.vanishes ? std::set<std::u16string>{u"FAKE-2"} : std::set<std::u16string>{};
        env.script.displayFailure = c.failure;
        settings.captureOutput = c.output;
        settings.region = {100, 100, 640, 480};
        std::string statusAtFallback;
        // The status is read when the primary display is selected, so a case that never falls back
        // leaves statusAtFallback empty.
        env.script.onCall = [&](const std::string& method) {
            if (method == "selectPrimaryDisplay") statusAtFallback = status();
        };
        try {
            run(endAt(200));
            ASSERT_EQ(env.record.sourcesOpened.size(), 1u);
            EXPECT_EQ(env.record.sourcesOpened[0], c.opened);
        } catch (const EngineError& e) {
            // In the failure case the error text is what the case holds in opened.
            EXPECT_EQ(e.what(), c.opened);
        }
        EXPECT_EQ(json_field(statusAtFallback, "message") == fallbackStatus, c.fellBack)
            << statusAtFallback;
        if (c.fellBack) {
            EXPECT_EQ(json_field(statusAtFallback, "state"), "reconnecting");
        }
    }
}

TEST_F(SessionTest, TheApplicationsWindowIsLookedForFiveTimesWithGrowingWaits) {
    // A named application with no window forces the lookup retries.
    settings.captureApplication = u"C:\\Games\\game.exe";
    std::string statusAfterMiss;
    // The hook replaces run's, since the session fails before any receiver traffic; it keeps the
    // status written before each retry sleep.
    env.fakeSleeper.onSleep = [&] { statusAfterMiss = status(); };
    receiver = std::make_unique<LoopbackReceiver>();
    try {
        stream_client(receiver->engineSide(), settings, env);
        ADD_FAILURE() << "expected no window";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.category(), ErrorCategory::SourceChanged);
        EXPECT_STREQ(e.what(), "Selected application has no capturable window");
    }
    EXPECT_EQ(env.record.applicationLookups, 5);
    // Five lookups with four waits in between, each twice the last: 500, 1000, 2000 and 4000 ms.
    EXPECT_EQ(env.fakeSleeper.sleeps, (std::vector<uint32_t>{500, 1000, 2000, 4000}));
    EXPECT_EQ(json_field(statusAfterMiss, "state"), "reconnecting");
    EXPECT_EQ(json_field(statusAfterMiss, "message"),
              "Sumber belum tersedia; mencoba menemukan aplikasi kembali");

    env.record = {};
    env.script.applicationWindow = 0x1234;
    run(endAt(200));
    EXPECT_EQ(env.record.applicationLookups, 1);
    // When the application has a window, the first lookup finds it and the source opens that
    // handle, 0x1234, shown in decimal.
    EXPECT_EQ(env.record.sourcesOpened, std::vector<std::string>{"window 4660"});
}

TEST_F(SessionTest, NvidiaWithProfileCConvertsToNv12BeforeTheEncoder) {
    struct Case {
        uint32_t vendor;
        char profile;
        bool converter;
    } cases[] = {{0x10DE, 'C', true}, {0x10DE, 'G', false}, {0x8086, 'C', false}};
    for (const auto& c : cases) {
        env.record = {};
        env.script.displays.front().vendorId = c.vendor;
        settings.visualProfile = uint8_t(c.profile - 'A' + 1);
        run(endAt(300));
        EXPECT_EQ(env.record.encoderGotConverterOutput, c.converter) << c.vendor << c.profile;
        EXPECT_EQ(env.record.converts > 0, c.converter);
        if (c.converter) {
            // Every acquire here delivers a new picture, so each one is converted.
            EXPECT_EQ(env.record.converts, env.record.acquireCalls) << "every new picture";
        }
    }
}

TEST(SessionSetup, CodecNegotiation) {
    struct Case {
        const char* codec;
        bool hevcCapable, requiresHevc;
        uint32_t width, height;
        bool refused, prefer, require;
    } cases[] = {
        {"auto", false, false, 3840, 2160, false, false, false},
        {"auto", true, false, 1920, 1080, false, false, false},
        {"auto", true, false, 2560, 1440, false, true, false},
        {"auto", true, false, 1280, 1440, false, true, false},
        {"auto", true, true, 1280, 720, false, true, true},
        {"hevc", true, false, 1280, 720, false, true, true},
        {"hevc", false, false, 1280, 720, true, false, false},
        {"h264", true, false, 3840, 2160, false, false, false},
        {"h264", true, true, 1920, 1080, true, false, false},
    };
    for (const auto& c : cases) {
        ReceiverFacts receiver;
        receiver.hevcCapable = c.hevcCapable;
        receiver.requiresHevc = c.requiresHevc;
        try {
            const CodecChoice choice = negotiate_codec(c.codec, receiver, c.width, c.height);
            EXPECT_FALSE(c.refused) << c.codec;
            EXPECT_EQ(choice.preferHevc, c.prefer) << c.codec << c.width;
            EXPECT_EQ(choice.requireHevc, c.require) << c.codec << c.width;
        } catch (const EngineError& e) {
            EXPECT_TRUE(c.refused) << c.codec;
            EXPECT_EQ(e.category(), ErrorCategory::Unsupported);
            EXPECT_STREQ(e.what(),
                         "Requested codec is not supported by receiver at this resolution/FPS");
        }
    }
    EXPECT_EQ(audio_layout(2), 2);
    // Five requested channels are not a stream layout, so the stream stays stereo.
    EXPECT_EQ(audio_layout(5), 2);
    EXPECT_EQ(audio_layout(6), 6);
    EXPECT_EQ(audio_layout(8), 8);
}

TEST(StatusAccumulator, IntervalFiguresAndReceiverValues) {
    SessionFacts facts;
    facts.backend = "Fake encoder";
    facts.fps = 60;
    facts.codec = "H.264 Annex-B";
    facts.audioChannels = 6;
    const uint64_t start = 1'000'000'000'000;
    StatusAccumulator status(facts, start);
    // A report is due exactly 2 s after the interval start, not a nanosecond earlier.
    EXPECT_FALSE(status.due(start + 1'999'999'999));
    EXPECT_TRUE(status.due(start + 2'000'000'000));
    for (int i = 0; i < 100; ++i) status.onFrame(2 * kMsNs, 5 * kMsNs);

    ReceiverEvents first;
    // Only the second audio report yields a sample rate, since it is the first one with a previous
    // report to compare against.
    first.audio = protocol::AudioReport{-20000, 3, 48000, 4800, 1'000'000};
    status.onEvents(first);
    ReceiverEvents second;
    second.audio = protocol::AudioReport{-20000, 3, 96000, 4800, 2'000'000};
    second.transport = protocol::TransportReport{12500, 990, 10, 1, 2, 0};
    status.onEvents(second);

    const TrafficTotals totals{2'500'000, 900, 100, 200};
    LiveValues live;
    live.bitrateMbps = 16;
    live.maxLossPercent = 1.5;
    live.volume = 0.25f;
    // 2.5 s after start: 100 frames give 40 fps, 200 audio packets give 80 per second, and 48000
    // samples over 1 s give 48000 Hz.
    const StatusReport r = status.takeReport(start + 2'500'000'000, totals, live);
    EXPECT_DOUBLE_EQ(r.fps, 40);
    EXPECT_DOUBLE_EQ(r.captureMs, 2);
    EXPECT_DOUBLE_EQ(r.encodeMs, 5);
    EXPECT_DOUBLE_EQ(r.mediaBitrateMbps, 8);
    EXPECT_DOUBLE_EQ(r.injectedPacketLossPercent, 10);
    EXPECT_DOUBLE_EQ(r.hostAudioPacketsPerSecond, 80);
    EXPECT_DOUBLE_EQ(r.receiverAudioSampleRate, 48000);
    EXPECT_DOUBLE_EQ(r.rttMs, 12.5);
    EXPECT_DOUBLE_EQ(r.avSyncMs, -20);
    EXPECT_DOUBLE_EQ(r.audioBufferedMs, 100);
    EXPECT_DOUBLE_EQ(r.audioVolumePercent, 25);
    EXPECT_DOUBLE_EQ(r.packetLossPercent, 1.5);
    EXPECT_EQ(r.bitrateMbps, 16);
    EXPECT_EQ(r.decoderQueue, 1);
    EXPECT_EQ(r.audioChannels, 6);
    EXPECT_FALSE(r.startupMs);

    // The next interval counts from this report; the traffic is differenced.
    status.onFrame(kMsNs, kMsNs);
    ReceiverEvents started;
    started.decoderStartedUs = 812000;
    status.onEvents(started);
    // Two seconds later, one frame gives 0.5 fps, 250,000 bytes give 1 Mbps, 100 audio packets
    // give 50 per second, and no new withheld datagrams give 0 % loss.
    const StatusReport next =
        status.takeReport(start + 4'500'000'000, {2'750'000, 950, 100, 300}, live);
    EXPECT_DOUBLE_EQ(next.fps, 0.5);
    EXPECT_DOUBLE_EQ(next.mediaBitrateMbps, 1);
    EXPECT_DOUBLE_EQ(next.injectedPacketLossPercent, 0);
    EXPECT_DOUBLE_EQ(next.hostAudioPacketsPerSecond, 50);
    ASSERT_TRUE(next.startupMs);
    EXPECT_DOUBLE_EQ(*next.startupMs, 812);
    EXPECT_TRUE(status.decoderStarted());
}

}  // namespace
}  // namespace zel
