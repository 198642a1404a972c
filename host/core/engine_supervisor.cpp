/*
 * Supervises a single engine child process for the host. startEngine checks the access code, keeps
 * a live engine whose configuration key matches, and otherwise stops the old engine, copies the
 * engine (and any runtime file) from the install folder into the engine folder, writes
 * control.json, starts the copy and polls status.json until it reads "ready". stopEngine runs the
 * before-stop hook, takes the process out under engineLock_, asks a streaming receiver to end its
 * session, then terminates the process. Four mutexes split the state (starts, the process and key,
 * the control file, texts and hooks), and the atomic closed_ that shutDown sets makes starts in
 * flight give up.
 */
#include "host/core/engine_supervisor.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "host/core/json.h"
#include "host/core/platform.h"
#include "host/core/session_token.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// Copies through a temporary name and renames it over the target, so a
// half-copied engine is never left under the real name.
bool copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::string& error) {
    // The temporary file is "<target>.tmp" beside the target, so the rename stays within one
    // folder.
    std::filesystem::path temp = to;
    temp += ".tmp";
    std::error_code ec;
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        // A removal error is ignored so that the copy or rename error is the one reported.
        std::filesystem::remove(temp, ignored);
        error = ec.message();
        return false;
    }
    return true;
}

}  // namespace

