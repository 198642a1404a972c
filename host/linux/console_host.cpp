/*
 * Runs the host from a terminal. ConsoleHost feeds the shared main-window model and the
 * diagnostics from worker results and engine status, and prints their changes as text instead of
 * drawing windows. The saved engine choices are guarded by choicesLock_, because the supervisor
 * callback and the cast worker read or replace them. run() is the loop: it prints changes, checks
 * the caller's done predicate, interruption, idleness and the timeout, polls the engine once a
 * second, and otherwise pumps the window queue for worker results and receiver start requests.
 */
#include "host/linux/console_host.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "base/fs.h"
#include "base/text.h"
#include "host/core/folders.h"
#include "host/core/json.h"
#include "host/core/platform.h"
#include "host/net/cast.h"
#include "host/net/discovery.h"
#include "host/net/pairing.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// The enum value is used directly as the index into the per-kind result arrays.
int kind_index(WorkerKind kind) {
    return int(kind);
}

// Only the install and engine folders are passed to the supervisor.
EngineSupervisor::Config supervisor_config() {
    const HostFolders folders = default_host_folders();
    EngineSupervisor::Config c;
    c.installFolder = folders.install;
    c.engineFolder = folders.engine;
    return c;
}

// Returns the position of value among the first count texts, or otherwise when none of them is
// equal to it.
int index_of(const char* const* texts, int count, const std::string& value, int otherwise) {
    for (int i = 0; i < count; ++i)
        if (value == texts[i]) return i;
    return otherwise;
}

}  // namespace

// Builds the engine choices afresh from the saved settings, each read under two names with the
// default given.
EngineChoices saved_engine_choices(HostSettings& s) {
    EngineChoices c;
    c.accessCode = s.readStringMigrating("AccessCode", "access_code", "");
    c.audioDeviceId = s.readStringMigrating("AudioDeviceId", "audio_device_id", "default");
    static const char* const kFormats[] = {"auto", "2", "6", "8"};
    // A saved format that is not listed falls back to index 0, "auto"; for example, "6" gives 2.
    c.audioFormatIndex =
        index_of(kFormats, 4, s.readStringMigrating("AudioFormat", "audio_format", "auto"), 0);
    c.mouseMode = s.readStringMigrating("MouseMode", "mouse_mode", "desktopAbsolute");
    c.captureOutput = s.readStringMigrating("CaptureOutput", "capture_output", "");
    c.captureApplication = s.readStringMigrating("CaptureApplication", "capture_application", "");
    c.captureWindowTitle = s.readStringMigrating("CaptureWindowTitle", "capture_window_title", "");
    c.regionX = s.readDword("CaptureRegionX", "capture_region_x", 0);
    c.regionY = s.readDword("CaptureRegionY", "capture_region_y", 0);
    c.regionWidth = s.readDword("CaptureRegionWidth", "capture_region_width", 0);
    c.regionHeight = s.readDword("CaptureRegionHeight", "capture_region_height", 0);
    // These flags are stored as numbers, and any nonzero value means on.
    c.audioMuted = s.readDword("AudioMuted", "audio_muted", 0) != 0;
    c.showCursor = s.readDword("ShowCursor", "show_cursor", 0) != 0;
    return c;
}

// settings is kept by reference and must outlive the host; run() reads interrupted to stop early.
ConsoleHost::ConsoleHost(HostSettings& settings, Options options,
                         const std::atomic<bool>& interrupted)
    : settings_(settings),
      options_(options),
      interrupted_(interrupted),
      clientId_(settings.hostClientId()),
      computerName_(computer_name()),
      choices_(saved_engine_choices(settings)),
      supervisor_(supervisor_config(),
                  [this] {
                      // The supervisor gets a copy of choices_ made under the lock, so it never
                      // sees a set that is only partly replaced.
                      std::lock_guard<std::mutex> g(choicesLock_);
                      return choices_;
                  }),
      model_(settings.store(), *this),
      diagnostics_(model_, *this, *this),
      jobs_({http_, supervisor_, workers_,
             [this](const std::string& code) {
                 // On the cast worker: the saved choices with the job's code.
                 std::lock_guard<std::mutex> g(choicesLock_);
                 // Reloads from settings so the cast uses what is saved now, then replaces the
                 // access code with the job's own.
                 choices_ = saved_engine_choices(settings_);
                 choices_.accessCode = code;
             },
             [this](const std::string& question) { return askTakeover(question); }, clientId_,
             computerName_}),
      workers_(queue_) {
    // When the supervisor ends an engine session, it does so through jobs_.
    supervisor_.setEndSession([this] { jobs_.endEngineSession(); });
    // Loads the saved TV address, or a fixed default address when none is saved, together with the
    // access code from the saved choices.
    model_.load(settings.readStringMigrating("TvAddress", "tv_address", "192.168.1.12"),
                choices_.accessCode);
    // Starts from the model's current status line, so the first printChanges does not print it
    // again.
    shownStatus_ = model_.view().statusLine;
}

