#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/engine_supervisor.h"
#include "host/core/settings.h"
#include "host/net/control_service.h"
#include "host/net/http_client.h"
#include "host/net/win/window_messages.h"
#include "host/net/worker_result.h"
#include "host/ui/diagnostics_model.h"
#include "host/ui/host_jobs.h"
#include "host/ui/localised_controls.h"
#include "host/ui/main_window_model.h"
#include "host/ui/receiver_only_audio.h"
#include "host/ui/settings_panel.h"
#include "host/ui/win/audio_analysis_window.h"
#include "host/ui/win/endpoint_mute_win.h"

namespace zel {

inline constexpr wchar_t kMainWindowClass[] = L"ZelStreamNativeHostWindow";
inline constexpr wchar_t kMainWindowTitle[] = L"ZEL Stream Host";
inline constexpr unsigned kTrayCallbackMessage = WM_APP + 2;
inline constexpr unsigned kBringToFrontMessage = WM_APP + 3;
// The window's own: warnings waiting to be shown.
inline constexpr unsigned kShowWarningsMessage = WM_APP + 5;
// The window's own: a network test report waiting to be shown.
inline constexpr unsigned kShowReportMessage = WM_APP + 6;
inline constexpr UINT_PTR kStatusTimer = 1;
inline constexpr UINT kStatusTimerMs = 1000;
inline constexpr int kAppIconId = 101;
inline constexpr int kNoticesDialogId = 4580;
inline constexpr int kNoticesTextBoxId = 4581;
inline constexpr int kNoticesTextId = 4582;

// The host's main window: a Win32 view of the window model (casting), the
// diagnostics model and the settings panel, with the workers, the engine supervisor and the control
// service behind them. Everything runs on the window thread; workers and the
// control service reach it only through WM_APP messages.
class MainWindow : public WindowServices, DiagnosticsServices, CaptionAccess {
  public:
    MainWindow(HINSTANCE instance, HostSettings& settings);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    static bool registerClass(HINSTANCE instance);
    // Creates the window (hidden). False when Windows refused.
    bool create();
    // Shows it with the process's show command (hidden for the tray), starts
    // timer 1, deletes a stale status file and starts the control service.
    void start(int showCommand, bool startHidden);
    HWND handle() const { return window_; }
    // Workers still running (the exit sequence waits for them).
    WorkerThreads& workers() { return workers_; }
    // Exit: no new jobs, the control service and the engine stopped (both
    // harmless when already stopped).
    void stopBackground();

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
    std::string engineStatusText() override;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK codeBoxProc(HWND box, UINT message, WPARAM w, LPARAM l,
                                        UINT_PTR subclassId, DWORD_PTR self);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    LRESULT codeBoxMessage(HWND box, int index, UINT message, WPARAM w, LPARAM l);

    // CaptionAccess over GetWindowTextW / SetWindowTextW.
    std::string caption(intptr_t control) override;
    void setCaption(intptr_t control, const std::string& caption) override;

    void build();
    HWND createControl(const struct ControlPlace& place, int yShift);
    void fillSelectors();
    void command(int id, int notification, HWND control);
    void showAdvanced(bool shown);
    void showDiagnosticsMenu();
    void showTrayMenu();
    void addTrayIcon();
    void removeTrayIcon();
    void restore();
    void relabel();
    void onTimer();
    void applyResult(std::unique_ptr<WorkerResult> result);
    void render();
    void renderCodeBoxes();
    void renderDiagnostics();
    void showReport();
    void refreshAudioSummary();
    void refreshDriverLine();
    void applyReceiverOnlyAudio();
    void saveAll();
    void updateEngineChoices();
    void openAndroidDesktop();
    void showWarnings();
    void showNotices();
    void setLanguage(int mode);
    HWND control(int id) const { return ::GetDlgItem(window_, id); }
    std::string footerText() const;

    HINSTANCE instance_;
    HostSettings& settings_;
    const DWORD windowThread_ = ::GetCurrentThreadId();
    HWND window_ = nullptr;
    std::string clientId_, computerName_;
    ReceiverHttpClient http_;
    // Posts to the window once it exists; before that a post fails and the
    // worker frees its result.
    class Sink : public ResultSink {
      public:
        bool post(std::unique_ptr<WorkerResult>& result) override {
            HWND w = window.load();
            return w && WindowResultSink(w).post(result);
        }
        std::atomic<HWND> window{nullptr};
    } sink_;
    std::unique_ptr<WindowStartRequestDecider> decider_;
    // The engine's choices: written on the window thread, read by the
    // supervisor on cast workers.
    std::mutex choicesLock_;
    EngineChoices choices_;
    EngineSupervisor supervisor_;
    HostJobs jobs_;
    MainWindowModel model_;
    DiagnosticsModel diagnostics_{model_, *this, *this};
    AudioAnalysisView analysis_;
    SettingsPanel panel_;
    WindowsEndpointMute endpoints_;
    ReceiverOnlyAudio receiverOnly_{endpoints_};
    LocalisedControls localised_;
    std::unique_ptr<ControlService> service_;
    std::vector<HWND> advanced_;
    HWND codeBoxes_[CodeEntry::kBoxes] = {};
    std::vector<std::string> shownReceivers_;
    std::string shownEngineDetail_;
    std::vector<std::pair<std::string, std::string>> pendingWarnings_;  // title, text
    std::optional<ReportBox> pendingReport_;
    HBRUSH background_ = nullptr;
    HFONT body_ = nullptr, title_ = nullptr, heading_ = nullptr, small_ = nullptr, code_ = nullptr;
    bool trayAdded_ = false;
    bool sessionEnding_ = false;
    bool rendering_ = false;  // control changes made by render() are not the user's
    // Last, so it is destroyed first: its destructor waits for the jobs,
    // which use the members above.
    WorkerThreads workers_{sink_};
};

}  // namespace zel