EngineSupervisor::EngineSupervisor(Config config, ChoicesSource choices)
    : config_(std::move(config)),
      choices_(std::move(choices)),
      statusPath_(config_.engineFolder / "status.json"),
      controlPath_(config_.engineFolder / "control.json") {
    // With a default in place, sleepMs is never null when called.
    if (!config_.sleepMs) {
        config_.sleepMs = [](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
    }
}

EngineSupervisor::~EngineSupervisor() {
    stopEngine();
}

void EngineSupervisor::fail(std::string text) {
    std::lock_guard<std::mutex> g(infoLock_);
    lastError_ = std::move(text);
}

std::string EngineSupervisor::lastError() const {
    std::lock_guard<std::mutex> g(infoLock_);
    return lastError_;
}

std::string EngineSupervisor::lastStatusText() const {
    std::lock_guard<std::mutex> g(infoLock_);
    return lastStatusText_;
}

std::string EngineSupervisor::lastCommandLine() const {
    std::lock_guard<std::mutex> g(infoLock_);
    return lastCommandLine_;
}

void EngineSupervisor::setBeforeStop(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(infoLock_);
    beforeStop_ = std::move(hook);
}

bool EngineSupervisor::engineRunning() {
    std::lock_guard<std::mutex> g(engineLock_);
    return engine_ && engine_->running();
}

uint32_t EngineSupervisor::enginePid() {
    std::lock_guard<std::mutex> g(engineLock_);
    return engine_ && engine_->running() ? engine_->pid() : 0;
}

std::string EngineSupervisor::runningKey() {
    std::lock_guard<std::mutex> g(engineLock_);
    return runningKey_;
}

std::string EngineSupervisor::statusState() {
    std::string content;
    if (!read_whole_file(statusPath_, content)) return {};
    return jsonString(content, "state");
}

bool EngineSupervisor::startEngine(const StreamProfile& profile, bool force,
                                   const std::optional<std::string>& accessCode) {
    // Held through the copy, the start retries and the readiness wait (up to 60 x 100 ms), so
    // concurrent starts run one after another.
    std::lock_guard<std::mutex> start(startLock_);
    if (closed_) return false;
    EngineChoices choices = choices_();
    if (accessCode) choices.accessCode = *accessCode;

    const uint64_t token = sessionToken(choices.accessCode);
    // The normalised code must have four characters and the token must be nonzero.
    if (normalise_access_code(choices.accessCode).size() != 4 || token == 0) {
        fail(text("host_message_83"));
        return false;
    }

    const std::string key = configuration_key(profile, choices, token);
    bool running = false;
    {
        std::lock_guard<std::mutex> g(engineLock_);
        running = engine_ && engine_->running();
        if (running && runningKey_ == key) return true;
    }
    // Reads the status file outside engineLock_. Only a streaming engine is refused without force;
    // a non-streaming engine with another key is simply replaced.
    if (running && !force && statusState() == "streaming") {
        fail(text("host_message_84"));
        return false;
    }
    stopEngine();

    // The engine and, on Windows, the oneVPL runtime it ships with must both
    // be installed; Linux ships no runtime file (empty name) and checks none.
    const std::filesystem::path installedEngine = config_.installFolder / engine_file_name();
    const std::string vpl = vpl_runtime_file_name();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(installedEngine, ec) ||
        (!vpl.empty() && !std::filesystem::is_regular_file(config_.installFolder / vpl, ec))) {
        fail(text("host_message_85"));
        return false;
    }
    // The error is ignored here; a missing folder shows up as a copy failure.
    std::filesystem::create_directories(config_.engineFolder, ec);
    const std::filesystem::path engineCopy = config_.engineFolder / engine_file_name();
    std::string copyError;
    if (!copy_replacing(installedEngine, engineCopy, copyError)) {
        fail(text("host_message_86") + copyError);
        return false;
    }
    if (!vpl.empty() &&
        !copy_replacing(config_.installFolder / vpl, config_.engineFolder / vpl, copyError)) {
        fail(text("host_message_87") + copyError);
        return false;
    }

    writeControlFile();
    // Removing it means a "ready" left by the previous engine cannot satisfy the readiness loop.
    std::filesystem::remove(statusPath_, ec);

    const auto tokens =
        engine_command_tokens(engineCopy, statusPath_, controlPath_, profile, choices, token);
    std::vector<std::string> args;
    // The first token is left out of args because the program is passed separately as engineCopy.
    for (size_t i = 1; i < tokens.size(); ++i) args.push_back(tokens[i].text);
    ChildProcess::Options options;
    options.workingDirectory = config_.engineFolder;
    options.hideWindow = true;
    // No handle of the host, so the engine never holds a pipe another child
    // (the device listing) is being started with, however long it runs.
    options.inheritHandles = false;
    options.windowsCommandLine = windows_command_line(tokens);
    {
        std::lock_guard<std::mutex> g(infoLock_);
        lastCommandLine_ = options.windowsCommandLine;
    }
    auto child = std::make_shared<ChildProcess>();
    // At most kStartTries starts, each with a fresh ChildProcess. Fail, pause 250 ms, fail, pause,
    // and a third failure is reported, so at most 500 ms is spent pausing.
    for (int tries = 1; !child->start(engineCopy, args, options); ++tries) {
        if (tries == kStartTries) {
            fail(text("host_message_88") + child->error());
            return false;
        }
        config_.sleepMs(kStartRetryPauseMs);
        child = std::make_shared<ChildProcess>();
    }
    // This copy keeps the object alive and lets the readiness loop tell whether a stop replaced
    // engine_.
    const std::shared_ptr<ChildProcess> process = child;
    {
        std::lock_guard<std::mutex> g(engineLock_);
        engine_ = std::move(child);
    }
    // shutDown may have run its stopEngine before engine_ was set, so this call ends the engine
    // just started.
    if (closed_) {
        stopEngine();
        return false;
    }

    for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
        if (statusState() == "ready") {
            std::lock_guard<std::mutex> g(engineLock_);
            // A stop on the window thread may have ended this engine meanwhile.
            if (engine_ != process) {
                fail("ZEL Engine berhenti saat startup");
                return false;
            }
            runningKey_ = key;
            return true;
        }
        if (!process->running() || closed_) {
            fail("ZEL Engine berhenti saat startup");
            return false;
        }
        config_.sleepMs(kReadyPauseMs);
    }
    // Left running: the next start or stop ends it.
    fail(text("host_message_89"));
    return false;
}

void EngineSupervisor::shutDown() {
    // Set before stopping so that a start in its readiness loop or just past child start sees it.
    closed_ = true;
    stopEngine();
}

