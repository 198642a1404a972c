#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/status_view.h"
#include "host/net/audio_analysis.h"
#include "host/net/network_test.h"
#include "host/net/stability_test.h"
#include "host/ui/main_window_model.h"

namespace zel {

// An information box the view shows once (the network test's report).
struct ReportBox {
    std::string title;
    std::string text;
};

// The audio analysis window: the table, the summary, the tips, the speaker
// test button and the note.
struct AudioAnalysisWindow {
    std::string title;
    std::string checkColumn, resultColumn, tipsColumn;
    std::vector<AudioCheckRow> rows;
    std::string summary;
    std::string tips;
    std::string speakerTestButton;
    std::string note;
};

// How the last receiver stability test ended.
enum class StabilityOutcome {
    None,       // none ended yet, or one is under way
    Verified,   // healthy for the whole test
    Unstable,   // unhealthy samples in a row; the stream was stopped
    Failed,     // the engine reported an error, or the session ended early
    Cancelled,  // the cast that should have started the stream failed
};

// Everything the diagnostics controls show.
struct DiagnosticsView {
    ButtonState networkTestButton;
    ButtonState receiverTestButton;
    ButtonState audioAnalysisButton;
    // Requests the view carries out once and then clears (clearRequests).
    std::optional<ReportBox> reportBox;
    std::optional<AudioAnalysisWindow> audioAnalysis;  // open, or refill, the window
};

// What the diagnostics reach beyond the window's own services. Every call
// comes from the window thread.
class DiagnosticsServices {
  public:
    virtual ~DiagnosticsServices() = default;
    // Each starts one worker that posts one result back.
    virtual void startNetworkTest(const NetworkTestJob& job) = 0;
    virtual void startAudioAnalysis(const AudioAnalysisJob& job) = 0;
    virtual void startSpeakerTest(const SpeakerTestJob& job) = 0;
    // The audio-channel selector: "auto", "2", "6" or "8".
    virtual std::string audioChannelSetting() = 0;
    // The last engine status text the window read; empty when none.
    virtual std::string engineStatusText() = 0;
};

// The window-state model of the diagnostics: the network test, the receiver
// stability test, the audio analysis and the speaker test. It shares the
// status line, the focus and the casting controls with the main window's
// model. Window thread only; the view hands it every worker result after the
// main model (applyResult) and every status poll (applyEngineStatus).
class DiagnosticsModel {
  public:
    DiagnosticsModel(MainWindowModel& window, WindowServices& windowServices,
                     DiagnosticsServices& services);

    void startNetworkTest();
    void startStabilityTest();
    void startAudioAnalysis();
    void startSpeakerTest();

    // Kinds 6, 9 and 10; a failed cast or pairing check cancels a stability
    // test that waits for its stream.
    void applyResult(const WorkerResult& result);
    // One status poll: statusText is the file the view was built from.
    void applyEngineStatus(const StatusView& status, std::string_view statusText);
    // What the status poll must know: a running receiver test fails when the
    // engine reports an error or the session ends.
    bool receiverTestRunning() const { return running_; }

    // The test's length; tests and demonstrations shorten it.
    void setStabilityTestMs(int64_t ms) { testMs_ = ms; }
    int64_t stabilityTestMs() const { return testMs_; }
    bool stabilityPreparing() const { return preparing_; }
    bool stabilityRunning() const { return running_; }
    StabilityOutcome stabilityOutcome() const { return outcome_; }
    const StabilityProfile& stabilityProfile() const { return profile_; }
    int unhealthySamples() const { return unhealthy_; }
    // The rules the last sample broke (none when it was healthy).
    const std::vector<HealthRule>& lastBrokenRules() const { return lastBroken_; }
    int64_t stabilityElapsedMs() const;

    const DiagnosticsView& view() const { return view_; }
    void clearRequests() {
        view_.reportBox.reset();
        view_.audioAnalysis.reset();
    }

  private:
    void endStabilityTest(StabilityOutcome outcome, const std::string& statusLine);
    void startRunning(std::string_view statusText);
    void sampleStability(std::string_view statusText);
    void applyNetworkTest(const WorkerResult& r);
    void applyAudioAnalysis(const WorkerResult& r);

    MainWindowModel& window_;
    WindowServices& windowServices_;
    DiagnosticsServices& services_;
    DiagnosticsView view_;
    bool preparing_ = false;
    bool running_ = false;
    int64_t startMs_ = 0;
    int64_t testMs_ = kStabilityTestMs;
    StabilityProfile profile_;
    int unhealthy_ = 0;
    std::vector<HealthRule> lastBroken_;
    std::string lastStatusText_;  // the status of the last sample, and when it last changed
    int64_t statusChangedMs_ = 0;
    StabilityOutcome outcome_ = StabilityOutcome::None;
};

}  // namespace zel
