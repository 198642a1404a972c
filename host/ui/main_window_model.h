#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/status_view.h"
#include "host/net/cast.h"
#include "host/net/control_service.h"
#include "host/net/discovery.h"
#include "host/net/pairing.h"
#include "host/net/receivers.h"
#include "host/ui/code_entry.h"

namespace zel {

class SettingsStore;

// What a button shows.
struct ButtonState {
    std::string caption;
    bool enabled = true;
};

// Where the keyboard focus should go after a step (the view moves it).
enum class FocusRequest { None, ReceiverField, CodeBoxes };

// Everything the main window's casting controls show. The Win32 window and
// the Linux console both draw this; neither decides anything itself.
struct MainWindowView {
    std::string statusLine;
    std::string engineHeader;  // the engine state control
    std::string engineDetail;
    ButtonState castButton;
    ButtonState stopButton;
    ButtonState searchButton;
    bool receiverFieldEnabled = true;
    bool codeBoxesEnabled = true;
    bool streamSettingsEnabled = true;  // off while the engine streams
    std::string receiverCaption;
    std::string receiverFieldText;  // the typed address while no entry is selected
    FocusRequest focus = FocusRequest::None;
    bool openReceiverDropDown = false;
};

// What the model reaches outside itself: workers, message boxes, the clock.
// Every call comes from the window thread.
class WindowServices {
  public:
    virtual ~WindowServices() = default;
    virtual LocalNetworkStatus checkLocalNetwork(const std::string& receiverAddress) = 0;
    // Each starts one worker that posts one result back (not started once
    // the window is closing).
    virtual void startSearch(const SearchJob& job) = 0;
    virtual void startPairing(const PairingJob& job) = 0;
    virtual void startCast(const CastJob& job) = 0;
    virtual void startStop(const StopJob& job) = 0;
    virtual void warn(const std::string& title, const std::string& text) = 0;
    virtual void beep() = 0;
    virtual void raiseWindow() = 0;
    virtual bool steamInstalled() = 0;
    virtual bool launchSteamBigPicture() = 0;
    // The display, touch and mouse selectors and the gamepad offer.
    virtual CastOptions castOptions() = 0;
    virtual std::string hostClientId() = 0;
    virtual int64_t nowMs() = 0;  // monotonic
};

// The window-state model of casting: the receiver field and its saved list,
// the code boxes, search, pairing check, cast, stop, the engine status, and
// receivers' start requests. Window thread only. Saved receivers and their
// codes live in the settings store.
class MainWindowModel {
  public:
    static constexpr int64_t kCastDeadlineMs = 15000;

    MainWindowModel(SettingsStore& store, WindowServices& services);

    // Start-up: the saved list, the configured address (merged as an entry
    // when no entry has it) and the code boxes' saved code.
    void load(const std::string& tvAddress, const std::string& accessCode);
    // The window was built: a pairing check of the configured receiver.
    void windowCreated() { startPairingCheck("desktop", false); }

    // The receiver field: free text typed by the user (no entry selected).
    void typeReceiverAddress(const std::string& text);
    // The user picked entry i in the drop-down.
    void pickReceiver(size_t i);
    // An address given by name (the console's ADDRESS argument): the saved
    // entry with it is selected and its code loaded; else it is typed.
    void chooseAddress(const std::string& address);

    // The code boxes.
    void typeCode(char32_t c);
    void pasteCode(const std::string& text);
    CodeEntry& codeEntry() { return code_; }
    const CodeEntry& codeEntry() const { return code_; }

    void startSearch();
    void startPairingCheck(const std::string& launchMode, bool castAfter);
    // True when a pairing check or a cast worker was started; false when the
    // status line says why not.
    bool startCast(bool isQualityChange, const std::string& launchMode, bool fromPairing);
    void stopStream();

    // A worker's result (kinds 1 to 5).
    void applyResult(const WorkerResult& result);
    // One status poll of the 1 s timer; a view without update changes nothing.
    void applyEngineStatus(const StatusView& status);
    // What the status poll needs to know: a start request's grace period.
    PollContext pollContext() const;
    // A receiver's start request (from the control service): the decision.
    int decideStartRequest(const ReceiverStartRequest& request);

    // A text for the status line from another part of the window (the
    // diagnostics), and where the focus should go.
    void showStatus(const std::string& text, FocusRequest focus = FocusRequest::None) {
        view_.statusLine = text;
        view_.focus = focus;
    }

    // The language changed: the texts the model set from the table follow
    // it; texts built from data stay as they are.
    void relabel();

    // No worker or start request is accepted from now on.
    void beginClose() { closing_ = true; }
    // What the window saves with its settings: the address, the code boxes,
    // the selected entry's code and the list.
    void saveReceiverSettings();

    const MainWindowView& view() const { return view_; }
    // The selected entry's address, else the field's text.
    std::string receiverAddress() const;
    const SavedReceivers& receivers() const { return receivers_; }
    std::optional<size_t> selected() const { return selected_; }
    bool searching() const { return searching_; }
    bool castInProgress() const { return castInProgress_; }
    const std::string& engineState() const { return engineState_; }
    void clearRequests() {
        view_.focus = FocusRequest::None;
        view_.openReceiverDropDown = false;
    }

  private:
    // Selects entry i: saves the boxes under the previous entry when asked,
    // sets the caption and, when asked, loads i's saved code.
    void select(size_t i, bool loadCode, bool saveOld = true);
    // Upserts into the saved list and keeps the selection (and *alsoKept)
    // on the same entries; the merged entry's index. A full list gives up an
    // entry without a saved code first, and the selection and *alsoKept last.
    // When the selection itself had to go, its address stays in the field as
    // typed text.
    size_t mergeReceiver(const ReceiverEntry& entry, std::optional<size_t>* alsoKept = nullptr);
    void saveCodeFor(std::optional<size_t> i);
    void storeList();
    bool engineBusy() const {
        return engineState_ == "streaming" || engineState_ == "reconnecting";
    }
    void setInputsEnabled(bool enabled);
    void showIdleButtons();
    void refreshFromEngine();
    void applySearch(const WorkerResult& r);
    void applyPairing(const WorkerResult& r);
    void applyCast(const WorkerResult& r);
    void applyStop(const WorkerResult& r);

    SettingsStore& store_;
    WindowServices& services_;
    MainWindowView view_;
    CodeEntry code_;
    SavedReceivers receivers_;
    std::optional<size_t> selected_;
    // The field's text while no entry is selected. Kept apart from
    // view_.receiverFieldText, which shows a selected entry's display text
    // ("name  ·  address") and is no address.
    std::string typedAddress_;
    uint64_t requestCounter_ = 0;
    bool searching_ = false;
    bool castInProgress_ = false;
    int64_t castDeadlineMs_ = 0;
    bool stopping_ = false;  // a stop was asked; the buttons wait for the engine
    bool closing_ = false;
    std::string engineState_;
};

}  // namespace zel