void EngineSupervisor::setEndSession(std::function<void()> endSession) {
    std::lock_guard<std::mutex> g(infoLock_);
    endSession_ = std::move(endSession);
}

void EngineSupervisor::endSessionFirst(ChildProcess& engine) {
    std::function<void()> endSession;
    {
        std::lock_guard<std::mutex> g(infoLock_);
        endSession = endSession_;
    }
    if (!endSession || statusState() != "streaming") return;
    endSession();
    // Polls every 50 ms for up to 3000 ms with a real sleep rather than config_.sleepMs, ending
    // early once the engine exits or leaves "streaming".
    for (int waited = 0;
         waited < kEndSessionWaitMs && engine.running() && statusState() == "streaming";
         waited += kEndSessionPollMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kEndSessionPollMs));
    }
}

void EngineSupervisor::stopEngine() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(infoLock_);
        // The hook is copied under infoLock_ and called outside it, so it can call the
        // supervisor's setters without deadlocking on the non-recursive mutex.
        hook = beforeStop_;
    }
    if (hook) hook();
    std::shared_ptr<ChildProcess> engine;
    {
        std::lock_guard<std::mutex> g(engineLock_);
        // After the move, engine_ is null for other threads. The end-session wait and the
        // terminate then happen outside engineLock_, so engineRunning does not block on them.
        engine = std::move(engine_);
        runningKey_.clear();
    }
    if (engine && engine->running()) {
        endSessionFirst(*engine);
        engine->terminate(3000);
    }
}

bool EngineSupervisor::writeControlFile() {
    const EngineChoices choices = choices_();
    std::lock_guard<std::mutex> g(controlLock_);
    std::error_code ec;
    std::filesystem::create_directories(config_.engineFolder, ec);
    // audioVolume is always 1.0. For example, muted audio with the cursor hidden gives
    // {"audioVolume":1.0,"audioMuted":true,"showCursor":false}.
    const std::string content = std::string("{\"audioVolume\":1.0,\"audioMuted\":") +
                                (choices.audioMuted ? "true" : "false") +
                                ",\"showCursor\":" + (choices.showCursor ? "true" : "false") + "}";
    return atomic_replace_file(controlPath_, content);
}

StatusView EngineSupervisor::pollStatus(const PollContext& context) {
    std::string content;
    // On an unreadable or empty file, lastStatusText_ keeps its previous text.
    if (!read_whole_file(statusPath_, content) || content.empty()) return {};
    {
        std::lock_guard<std::mutex> g(infoLock_);
        lastStatusText_ = content;
    }
    return status_view(content, context);
}

std::vector<AudioDeviceEntry> EngineSupervisor::listEngineAudioDevices() {
    // Runs the install folder's engine, not the copy, and leaves engine_ untouched.
    ChildProcess child;
    ChildProcess::Options options;
    options.workingDirectory = config_.installFolder;
    options.captureOutput = true;
    if (!child.start(config_.installFolder / engine_file_name(), {"--list-audio-devices"},
                     options)) {
        return {};
    }
    // A listing that hangs is ended rather than waited for without limit.
    const auto code = child.wait(5000);
    if (!code) {
        child.kill();
        return {};
    }
    if (*code != 0) return {};
    const std::string out = child.standardOutput();
    std::vector<AudioDeviceEntry> devices;
    // Each occurrence of "id" starts a view running to the end of the output, and both lookups
    // search that view; entries with an empty id or name are skipped.
    for (size_t at = out.find("\"id\""); at != std::string::npos; at = out.find("\"id\"", at + 1)) {
        const std::string_view rest = std::string_view(out).substr(at);
        AudioDeviceEntry entry{jsonString(rest, "id"), jsonString(rest, "name")};
        if (!entry.id.empty() && !entry.name.empty()) devices.push_back(std::move(entry));
    }
    return devices;
}

bool launchSteamBigPicture() {
    const std::filesystem::path steam = find_steam_executable();
    if (steam.empty()) return false;
    return launch_detached(steam, {"-gamepadui", "steam://open/bigpicture"}, steam.parent_path());
}

}  // namespace zel
