/*
 * Turns the diagnostics buttons into jobs and the jobs' results back into window state. The
 * network test, audio analysis and speaker test check their inputs in order (address, local
 * network, code), show a status and hand a job to DiagnosticsServices; for the first two, the
 * worker's result reaches applyResult, which restores the button. The stability test moves from
 * preparing_ (waiting for a stream) to running_ (one sample per streaming status poll) and then to
 * an outcome. applyEngineStatus and applyResult drive those steps. The status line, focus, code
 * boxes and casting belong to the shared MainWindowModel.
 */
#include "host/ui/diagnostics_model.h"

#include "host/core/json.h"
#include "host/ui/localisation.h"

namespace zel {

// All three buttons start enabled with their idle captions; each caption is reset to the same text
// key when its test ends.
DiagnosticsModel::DiagnosticsModel(MainWindowModel& window, WindowServices& windowServices,
                                   DiagnosticsServices& services)
    : window_(window), windowServices_(windowServices), services_(services) {
    view_.networkTestButton = {text("host_message_158"), true};
    view_.receiverTestButton = {text("test_receiver"), true};
    view_.audioAnalysisButton = {text("host_detail_19"), true};
}

void DiagnosticsModel::startNetworkTest() {
    // The disabled button is the in-flight flag: it stays disabled until applyNetworkTest
    // re-enables it, so a second press is ignored.
    if (!view_.networkTestButton.enabled) return;  // one test at a time
    const std::string address = window_.receiverAddress();
    if (address.empty()) {
        window_.showStatus(text("host_message_41"), FocusRequest::ReceiverField);
        return;
    }
    // The local network is checked before the code, so with both missing the user hears about the
    // network first; the status and the warning both carry the network's own message.
    const LocalNetworkStatus network = windowServices_.checkLocalNetwork(address);
    if (!network.ready) {
        window_.showStatus(network.message);
        windowServices_.warn(text("local_network_not_ready"), network.message);
        return;
    }
    if (!window_.codeEntry().complete()) {
        window_.showStatus(text("host_message_42"), FocusRequest::CodeBoxes);
        return;
    }
    // The network status that passed the check travels in the job along with the address and code.
    view_.networkTestButton = {text("testing"), false};
    window_.showStatus(text("host_message_43"));
    services_.startNetworkTest({address, window_.codeEntry().code(), network});
}

// The button comes back whatever the outcome; only a successful result opens the report box,
// titled with the receiver name when one came back.
void DiagnosticsModel::applyNetworkTest(const WorkerResult& r) {
    window_.showStatus(r.message);
    view_.networkTestButton = {text("host_message_158"), true};
    if (!r.ok) return;
    const std::string title = r.receiverName.empty() ? text("host_message_159")
                                                     : text("host_message_160") + r.receiverName;
    view_.reportBox = ReportBox{title, r.report};
}

void DiagnosticsModel::startStabilityTest() {
    // Unlike the network test, re-entry is blocked by the state flags, not the button, so a start
    // during either phase is ignored.
    if (preparing_ || running_) return;
    if (window_.receiverAddress().empty()) {
        window_.showStatus(text("host_message_49"), FocusRequest::ReceiverField);
        return;
    }
    if (!window_.codeEntry().complete()) {
        window_.showStatus(text("host_message_50"), FocusRequest::CodeBoxes);
        return;
    }
    // The outcome goes back to None for the whole run, so stabilityOutcome only names an ending
    // once one happens.
    outcome_ = StabilityOutcome::None;
    preparing_ = true;
    view_.receiverTestButton = {text("preparing"), false};
    // With a stream already up no cast is asked for; the last engine status text supplies the
    // profile and the test runs at once.
    if (window_.engineState() == "streaming") {
        // The stream runs already: its profile is in the last status.
        startRunning(services_.engineStatusText());
        return;
    }
    // A cast that cannot even start (no usable network, no address) would
    // leave the test waiting for a stream for ever; the status line already
    // says why.
    if (!window_.startCast(false, "desktop", false)) {
        preparing_ = false;
        view_.receiverTestButton = {text("test_receiver"), true};
    }
}

// Every per-run counter is reset here, and statusChangedMs_ starts at the test's start, so the
// stale-status clock counts from the first streaming poll.
void DiagnosticsModel::startRunning(std::string_view statusText) {
    preparing_ = false;
    running_ = true;
    startMs_ = windowServices_.nowMs();
    // The profile is read once from the starting text and reused for every sample and for the
    // final verdict line.
    profile_ = stability_profile(statusText);
    unhealthy_ = 0;
    lastBroken_.clear();
    lastStatusText_ = statusText;
    statusChangedMs_ = startMs_;
    view_.receiverTestButton = {stability_caption(0, testMs_), false};
    window_.showStatus(text("host_message_51"));
}

// Zero whenever no run is under way, including after any ending.
int64_t DiagnosticsModel::stabilityElapsedMs() const {
    return running_ ? windowServices_.nowMs() - startMs_ : 0;
}

// Used for the Unstable, Failed and Cancelled endings; it restores the idle caption. Verified is
// handled in sampleStability so that its button keeps the verified caption.
void DiagnosticsModel::endStabilityTest(StabilityOutcome outcome, const std::string& statusLine) {
    preparing_ = running_ = false;
    outcome_ = outcome;
    view_.receiverTestButton = {text("test_receiver"), true};
    window_.showStatus(statusLine);
}

void DiagnosticsModel::sampleStability(std::string_view statusText) {
    const int64_t now = windowServices_.nowMs();
    const int64_t elapsed = now - startMs_;
    // A status only counts as fresh when its text differs from the last sample's; the time of the
    // last change feeds the stale check below.
    if (statusText != lastStatusText_) {
        lastStatusText_ = statusText;
        statusChangedMs_ = now;
    }
    view_.receiverTestButton = {stability_caption(elapsed, testMs_), false};
    const StabilitySample sample = stability_sample(statusText, profile_);
    lastBroken_ = broken_health_rules(sample, elapsed);
    // A frozen status would otherwise repeat healthy figures to the end.
    if (now - statusChangedMs_ > kStaleStatusMs) lastBroken_.push_back(HealthRule::StaleStatus);
    // The count is of unhealthy samples in a row: four broken samples and then a healthy one bring
    // it back to 0.
    unhealthy_ = lastBroken_.empty() ? 0 : unhealthy_ + 1;
    // This runs before the length check, so an unhealthy sample that also reaches the end still
    // reaches the limit and ends as Unstable, stopping the stream first.
    if (unhealthy_ >= kUnstableSamplesInARow) {
        window_.stopStream();
        endStabilityTest(StabilityOutcome::Unstable, text("host_message_52"));
        return;
    }
    // Verified when the elapsed time reaches the length, e.g. 1000 + 179000 = 180000 ms in the
    // tests; preparing_ is already false here.
    if (elapsed >= testMs_) {
        running_ = false;
        outcome_ = StabilityOutcome::Verified;
        view_.receiverTestButton = {text("verified"), true};
        window_.showStatus(text("host_detail_8") + std::to_string(profile_.width) + "×" +
                           std::to_string(profile_.height) + " " + std::to_string(profile_.fps) +
                           text("host_detail_10"));
        return;
    }
    window_.showStatus(stability_progress_line(sample));
}

void DiagnosticsModel::applyEngineStatus(const StatusView& status, std::string_view statusText) {
    // An engine failure is only acted on while running; during preparing it falls through and the
    // test keeps waiting.
    if (running_ && !status.receiverTestFailure.empty()) {
        endStabilityTest(StabilityOutcome::Failed, status.receiverTestFailure);
        return;
    }
    // Polls without an update and any non-streaming state change nothing, which is how a preparing
    // test waits.
    if (!status.update || status.state != "streaming") return;
    // The poll that starts the run is not itself sampled; sampling begins with the next streaming
    // poll.
    if (preparing_) {
        startRunning(statusText);
    } else if (running_) {
        sampleStability(statusText);
    }
}

void DiagnosticsModel::startAudioAnalysis() {
    // Same button guard as the network test; no address check is made here.
    if (!view_.audioAnalysisButton.enabled) return;
    if (!window_.codeEntry().complete()) {
        window_.showStatus(text("host_message_109"), FocusRequest::CodeBoxes);
        return;
    }
    view_.audioAnalysisButton = {text("host_detail_46"), false};
    window_.showStatus(text("host_message_110"));
    // The job carries the channel selector and the last engine status text as they are at this
    // moment.
    services_.startAudioAnalysis({window_.receiverAddress(), window_.codeEntry().code(),
                                  services_.audioChannelSetting(), services_.engineStatusText()});
}

void DiagnosticsModel::applyAudioAnalysis(const WorkerResult& r) {
    window_.showStatus(r.message);
    view_.audioAnalysisButton = {text("host_detail_19"), true};
    if (!r.ok) return;
    AudioAnalysisWindow w;
    w.title = text("host_detail_1");
    w.checkColumn = text("host_detail_2");
    w.resultColumn = text("host_detail_3");
    w.tipsColumn = text("host_detail_4");
    // The rows, summary and tips are copied from the result; the column and button texts come from
    // localisation.
    w.rows = r.audioRows;
    w.summary = r.audioSummary;
    w.tips = r.audioTips;
    w.speakerTestButton = text("host_message_16");
    w.note = text("host_message_17");
    view_.audioAnalysis = std::move(w);
}

void DiagnosticsModel::startSpeakerTest() {
    // There is no button guard, so each press with a complete code and no stream starts another
    // worker.
    if (!window_.codeEntry().complete()) {
        window_.showStatus(text("host_message_142"));
        return;
    }
    // Either the window's engine state or the state member of the last engine status text being
    // streaming blocks the test.
    if (window_.engineState() == "streaming" ||
        jsonString(services_.engineStatusText(), "state") == "streaming") {
        window_.showStatus(text("host_message_143"));
        return;
    }
    window_.showStatus(text("host_detail_16"));
    // The channel count is derived from the selector; in the tests a setting of "6" gives 6
    // channels.
    services_.startSpeakerTest({window_.receiverAddress(), window_.codeEntry().code(),
                                speaker_test_channels(services_.audioChannelSetting())});
}

void DiagnosticsModel::applyResult(const WorkerResult& r) {
    switch (r.kind) {
        case WorkerKind::NetworkTest:
            applyNetworkTest(r);
            break;
        case WorkerKind::AudioAnalysis:
            applyAudioAnalysis(r);
            break;
        case WorkerKind::SpeakerTest:
            window_.showStatus(r.message);
            break;
        case WorkerKind::Cast:
            // A failed cast ends a test that is waiting or running as Cancelled; a successful cast
            // changes nothing here, since the streaming poll starts the run.
            if (!r.ok && (preparing_ || running_)) {
                endStabilityTest(StabilityOutcome::Cancelled, text("host_message_156"));
            }
            break;
        case WorkerKind::Pairing:
            // The check that should have led to the test's cast failed: no
            // cast result will follow.
            if (!r.ok && r.castAfter && preparing_) {
                endStabilityTest(StabilityOutcome::Cancelled, text("host_message_156"));
            }
            break;
        // Results of other kinds, such as Search or Stop, do not touch the diagnostics.
        default:
            break;
    }
}

}  // namespace zel