ConsoleHost::~ConsoleHost() {
    // Saves the receiver settings. close() returns at once if it has already run, so an earlier
    // call does no harm.
    close();
    // The queue closes first: a start request waiting for a decision is
    // answered "unavailable" at once instead of holding the service's stop.
    workers_.beginClose();
    queue_.close();
    // The service exists only after startControlService has been called.
    if (service_) service_->stop();
    // The engine ends while requests still go out (its receiver is asked to
    // end the session first); then the workers still running give up at
    // once (a cast could otherwise take three 25 s attempts), so the join
    // of the workers that follows is short.
    supervisor_.shutDown();
    http_.cancelAll();
}

void ConsoleHost::close() {
    // Later calls return at once.
    if (closed_) return;
    closed_ = true;
    model_.beginClose();
    model_.saveReceiverSettings();
}

bool ConsoleHost::startControlService(uint16_t port) {
    service_ = std::make_unique<ControlService>(
        ControlService::Seams{queue_, [this] { return announcement(); }});
    return service_->start(port);
}

HostAnnouncement ConsoleHost::announcement() {
    // On the service thread: only thread-safe reads.
    HostAnnouncement a;
    a.name = computerName_;
    a.hostId = clientId_;
    std::string status;
    read_whole_file(supervisor_.statusPath(), status);
    a.state = announced_state(supervisor_.engineRunning(), jsonString(status, "state"));
    // Looked up anew for each announcement, so Steam installed while the host runs is reported.
    a.steamInstalled = !find_steam_executable().empty();
    return a;
}

// Null until a result of that kind has been applied.
const WorkerResult* ConsoleHost::lastResult(WorkerKind kind) const {
    return last_[kind_index(kind)].get();
}

int ConsoleHost::resultsSeen(WorkerKind kind) const {
    return seen_[kind_index(kind)];
}

// Returns true only when done() becomes true; it returns false on timeout or interruption.
bool ConsoleHost::runUntil(const std::function<bool()>& done, int timeoutMs) {
    return run(done, timeoutMs, false);
}

// Has no deadline, and also returns false once no worker runs and nothing is queued.
bool ConsoleHost::runWhileWorking(const std::function<bool()>& done) {
    return run(done, -1, true);
}

bool ConsoleHost::run(const std::function<bool()>& done, int timeoutMs, bool endWhenIdle) {
    // With a negative timeout this deadline is computed but never checked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    WindowQueue::Handlers handlers{
        [this](std::unique_ptr<WorkerResult> r) { apply(std::move(r)); },
        [this](const ReceiverStartRequest& r) {
            // The model decides, and the decision is printed with the receiver's name, or its
            // address when it has no name, before it goes back to the requester.
            const int decision = model_.decideStartRequest(r);
            std::printf(
                "start request from %s (%s): %s\n",
                printable_line(r.receiverName.empty() ? r.peerAddress : r.receiverName).c_str(),
                printable_line(r.receiverId).c_str(), start_decision_word(decision));
            std::fflush(stdout);
            printChanges();
            return decision;
        }};
    for (;;) {
        printChanges();
        if (done()) return true;
        if (interrupted_) return false;
        // A worker posts its result before it stops counting as running.
        if (endWhenIdle && workers_.running() == 0 && queue_.empty()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (timeoutMs >= 0 && now >= deadline) return false;
        // The engine is polled at most once a second; continue checks done, interruption and the
        // deadline again straight after the poll.
        if (now >= nextPoll_) {
            pollEngine();
            nextPoll_ = now + std::chrono::milliseconds(1000);
            continue;
        }
        // Otherwise the queued worker results and start requests go to the handlers above.
        queue_.pump(50, handlers);
    }
}

