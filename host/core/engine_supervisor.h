#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "host/core/engine_command.h"
#include "host/core/status_view.h"

namespace zel {

struct AudioDeviceEntry {
    std::string id;
    std::string name;
};

// Runs at most one engine process: copies the engine from the install folder
// into the private engine folder, starts it there with the command line of
// the profile and the window's choices, waits until it reports "ready", keeps
// the control file current, turns the status file into a display, and stops
// the engine by terminating it.
//
// startEngine runs on worker threads and is serialised by its own lock; the
// engine process is shared with the window thread's stopEngine under another;
// the control file has a third. pollStatus belongs to the window thread.
class EngineSupervisor {
  public:
    struct Config {
        std::filesystem::path installFolder;
        std::filesystem::path engineFolder;
        // Pause between readiness checks; null: a real sleep. Tests replace it
        // so the 6-second readiness limit does not cost 6 seconds.
        std::function<void(int ms)> sleepMs;
    };
    // Reads the window's current choices (access code, audio, capture, check
    // boxes); called at each start and control-file write.
    using ChoicesSource = std::function<EngineChoices()>;

    EngineSupervisor(Config config, ChoicesSource choices);
    // Stops a running engine.
    ~EngineSupervisor();
    EngineSupervisor(const EngineSupervisor&) = delete;
    EngineSupervisor& operator=(const EngineSupervisor&) = delete;

    // Makes sure an engine with exactly these settings runs and is ready.
    // False with lastError() set otherwise. force: replace an engine that is
    // streaming (a quality change) instead of refusing. accessCode: the code
    // of the cast this start belongs to, which the token comes from (another
    // cast may change the window's choices meanwhile); nullopt: the choices'.
    bool startEngine(const StreamProfile& profile, bool force,
                     const std::optional<std::string>& accessCode = std::nullopt);
    // Terminates the engine if it runs (waiting up to 3 s) and forgets its key.
    void stopEngine();
    // The host is closing: stops the engine, and every start from now on
    // (one waiting for readiness included) gives up at once, so no worker
    // leaves an engine behind or holds the exit up.
    void shutDown();
    // Rewrites control.json whole from the current mute and cursor choices.
    bool writeControlFile();
    // Reads status.json once; an empty or missing file leaves the display as it is.
    StatusView pollStatus(const PollContext& context = {});
    // Runs the install folder's engine with --list-audio-devices (at most 5 s).
    // Empty on any failure.
    std::vector<AudioDeviceEntry> listEngineAudioDevices();

    std::string lastError() const;
    bool engineRunning();
    uint32_t enginePid();
    std::string runningKey();
    // The last status file text that pollStatus read (empty before).
    std::string lastStatusText() const;
    // The command line of the last start, as handed to the system.
    std::string lastCommandLine() const;
    const std::filesystem::path& statusPath() const { return statusPath_; }
    const std::filesystem::path& controlPath() const { return controlPath_; }
    // Runs at the start of every stop (the window restores a local output it
    // muted for receiver-only audio).
    void setBeforeStop(std::function<void()> hook);
    // Asks the receiver of a streaming engine to end its session (only the
    // window knows which receiver its cast went to). A killed engine cannot
    // release the keys and buttons it holds for the receiver, so before an
    // engine that reports "streaming" is terminated this runs, on the
    // stopping thread, and the engine gets up to kEndSessionWaitMs to leave
    // "streaming" (the receiver's end of session releases its input).
    void setEndSession(std::function<void()> endSession);

    static constexpr int kReadyAttempts = 60;
    static constexpr int kReadyPauseMs = 100;
    // A program file copied a moment ago can be refused briefly (a virus
    // scanner still reading it), so a failed start is tried again before it
    // is reported.
    static constexpr int kStartTries = 3;
    static constexpr int kStartRetryPauseMs = 250;
    static constexpr int kEndSessionWaitMs = 3000;
    static constexpr int kEndSessionPollMs = 50;

  private:
    void fail(std::string text);
    std::string statusState();
    // The end-session request and the wait for it, for an engine about to be
    // terminated.
    void endSessionFirst(ChildProcess& engine);

    Config config_;
    ChoicesSource choices_;
    std::filesystem::path statusPath_, controlPath_;

    std::mutex startLock_;
    std::mutex engineLock_;  // engine_, runningKey_
    // Shared so a start waiting for readiness keeps its process object alive
    // even when the window thread stops the engine meanwhile.
    std::shared_ptr<ChildProcess> engine_;
    std::string runningKey_;
    std::atomic<bool> closed_{false};
    std::mutex controlLock_;
    // lastError_, lastStatusText_, lastCommandLine_, beforeStop_, endSession_
    mutable std::mutex infoLock_;
    std::string lastError_, lastStatusText_, lastCommandLine_;
    std::function<void()> beforeStop_, endSession_;
};

// Opens Steam in Big Picture mode: "<steam> -gamepadui steam://open/bigpicture"
// from Steam's folder. False when Steam is not found or did not start.
bool launchSteamBigPicture();

}  // namespace zel
