/*
 * Drives DiagnosticsModel together with a real MainWindowModel over fake settings and fake window
 * services, which stand in for both service interfaces. The fixture sets English texts for each
 * test and restores automatic language mode afterwards, so status lines and captions can be
 * compared as English strings. The poll and apply helpers follow the view's order: the main model
 * first, then the diagnostics model. Time moves only when a test adds to services_.now, so each
 * poll's elapsed time is exact. Jobs the models start are recorded in the fake's vectors
 * (networkTests, pairings, casts, stops, analyses, speakerTests) rather than run.
 */
#include "host/ui/diagnostics_model.h"

#include <gtest/gtest.h>

#include "host/core/status_view.h"
#include "host/ui/localisation.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fake_window_services.h"

namespace zel {
namespace {

// extra members come first: the host's lookup takes a key's first occurrence.
// Each text differs from the one before, as a streaming engine's do.
std::string streaming_status(const std::string& extra = "") {
    // The static counter puts a new captureMs into every text, so two calls never match and the
    // stale-status rule never fires by accident; the extra members come before the defaults, so an
    // extra "receiverFps":40 wins over the 59.9 that follows.
    static int rewrite = 0;
    return R"({"state":"streaming")" + extra + ",\"captureMs\":" + std::to_string(++rewrite) +
           R"(,"width":1920,"height":1080,"fps":59.8,)"
           R"("receiverFps":59.9,"receiverTargetFps":60,"targetBitrateMbps":20})";
}

class DiagnosticsWindow : public ::testing::Test {
  protected:
    // The language is set in the constructor so that every expected string below is the English
    // text.
    DiagnosticsWindow() { set_language_mode(kLanguageEnglish); }
    ~DiagnosticsWindow() override { set_language_mode(kLanguageAutomatic); }

    void receiverWithCode() {
        window_.typeReceiverAddress("10.0.0.7");
        window_.pasteCode("ABCD");
    }
    // One status poll as the view runs it: the main model first.
    void poll(const std::string& statusText) {
        // The diagnostics model's running flag goes into the poll context, which is what lets
        // status_view report a receiverTestFailure for a ready or error state.
        PollContext c = window_.pollContext();
        c.receiverTestRunning = model_.receiverTestRunning();
        const StatusView v = status_view(statusText, c);
        // The main model sees the status first, as in the view, so the diagnostics model reads an
        // engine state that is already updated.
        window_.applyEngineStatus(v);
        model_.applyEngineStatus(v, statusText);
    }
    void apply(const WorkerResult& r) {
        window_.applyResult(r);
        model_.applyResult(r);
    }
    // A stability test whose stream has started (through the cast it asked for).
    void runningTest() {
        receiverWithCode();
        model_.startStabilityTest();
        ASSERT_TRUE(model_.stabilityPreparing());
        // The stream's first streaming poll moves the test from preparing to running.
        poll(streaming_status());
        ASSERT_TRUE(model_.stabilityRunning());
    }
    const std::string& status() const { return window_.view().statusLine; }

