#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/core/engine_supervisor.h"
#include "host/core/settings.h"
#include "host/net/control_service.h"
#include "host/net/http_client.h"
#include "host/net/window_queue.h"
#include "host/net/worker_result.h"
#include "host/ui/diagnostics_model.h"
#include "host/ui/host_jobs.h"
#include "host/ui/main_window_model.h"

namespace zel {

// The console's view of the main window: the same model, its workers on
// threads, and a loop on the calling thread (the window thread) that applies
// their results and the engine status and prints what changed.
class ConsoleHost : public WindowServices, public DiagnosticsServices {
  public:
    struct Options {
        bool takeover = false;  // answer Yes when a receiver is busy (else ask on a terminal)
        bool quiet = false;     // print only the status line's changes and results
        // The audio-channel selector ("auto", "2", "6", "8"); empty: the
        // saved AudioFormat setting.
        std::string audioChannels;
    };

    ConsoleHost(HostSettings& settings, Options options, const std::atomic<bool>& interrupted);
    ~ConsoleHost() override;

    MainWindowModel& model() { return model_; }
    DiagnosticsModel& diagnostics() { return diagnostics_; }
    EngineSupervisor& supervisor() { return supervisor_; }

    // Pumps results, start requests and the 1 s status poll until done()
    // holds, the interruption flag is set or timeoutMs passed (negative: no
    // limit). True when done() held.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = -1);
    // The same, and also ends once no worker runs and every result has been
    // applied: a command whose worker the model did not start (no address,
    // no usable network, an incomplete code) cannot wait for ever.
    bool runWhileWorking(const std::function<bool()>& done);
    // The control service with this console as its window; false when its
    // sockets cannot be set up.
    bool startControlService(uint16_t port = kHostControlPort);
    // Saves the receiver settings as the window does when it closes.
    void close();

    // The last result the loop applied, of each kind (empty before).
    const WorkerResult* lastResult(WorkerKind kind) const;
    int resultsSeen(WorkerKind kind) const;

    // WindowServices
    LocalNetworkStatus checkLocalNetwork(const std::string& receiverAddress) override;
    void startSearch(const SearchJob& job) override;
    void startPairing(const PairingJob& job) override;
    void startCast(const CastJob& job) override;
    void startStop(const StopJob& job) override;
    void warn(const std::string& title, const std::string& text) override;
    void beep() override;
    void raiseWindow() override;
    bool steamInstalled() override;
    bool launchSteamBigPicture() override;
    CastOptions castOptions() override;
    std::string hostClientId() override;
    int64_t nowMs() override;

    // DiagnosticsServices
    void startNetworkTest(const NetworkTestJob& job) override;
    void startAudioAnalysis(const AudioAnalysisJob& job) override;
    void startSpeakerTest(const SpeakerTestJob& job) override;
    std::string audioChannelSetting() override;
    // This host's engine's last status; without one, the status file of an
    // engine that another zel-stream-host started, while that engine lives.
    std::string engineStatusText() override;

  private:
    bool run(const std::function<bool()>& done, int timeoutMs, bool endWhenIdle);
    void apply(std::unique_ptr<WorkerResult> result);
    void pollEngine();
    void printChanges();
    void printDiagnostics();
    bool askTakeover(const std::string& question);
    HostAnnouncement announcement();

    HostSettings& settings_;
    Options options_;
    const std::atomic<bool>& interrupted_;
    std::string clientId_;
    std::string computerName_;
    ReceiverHttpClient http_;
    WindowQueue queue_;
    // The engine's choices: the saved settings and the code of the cast that
    // starts it (set on a worker thread, read by the supervisor there).
    std::mutex choicesLock_;
    EngineChoices choices_;
    EngineSupervisor supervisor_;
    MainWindowModel model_;
    DiagnosticsModel diagnostics_;
    HostJobs jobs_;
    // After the jobs, so it is destroyed first: its destructor waits for the
    // workers, which use them.
    WorkerThreads workers_;
    std::unique_ptr<ControlService> service_;
    std::chrono::steady_clock::time_point nextPoll_{};
    std::string shownStatus_, shownEngine_, shownProgress_;
    std::unique_ptr<WorkerResult> last_[11];
    int seen_[11] = {};
    bool closed_ = false;
};

// The engine's choices from the saved settings (the code comes with a cast).
EngineChoices saved_engine_choices(HostSettings& settings);

}  // namespace zel