void ConsoleHost::apply(std::unique_ptr<WorkerResult> r) {
    // A search result prints every receiver found, with its id when it has one, and its message
    // becomes the shown status so printChanges does not print it again.
    if (r->kind == WorkerKind::Search) {
        std::printf("%s\n", r->discovery.message.c_str());
        for (const ReceiverEntry& e : r->discovery.receivers) {
            std::printf("  %s%s%s\n", printable_line(receiver_display_text(e)).c_str(),
                        e.deviceId.empty() ? "" : "  ·  id ", printable_line(e.deviceId).c_str());
        }
        std::fflush(stdout);
        shownStatus_ = r->discovery.message;
    }
    // Only a pairing for the model's current receiver address prints here; results for other
    // addresses are still applied.
    const bool currentPairing =
        r->kind == WorkerKind::Pairing && r->address == model_.receiverAddress();
    if (currentPairing && r->ok) {
        std::printf("Paired with %s; code %s saved for it.\n",
                    printable_line(r->receiverName.empty() ? r->address : r->receiverName).c_str(),
                    r->accessCode.c_str());
    }
    model_.applyResult(*r);
    if (currentPairing && r->noCode) {
        // Nothing was tried, so nothing "does not match": say how to pair.
        shownStatus_ = model_.view().statusLine;
        std::printf(
            "No code saved for %s yet. Pair with the code it shows: zel-stream-host pair "
            "%s CODE\n",
            printable_line(r->receiverName.empty() ? r->address : r->receiverName).c_str(),
            printable_line(r->address).c_str());
    }
    diagnostics_.applyResult(*r);
    // The status line first, then the box or window the result opens.
    printChanges();
    printDiagnostics();
    const int i = kind_index(r->kind);
    // A kind outside the 11 slots is still applied but is neither counted nor kept.
    if (i >= 0 && i < 11) {
        ++seen_[i];
        // r is moved only after every use above, and the slot keeps the latest result of each
        // kind.
        last_[i] = std::move(r);
    }
    printChanges();
}

void ConsoleHost::pollEngine() {
    // There is nothing to poll while the engine is not running and runningKey is empty.
    if (!supervisor_.engineRunning() && supervisor_.runningKey().empty()) return;
    PollContext context = model_.pollContext();
    // The model's context lacks the receiver-test flag, which is tracked by diagnostics.
    context.receiverTestRunning = diagnostics_.receiverTestRunning();
    const StatusView view = supervisor_.pollStatus(context);
    model_.applyEngineStatus(view);
    // Diagnostics gets the same view as the model, plus the raw status text.
    diagnostics_.applyEngineStatus(view, supervisor_.lastStatusText());
}

void ConsoleHost::printChanges() {
    const MainWindowView& v = model_.view();
    // While a stability test runs, only the combined progress line is printed, and the status and
    // engine lines below are skipped.
    if (diagnostics_.stabilityRunning()) {
        // The live progress: the test button's countdown and the status line.
        const std::string progress =
            diagnostics_.view().receiverTestButton.caption + " · " + v.statusLine;
        if (progress != shownProgress_) {
            shownProgress_ = progress;
            shownStatus_ = v.statusLine;
            const int unhealthy = diagnostics_.unhealthySamples();
            std::string line = progress;
            if (unhealthy > 0) {
                // For example "unhealthy 2/kUnstableSamplesInARow (rule names)", the count being
                // the unhealthy samples so far.
                line += " · unhealthy " + std::to_string(unhealthy) + "/" +
                        std::to_string(kUnstableSamplesInARow) + " (" +
                        health_rule_names(diagnostics_.lastBrokenRules()) + ")";
            }
            // On a terminal, carriage return plus erase-line rewrites one progress line in place;
            // otherwise each change gets a line of its own.
            std::printf(::isatty(STDOUT_FILENO) ? "\r\033[K%s" : "%s\n", line.c_str());
        }
        std::fflush(stdout);
        return;
    }
    // Leaving progress mode ends the line that was being rewritten on the terminal.
    if (!shownProgress_.empty() && ::isatty(STDOUT_FILENO)) std::printf("\n");
    shownProgress_.clear();
    if (v.statusLine != shownStatus_) {
        shownStatus_ = v.statusLine;
        std::printf("%s\n", printable_line(shownStatus_).c_str());
    }
    const std::string engine =
        v.engineHeader + (v.engineDetail.empty() ? "" : " · " + v.engineDetail);
    // The engine line prints only when not quiet, only when it has changed, and only once the
    // model has an engine state.
    if (!options_.quiet && engine != shownEngine_ && !model_.engineState().empty()) {
        shownEngine_ = engine;
        std::printf("[%s]\n", engine.c_str());
    }
    std::fflush(stdout);
}