    FakeSettingsStore store_;
    FakeWindowServices services_;
    // Members are built in declaration order, so the store and services exist before the window
    // model and the window model before the diagnostics model that holds a reference to it.
    MainWindowModel window_{store_, services_};
    DiagnosticsModel model_{window_, services_, services_};
};

// Each missing input stops the test at its own check: address first, then the local network, then
// the code.
TEST_F(DiagnosticsWindow, NetworkTestChecksItsInputsInOrder) {
    model_.startNetworkTest();
    EXPECT_EQ(status(), "Enter a receiver address or search for devices.");
    EXPECT_EQ(window_.view().focus, FocusRequest::ReceiverField);

    window_.typeReceiverAddress("10.0.0.7");
    services_.network.ready = false;
    services_.network.message = "Local network is inactive.";
    model_.startNetworkTest();
    EXPECT_EQ(status(), "Local network is inactive.");
    // The unready network also raises one warning through the window services.
    ASSERT_EQ(services_.warnings.size(), 1u);

    services_.network.ready = true;
    services_.network.message = "HINT";
    window_.clearRequests();
    model_.startNetworkTest();
    EXPECT_EQ(status(), "Enter the complete 4-character device code to test the network.");
    EXPECT_EQ(window_.view().focus, FocusRequest::CodeBoxes);
    // With the code still incomplete no job is started.
    EXPECT_TRUE(services_.networkTests.empty());

    window_.pasteCode("ABCD");
    model_.startNetworkTest();
    EXPECT_EQ(status(), "Testing PC-to-receiver RTT and speed…");
    EXPECT_EQ(model_.view().networkTestButton.caption, "TESTING…");
    EXPECT_FALSE(model_.view().networkTestButton.enabled);
    ASSERT_EQ(services_.networkTests.size(), 1u);
    EXPECT_EQ(services_.networkTests[0].address, "10.0.0.7");
    EXPECT_EQ(services_.networkTests[0].code, "ABCD");
    // The network message from the check travels unchanged inside the job.
    EXPECT_EQ(services_.networkTests[0].network.message, "HINT");
    model_.startNetworkTest();  // the button is disabled: no second test
    EXPECT_EQ(services_.networkTests.size(), 1u);
}

TEST_F(DiagnosticsWindow, NetworkTestResultShowsTheReportOnlyOnSuccess) {
    receiverWithCode();
    model_.startNetworkTest();
    // The result's ok is left at its default, and the expectations below treat it as a failure:
    // the status shows its message and no report appears.
    WorkerResult r;
    r.kind = WorkerKind::NetworkTest;
    r.message = "The receiver did not receive all test data.";
    apply(r);
    EXPECT_EQ(status(), r.message);
    EXPECT_EQ(model_.view().networkTestButton.caption, "Network test");
    EXPECT_TRUE(model_.view().networkTestButton.enabled);
    EXPECT_FALSE(model_.view().reportBox);

    model_.startNetworkTest();
    r.ok = true;
    r.message = "Network test complete · 34 Mbps · RTT 12 ms";
    r.report = "REPORT";
    r.receiverName = "Den TV";
    apply(r);
    ASSERT_TRUE(model_.view().reportBox);
    EXPECT_EQ(model_.view().reportBox->title, "Network test · Den TV");
    EXPECT_EQ(model_.view().reportBox->text, "REPORT");
    // Clearing the one-shot requests empties the report box, so the next success must fill it
    // again; with no receiver name the plain title is used.
    model_.clearRequests();
    r.receiverName = "";
    apply(r);
    EXPECT_EQ(model_.view().reportBox->title, "ZEL Stream network test");
}

TEST_F(DiagnosticsWindow, StabilityTestVerifiesAHealthyProfile) {
    model_.startStabilityTest();
    EXPECT_EQ(status(), "Enter a receiver address before testing.");
    window_.typeReceiverAddress("10.0.0.7");
    model_.startStabilityTest();
    EXPECT_EQ(status(), "Enter the complete receiver code before testing.");
    EXPECT_FALSE(model_.stabilityPreparing());

    window_.pasteCode("ABCD");
    model_.startStabilityTest();
    EXPECT_TRUE(model_.stabilityPreparing());
    EXPECT_EQ(model_.view().receiverTestButton.caption, "PREPARING…");
    EXPECT_FALSE(model_.view().receiverTestButton.enabled);
    // The cast the test asked for went through a pairing check that is marked to cast afterwards.
    ASSERT_EQ(services_.pairings.size(), 1u);  // a cast, through the pairing check
    EXPECT_TRUE(services_.pairings[0].castAfter);
    model_.startStabilityTest();  // ignored while preparing
    EXPECT_EQ(services_.pairings.size(), 1u);

    // A non-streaming poll leaves the test waiting.
    poll(R"({"state":"ready"})");  // not streaming yet
    EXPECT_TRUE(model_.stabilityPreparing());
    poll(streaming_status());
    EXPECT_TRUE(model_.stabilityRunning());
    EXPECT_EQ(status(), "Stability test started. Use moving content for 3 minutes.");
    // The profile's frame rate is 60, though the status text's fps is 59.8.
    EXPECT_EQ(model_.stabilityProfile().fps, 60);

    // After 1000 ms of a 3-minute test the caption shows the time left, 2:59.
    services_.now += 1000;
    poll(streaming_status(R"(,"packetLossPercent":0.5,"receiverMaxDecoderQueue":1)"));
    EXPECT_EQ(model_.view().receiverTestButton.caption, "TEST 2:59");
    EXPECT_EQ(status(), "Stability test running · Receiver 60/60 FPS · queue 1 · loss 0.50%");
    // 1000 + 179000 = 180000 ms reaches the full length, so this poll ends the test as Verified.
    services_.now += 179000;
    poll(streaming_status());
    EXPECT_FALSE(model_.stabilityRunning());
    EXPECT_EQ(model_.stabilityOutcome(), StabilityOutcome::Verified);
    EXPECT_EQ(model_.view().receiverTestButton.caption, "VERIFIED");
    EXPECT_TRUE(model_.view().receiverTestButton.enabled);
    EXPECT_EQ(status(), "Profile 1920×1080 60 FPS passed the 3-minute stability test.");
    // A verified test leaves the stream running.
    EXPECT_TRUE(services_.stops.empty());
}

TEST_F(DiagnosticsWindow, FiveUnhealthySamplesInARowStopTheStream) {
    runningTest();
    // Frame rates are only judged after the first 10 s: the samples at 1 to 9 s are slow but count
    // as healthy.
    const auto slow = [] { return streaming_status(R"(,"receiverFps":40)"); };
    // The first 10 s do not judge the frame rate.
    for (int i = 0; i < 9; ++i) {
        services_.now += 1000;
        poll(slow());
    }
    EXPECT_EQ(model_.unhealthySamples(), 0);
    // Four in a row and a healthy one: the count starts again.
    for (int i = 0; i < 4; ++i) {
        services_.now += 1000;
        poll(slow());
    }
    EXPECT_EQ(model_.unhealthySamples(), 4);
    EXPECT_EQ(model_.lastBrokenRules(), std::vector<HealthRule>{HealthRule::LowFrameRate});
    services_.now += 1000;
    // The healthy sample at 14 s resets the count, and the five slow ones at 15 to 19 s reach the
    // limit.
    poll(streaming_status());
    EXPECT_EQ(model_.unhealthySamples(), 0);
    EXPECT_TRUE(model_.stabilityRunning());
    for (int i = 0; i < 5; ++i) {
        services_.now += 1000;
        poll(slow());
    }
    EXPECT_FALSE(model_.stabilityRunning());
    EXPECT_EQ(model_.stabilityOutcome(), StabilityOutcome::Unstable);
    EXPECT_EQ(status(),
              "The profile was unstable during testing. ZEL Stream returned to Automatic mode.");
    EXPECT_EQ(model_.view().receiverTestButton.caption, "Test receiver");
    EXPECT_TRUE(model_.view().receiverTestButton.enabled);
    // The stop went to the receiver under test.
    ASSERT_EQ(services_.stops.size(), 1u);
    EXPECT_EQ(services_.stops[0].address, "10.0.0.7");
}

TEST_F(DiagnosticsWindow, AFrozenEngineStatusIsNotAHealthyStream) {
    runningTest();
    // The engine rewrites its status every 2 s, so each text is read twice.
    std::string text;
    // Each text is polled at two one-second steps, so the text changes every 2 s and never counts
    // as stale during these 30 s.
    for (int i = 0; i < 30; ++i) {
        if (i % 2 == 0) text = streaming_status();
        services_.now += 1000;
        poll(text);
    }
    EXPECT_EQ(model_.unhealthySamples(), 0);
    // Then it stops rewriting: the same text for more than 5 s counts
    // against the stream, and five such samples end the test.
    for (int i = 0; i < 20 && model_.stabilityRunning(); ++i) {
        services_.now += 1000;
        poll(text);
    }
    EXPECT_EQ(model_.stabilityOutcome(), StabilityOutcome::Unstable);
    EXPECT_EQ(model_.lastBrokenRules(), std::vector<HealthRule>{HealthRule::StaleStatus});
    EXPECT_EQ(services_.stops.size(), 1u);
}

// Unlike the frame rate, heat is judged from the first sample: five hot samples at 1 to 5 s end
// the test.
TEST_F(DiagnosticsWindow, HeatEndsTheTestEvenInTheFirstSeconds) {
    runningTest();
    for (int i = 0; i < 5; ++i) {
        services_.now += 1000;
        poll(streaming_status(R"(,"receiverThermalStatus":3)"));
    }
    EXPECT_EQ(model_.stabilityOutcome(), StabilityOutcome::Unstable);
    EXPECT_EQ(model_.lastBrokenRules(), std::vector<HealthRule>{HealthRule::Thermal});
}

TEST_F(DiagnosticsWindow, EndsWhenTheEngineFailsOrTheSessionEnds) {
    runningTest();
    services_.now += 5000;
    // A ready state while running means the session ended, and the status view reports it as the
    // test's failure.
    poll(R"({"state":"ready"})");
    EXPECT_EQ(model_.stabilityOutcome(), StabilityOutcome::Failed);
    EXPECT_EQ(status(), "Receiver test failed because the session disconnected before 3 minutes.");
    EXPECT_EQ(model_.view().receiverTestButton.caption, "Test receiver");

    // The window is no longer streaming, so this start asks for a cast and the next streaming poll
    // starts the run.
    model_.startStabilityTest();
    poll(streaming_status());
    ASSERT_TRUE(model_.stabilityRunning());
    // An error state while running ends the test through the same failure path.
    poll(R"({"state":"error","message":"encoder gone"})");
    EXPECT_EQ(status(), "Receiver test failed because ZEL Engine reported an error.");
    EXPECT_FALSE(model_.receiverTestRunning());
}

TEST_F(DiagnosticsWindow, AFailedCastCancelsThePreparedTest) {
    receiverWithCode();
    model_.startStabilityTest();
    WorkerResult pairing;
    pairing.kind = WorkerKind::Pairing;
    pairing.ok = true;
    pairing.address = "10.0.0.7";
    pairing.accessCode = "ABCD";
    pairing.castAfter = true;
    pairing.launchMode = "desktop";
    // The pairing result carries the counter of the last pairing request, so the main model
    // accepts it and starts the cast.
    pairing.requestCounter = services_.pairings.back().counter;
    apply(pairing);
    ASSERT_EQ(services_.casts.size(), 1u);
    // The cast result's ok is left at its default, and the expectations below treat it as a failed
    // cast that cancels the test.
    WorkerResult cast;
    cast.kind = WorkerKind::Cast;
    cast.address = "10.0.0.7";
    cast.message = "Unable to reach the receiver.";
    apply(cast);
    EXPECT_EQ(model_.stabilityOutcome(), StabilityOutcome::Cancelled);
    EXPECT_EQ(status(), "Receiver test canceled because the connection failed.");
    EXPECT_TRUE(model_.view().receiverTestButton.enabled);

    // A failed pairing check means no cast will come either.
    model_.startStabilityTest();
    // The same pairing result, now failed, cancels the new test at once, since no cast will
    // follow.
    pairing.ok = false;
    pairing.message = "Receiver code does not match. Check the code on the device.";
    pairing.requestCounter = services_.pairings.back().counter;
    apply(pairing);
    EXPECT_FALSE(model_.stabilityPreparing());
    EXPECT_EQ(status(), "Receiver test canceled because the connection failed.");

    // A cast that cannot start at all leaves no test waiting.
    services_.network.ready = false;
    services_.network.message = "Local network is inactive.";
    model_.startStabilityTest();
    EXPECT_FALSE(model_.stabilityPreparing());
    EXPECT_EQ(status(), "Local network is inactive.");
    EXPECT_EQ(model_.view().receiverTestButton.caption, "Test receiver");
}

TEST_F(DiagnosticsWindow, StartsAtOnceOnARunningStream) {
    receiverWithCode();
    // A streaming poll first makes the window's engine state streaming, and the fake's engine
    // status text supplies the profile.
    poll(streaming_status());
    services_.engineStatus = streaming_status();
    model_.startStabilityTest();
    EXPECT_TRUE(model_.stabilityRunning());
    EXPECT_TRUE(services_.pairings.empty());
    EXPECT_EQ(status(), "Stability test started. Use moving content for 3 minutes.");
    EXPECT_EQ(model_.stabilityProfile().width, 1920);
    EXPECT_EQ(model_.stabilityProfile().fps, 60);
}

TEST_F(DiagnosticsWindow, AudioAnalysisAndSpeakerTest) {
    model_.startAudioAnalysis();
    EXPECT_EQ(status(), "Enter the complete 4-character device code before audio analysis.");
    receiverWithCode();
    // The fake's channel setting and engine status text should reach the analysis job unchanged.
    services_.channelSetting = "6";
    services_.engineStatus = R"({"state":"ready"})";
    model_.startAudioAnalysis();
    EXPECT_EQ(status(), "Reading receiver audio path and capabilities...");
    EXPECT_EQ(model_.view().audioAnalysisButton.caption, "ANALYZING...");
    ASSERT_EQ(services_.analyses.size(), 1u);
    EXPECT_EQ(services_.analyses[0].channelSetting, "6");
    EXPECT_EQ(services_.analyses[0].engineStatus, R"({"state":"ready"})");

    WorkerResult r;
    r.kind = WorkerKind::AudioAnalysis;
    r.ok = true;
    r.message = "Receiver audio analysis complete.";
    r.audioRows = {{"Receiver device", "Lounge TV", "Detected"}};
    r.audioSummary = "SUMMARY";
    r.audioTips = "1. TIP\r\n";
    apply(r);
    EXPECT_EQ(model_.view().audioAnalysisButton.caption, "Receiver audio analysis");
    ASSERT_TRUE(model_.view().audioAnalysis);
    const AudioAnalysisWindow& w = *model_.view().audioAnalysis;
    EXPECT_EQ(w.title, "Receiver Audio Analysis — ZEL Stream");
    EXPECT_EQ(w.checkColumn + "|" + w.resultColumn + "|" + w.tipsColumn, "Check|Result|Tips");
    EXPECT_EQ(w.rows, r.audioRows);
    EXPECT_EQ(w.speakerTestButton, "Test each speaker");

    // The speaker test takes its channel count from the "6" selector.
    model_.startSpeakerTest();
    EXPECT_EQ(status(), "Starting speaker test on receiver...");
    ASSERT_EQ(services_.speakerTests.size(), 1u);
    EXPECT_EQ(services_.speakerTests[0].channels, 6);
    // No poll has run, so only the engine status text's state blocks this second speaker test.
    services_.engineStatus = streaming_status();
    model_.startSpeakerTest();
    EXPECT_EQ(status(), "Stop streaming before running Test each speaker.");
    EXPECT_EQ(services_.speakerTests.size(), 1u);
}

}  // namespace
}  // namespace zel