namespace {

// Code points, which is what a terminal column counts for these texts.
size_t display_width(const std::string& text) {
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string padded(const std::string& text, size_t width) {
    const size_t w = display_width(text);
    // Never truncates: text already as wide as width or wider is returned unchanged.
    return text + std::string(w < width ? width - w : 0, ' ');
}

// The report's CR LF line ends as the terminal's.
std::string console_lines(std::string text) {
    // Removes the CR of each CR LF; the next search starts at the same position, which now holds
    // the LF.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

}  // namespace

// The diagnostics' boxes and windows, printed once as the view opens them.
void ConsoleHost::printDiagnostics() {
    const DiagnosticsView& d = diagnostics_.view();
    if (d.reportBox) {
        std::printf("\n%s\n%s\n", d.reportBox->title.c_str(),
                    console_lines(d.reportBox->text).c_str());
    }
    if (d.audioAnalysis) {
        const AudioAnalysisWindow& w = *d.audioAnalysis;
        // Column widths start from the headings and grow to fit the widest cell.
        size_t widths[3] = {display_width(w.checkColumn), display_width(w.resultColumn),
                            display_width(w.tipsColumn)};
        for (const AudioCheckRow& row : w.rows) {
            widths[0] = std::max(widths[0], display_width(row.check));
            widths[1] = std::max(widths[1], display_width(row.value));
            widths[2] = std::max(widths[2], display_width(row.status));
        }
        std::printf("\n%s\n\n", w.title.c_str());
        const auto line = [&](const std::string& a, const std::string& b, const std::string& c) {
            std::printf("  %s  %s  %s\n", padded(a, widths[0]).c_str(),
                        padded(b, widths[1]).c_str(), c.c_str());
        };
        line(w.checkColumn, w.resultColumn, w.tipsColumn);
        // The rule under the headings is as wide as each column, the last one included.
        line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'));
        for (const AudioCheckRow& row : w.rows) line(row.check, row.value, row.status);
        std::printf("\n%s\n\n%s\n%s\n", w.summary.c_str(), console_lines(w.tips).c_str(),
                    w.note.c_str());
        std::printf("(%s: zel-stream-host speaker-test)\n", w.speakerTestButton.c_str());
    }
    // Clears the requests so each box or window is printed only once.
    diagnostics_.clearRequests();
    std::fflush(stdout);
}

bool ConsoleHost::askTakeover(const std::string& question) {
    std::printf("%s\n", question.c_str());
    // --takeover answers yes. Otherwise, when stdin is not a terminal the answer is no, so the
    // host never waits for input.
    if (options_.takeover) {
        std::printf("-> yes (--takeover)\n");
        std::fflush(stdout);
        return true;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::printf("-> no (give --takeover to answer yes)\n");
        std::fflush(stdout);
        return false;
    }
    std::printf("[y/N] ");
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y", "Y" or "yes" count as yes; an empty line or the end of input means no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

LocalNetworkStatus ConsoleHost::checkLocalNetwork(const std::string& receiverAddress) {
    return check_local_network(receiverAddress);
}

void ConsoleHost::startSearch(const SearchJob& job) {
    jobs_.startSearch(job);
}

void ConsoleHost::startPairing(const PairingJob& job) {
    jobs_.startPairing(job);
}

void ConsoleHost::startCast(const CastJob& job) {
    jobs_.startCast(job);
}

void ConsoleHost::startStop(const StopJob& job) {
    jobs_.startStop(job);
}

void ConsoleHost::warn(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

void ConsoleHost::beep() {
    std::fputc('\a', stderr);
}

// A console has no window to raise.
void ConsoleHost::raiseWindow() {}

bool ConsoleHost::steamInstalled() {
    return !find_steam_executable().empty();
}

bool ConsoleHost::launchSteamBigPicture() {
    return zel::launchSteamBigPicture();
}

CastOptions ConsoleHost::castOptions() {
    CastOptions o;
    o.scalingMode = settings_.readStringMigrating("ScalingMode", "scaling_mode", "fit");
    o.mouseMode = settings_.readStringMigrating("MouseMode", "mouse_mode", "desktopAbsolute");
    o.touchControlMode =
        settings_.readStringMigrating("TouchControlMode", "touch_control_mode", "auto");
    // The engine's Linux gamepads are uinput devices.
    o.gamepadAvailable = ::access("/dev/uinput", W_OK) == 0;
    return o;
}

void ConsoleHost::startNetworkTest(const NetworkTestJob& job) {
    jobs_.startNetworkTest(job);
}

void ConsoleHost::startAudioAnalysis(const AudioAnalysisJob& job) {
    jobs_.startAudioAnalysis(job);
}

void ConsoleHost::startSpeakerTest(const SpeakerTestJob& job) {
    jobs_.startSpeakerTest(job);
}

std::string ConsoleHost::audioChannelSetting() {
    // A channel setting given in the options overrides the saved audio format.
    if (!options_.audioChannels.empty()) return options_.audioChannels;
    return audio_channel_setting(saved_engine_choices(settings_).audioFormatIndex);
}

std::string ConsoleHost::engineStatusText() {
    if (supervisor_.engineRunning()) return supervisor_.lastStatusText();
    std::string status;
    if (!read_whole_file(supervisor_.statusPath(), status)) return "";
    // A killed engine leaves its last status behind: only a living one counts.
    const int pid = jsonInt(status, "processId", 0);
    // Signal 0 only tests that the process exists and may be signalled; a pid of 0 or less is
    // never probed.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 ? status : "";
}

std::string ConsoleHost::hostClientId() {
    return clientId_;
}

// Milliseconds on the steady clock, which suits measuring intervals but is not wall-clock time.
int64_t ConsoleHost::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zel
