/*
 * Holds the casting window's state: the saved receiver list with one selected entry or a typed
 * address, the code boxes, and the view's texts and button states. User actions become worker jobs
 * through WindowServices. Results come back through applyResult, engine polls through
 * applyEngineStatus, and receivers' start requests through decideStartRequest. The flags
 * searching_, castInProgress_ and stopping_ decide who holds the buttons, and refreshFromEngine
 * restores the buttons when none does. Codes are saved per receiver key in the settings store, so
 * a selection change saves the boxes under the old entry before it loads the new one.
 */
#include "host/ui/main_window_model.h"

#include "base/access_code.h"
#include "base/text.h"
#include "host/core/settings_store.h"
#include "host/ui/localisation.h"
#include "host/ui/localised_controls.h"

namespace zel {

namespace {

// The result refers to one of the arguments, so it lives only as long as they do.
const std::string& name_or(const std::string& name, const std::string& otherwise) {
    return name.empty() ? otherwise : name;
}

}  // namespace

MainWindowModel::MainWindowModel(SettingsStore& store, WindowServices& services)
    : store_(store), services_(services) {
    // The initial texts come from the table so that relabel can later map them to the other
    // language.
    view_.statusLine = text("windows_10");
    view_.engineHeader = text("windows_2");
    view_.castButton = {text("windows_8"), true};
    view_.stopButton = {text("windows_9"), false};
    view_.searchButton = {text("windows_14"), true};
    view_.receiverCaption = text("windows_13");
}

void MainWindowModel::load(const std::string& tvAddress, const std::string& accessCode) {
    // A missing SavedReceivers setting is parsed as an empty string.
    receivers_ = SavedReceivers::parse(store_.readText("SavedReceivers").value_or(""));
    code_.set(accessCode);
    if (tvAddress.empty()) return;
    std::optional<size_t> i = receivers_.findAddress(tvAddress);
    // An address not in the list is merged as a new nameless entry, so the configured address has
    // an entry to select.
    if (!i) i = receivers_.merge({"", tvAddress, ""});
    const std::string key = receiver_key(receivers_[*i]);
    // The configured code seeds the entry's saved code only when none is saved and the boxes hold
    // a complete code. select then loads the saved code into the boxes.
    if (load_paired_code(store_, key).empty() && code_.complete()) {
        save_paired_code(store_, key, code_.code());
    }
    // At start-up there is no previous entry whose boxes need saving.
    select(*i, true, false);
}

void MainWindowModel::select(size_t i, bool loadCode, bool saveOld) {
    if (saveOld) saveCodeFor(selected_);
    selected_ = i;
    const ReceiverEntry& e = receivers_[i];
    view_.receiverCaption = e.name.empty() ? "Receiver dipilih" : "Receiver  ·  " + e.name;
    view_.receiverFieldText = receiver_display_text(e);
    if (loadCode) code_.set(load_paired_code(store_, receiver_key(e)));
}

size_t MainWindowModel::mergeReceiver(const ReceiverEntry& entry, std::optional<size_t>* alsoKept) {
    // Read before the merge, so the address is still known if the selected entry is evicted.
    const std::string selectedAddress = receiverAddress();
    // Gives merge a rank for each entry: 2 for the selection and *alsoKept, 1 for an entry with a
    // saved code, and 0 otherwise. merge uses these ranks to choose which entry a full list gives
    // up.
    const auto keepRank = [&](size_t i) {
        if (i == selected_ || (alsoKept && i == *alsoKept)) return 2;
        return load_paired_code(store_, receiver_key(receivers_[i])).empty() ? 0 : 1;
    };
    std::optional<size_t> evicted;
    const size_t i = receivers_.merge(entry, &evicted, keepRank);
    // Every index after the entry that made room moved up by one.
    auto follow = [&](std::optional<size_t>& index) {
        // For example, with evicted 2, an index of 4 becomes 3, an index of 2 is cleared, and an
        // index of 1 is unchanged.
        if (!evicted || !index) return;
        if (*index == *evicted) {
            index.reset();
        } else if (*index > *evicted) {
            --*index;
        }
    };
    const bool hadSelection = selected_.has_value();
    follow(selected_);
    if (alsoKept) follow(*alsoKept);
    // The field falls back to the address as typed text only when a selection existed and was
    // evicted.
    if (hadSelection && !selected_) typeReceiverAddress(selectedAddress);
    return i;
}

void MainWindowModel::saveCodeFor(std::optional<size_t> i) {
    // Nothing is saved when there is no selection, when the index is past the list, or when the
    // boxes are incomplete, so a partial code never overwrites a saved one.
    if (i && *i < receivers_.size() && code_.complete()) {
        save_paired_code(store_, receiver_key(receivers_[*i]), code_.code());
    }
}

void MainWindowModel::storeList() {
    store_.writeText("SavedReceivers", receivers_.format());
}

std::string MainWindowModel::receiverAddress() const {
    // An out-of-range index falls back to the typed address.
    if (selected_ && *selected_ < receivers_.size()) return receivers_[*selected_].address;
    return typedAddress_;
}

void MainWindowModel::typeReceiverAddress(const std::string& text) {
    // Dropping the selection makes receiverAddress read typedAddress_ instead of an entry.
    selected_.reset();
    typedAddress_ = text;
    view_.receiverFieldText = text;
    // zel::text is qualified because the parameter named text hides the function.
    view_.receiverCaption = zel::text("manual_receiver");
}

void MainWindowModel::pickReceiver(size_t i) {
    if (i >= receivers_.size()) return;
    // select saves the boxes under the previous entry, because saveOld defaults to true, and then
    // loads entry i's code.
    select(i, true);
    // The pick is stored at once and then checked with a pairing request that does not cast.
    store_.writeText("TvAddress", receivers_[i].address);
    storeList();
    startPairingCheck("desktop", false);
}

void MainWindowModel::chooseAddress(const std::string& address) {
    if (const auto i = receivers_.findAddress(address)) {
        select(*i, true);
    } else {
        typeReceiverAddress(address);
    }
}

void MainWindowModel::typeCode(char32_t c) {
    if (code_.type(c)) services_.beep();
}

void MainWindowModel::pasteCode(const std::string& text) {
    code_.paste(text);
}

void MainWindowModel::setInputsEnabled(bool enabled) {
    view_.receiverFieldEnabled = enabled;
    view_.searchButton.enabled = enabled;
    view_.codeBoxesEnabled = enabled;
}

void MainWindowModel::showIdleButtons() {
    view_.castButton = {text("windows_8"), true};
    view_.stopButton.enabled = false;
}

void MainWindowModel::startSearch() {
    const std::string address = receiverAddress();
    const LocalNetworkStatus network = services_.checkLocalNetwork(address);
    // When the local network is not ready, its message goes to both the status line and a warning,
    // and no flag changes.
    if (!network.ready) {
        view_.statusLine = network.message;
        services_.warn(text("local_network_not_ready"), network.message);
        return;
    }
    view_.statusLine = text("host_message_144");
    // searching_ holds the buttons until applySearch clears it.
    searching_ = true;
    view_.castButton = {text("host_message_145"), false};
    setInputsEnabled(false);
    view_.searchButton.caption = text("host_message_146");
    services_.startSearch({address, network});
}

void MainWindowModel::startPairingCheck(const std::string& launchMode, bool castAfter) {
    const std::string address = receiverAddress();
    // There is nothing to check without an address.
    if (address.empty()) return;
    // A typed address is merged and selected without loading a code, so the boxes keep what the
    // user typed.
    if (!selected_) select(mergeReceiver({"", address, ""}), false);
    // Each check gets a new counter, and applyPairing drops any result that does not carry the
    // latest one.
    ++requestCounter_;
    const ReceiverEntry& e = receivers_[*selected_];
    view_.statusLine = text("host_message_38") + name_or(e.name, e.address) + "…";
    services_.startPairing({e, code_.code(), requestCounter_, launchMode, castAfter});
}

bool MainWindowModel::startCast(bool isQualityChange, const std::string& launchMode,
                                bool fromPairing) {
    const std::string address = receiverAddress();
    if (address.empty()) {
        view_.statusLine = text("host_message_90");
        view_.focus = FocusRequest::ReceiverField;
        return false;
    }
    const LocalNetworkStatus network = services_.checkLocalNetwork(address);
    if (!network.ready) {
        view_.statusLine = network.message;
        services_.warn(text("local_network_not_ready"), network.message);
        return false;
    }
    // A normal cast first runs a pairing check with castAfter set. applyPairing then calls back
    // with fromPairing true, and only that call or a quality change starts the cast worker.
    if (!isQualityChange && !fromPairing) {
        startPairingCheck(launchMode, true);
        return true;
    }
    // The code is checked after pairing because a successful check fills the boxes with the
    // receiver's code.
    if (!code_.complete()) {
        view_.statusLine = text("host_message_91");
        view_.focus = FocusRequest::CodeBoxes;
        return false;
    }
    castInProgress_ = true;
    // For example, a cast at 1000 ms sets the deadline to 16000 ms. Until then a ready engine
    // state still counts as starting (see applyEngineStatus and pollContext).
    castDeadlineMs_ = services_.nowMs() + kCastDeadlineMs;
    setInputsEnabled(false);
    view_.castButton = {isQualityChange ? "MENGGANTI KUALITAS…" : text("connecting_caps"), false};
    view_.stopButton.enabled = false;
    view_.statusLine = text(isQualityChange ? "host_message_92" : "host_message_93");
    services_.startCast(
        {address, code_.code(), services_.castOptions(), isQualityChange, launchMode, network});
    return true;
}

void MainWindowModel::stopStream() {
    // A stop cancels a pending cast. stopping_ keeps the buttons disabled until the engine is no
    // longer busy or the stop fails.
    castInProgress_ = false;
    stopping_ = true;
    view_.castButton = {text("host_message_107"), false};
    view_.stopButton.enabled = false;
    view_.statusLine = text("host_message_108");
    services_.startStop({receiverAddress(), code_.code(), services_.hostClientId()});
}

void MainWindowModel::applyResult(const WorkerResult& r) {
    switch (r.kind) {
        case WorkerKind::Search:
            applySearch(r);
            break;
        case WorkerKind::Pairing:
            applyPairing(r);
            break;
        case WorkerKind::Cast:
        case WorkerKind::QualityChange:
            applyCast(r);
            break;
        case WorkerKind::Stop:
            applyStop(r);
            break;
        default:
            break;  // the other kinds belong to other parts of the window
    }
}

void MainWindowModel::applySearch(const WorkerResult& r) {
    const DiscoveryResult& d = r.discovery;
    view_.statusLine = d.message;
    searching_ = false;
    // The inputs and the cast button come back only when no stream is running or starting;
    // otherwise the engine state keeps them.
    if (!engineBusy() && !castInProgress_) {
        setInputsEnabled(true);
        view_.castButton = {text("windows_8"), true};
    }
    view_.searchButton.caption = text("windows_14");
    // A failed search changes only the message and the buttons, and the list and selection stay.
    if (!d.found) return;
    // The boxes are saved under the current entry before merging and reselecting replace them.
    saveCodeFor(selected_);
    std::optional<size_t> chosen;
    for (const ReceiverEntry& e : d.receivers) {
        // Passing chosen as alsoKept makes later merges keep the chosen entry and shift its index
        // when an earlier entry is evicted.
        const size_t i = mergeReceiver(e, &chosen);
        if (!chosen && e.address == d.selectedAddress) chosen = i;
    }
    // The worker's selected address may already be in the list without being among the receivers
    // found.
    if (!chosen) chosen = receivers_.findAddress(d.selectedAddress);
    // saveOld is false because the boxes were already saved above.
    if (chosen) select(*chosen, true, false);
    storeList();
    startPairingCheck("desktop", false);
    // One receiver found moves the focus to the first code box, while several open the drop-down
    // to choose from.
    if (d.receivers.size() == 1) {
        view_.focus = FocusRequest::CodeBoxes;
        code_.focus(0);
    } else {
        view_.openReceiverDropDown = true;
    }
}

void MainWindowModel::applyPairing(const WorkerResult& r) {
    // Stale results are dropped, whether a newer check was started or the user moved to another
    // address meanwhile.
    if (r.requestCounter != requestCounter_ || r.address != receiverAddress()) return;
    if (!r.ok) {
        view_.statusLine = r.message;
        return;
    }
    if (selected_ && !r.receiverName.empty()) {
        receivers_.setName(*selected_, r.receiverName);
        view_.receiverCaption = "Receiver  ·  " + receivers_[*selected_].name;
        view_.receiverFieldText = receiver_display_text(receivers_[*selected_]);
    }
    // The result's code replaces the boxes and is saved under the selected entry's key.
    code_.set(r.accessCode);
    if (selected_) save_paired_code(store_, receiver_key(receivers_[*selected_]), r.accessCode);
    view_.statusLine =
        printable_line(name_or(r.receiverName, r.address)) + " - " + text("stream_managed_tv");
    // This continues a cast that startCast deferred, and fromPairing true skips a second check.
    if (r.castAfter) startCast(false, r.launchMode, true);
}

void MainWindowModel::applyCast(const WorkerResult& r) {
    view_.statusLine = r.message;
    // A failed cast gives back the buttons, but the inputs stay disabled while the engine is busy.
    if (!r.ok) {
        castInProgress_ = false;
        if (!engineBusy()) setInputsEnabled(true);
        showIdleButtons();
        return;
    }
    // A quality change leaves the receiver list untouched and enables stop.
    if (r.kind == WorkerKind::QualityChange) {
        view_.castButton = {"MEMULAI STREAM…", false};
        view_.stopButton.enabled = true;
        return;
    }
    // The boxes go to the entry selected until now (the user may have picked
    // another receiver while the cast ran); the cast's receiver keeps the
    // code the cast used.
    select(mergeReceiver({r.receiverName, r.address, ""}), false);
    // A code that normalises to four characters is the one the cast used, so it is saved under the
    // cast's entry. Otherwise the boxes are saved under that entry.
    if (normalise_access_code(r.accessCode).size() == 4) {
        code_.set(r.accessCode);
        save_paired_code(store_, receiver_key(receivers_[*selected_]), r.accessCode);
    } else {
        saveCodeFor(selected_);
    }
    storeList();
    // In the steam_big_picture launch mode, the status line reports whether the launch call
    // succeeded.
    if (r.launchMode == "steam_big_picture") {
        view_.statusLine = services_.launchSteamBigPicture()
                               ? "Streaming tersambung - membuka Steam Big Picture..."
                               : text("host_message_155");
    }
    // castInProgress_ stays true until applyEngineStatus sees streaming, error, or ready after the
    // deadline.
    view_.castButton = {"MEMULAI STREAM…", false};
}

void MainWindowModel::applyStop(const WorkerResult& r) {
    view_.statusLine = r.message;
    // A successful stop keeps stopping_ set, so the buttons wait for the engine, and
    // applyEngineStatus clears it once the engine is no longer busy.
    if (r.ok) {
        view_.castButton = {text("host_message_157"), false};
        view_.stopButton.enabled = false;
        return;
    }
    // A failed stop hands the buttons back to the engine state at once.
    stopping_ = false;
    refreshFromEngine();
}

// The buttons and inputs as the engine's state asks for them, when no
// search, cast or stop holds them.
void MainWindowModel::refreshFromEngine() {
    // While the engine streams or reconnects, the inputs are off. Unless a stop is pending, cast
    // is disabled and stop enabled.
    if (engineBusy()) {
        setInputsEnabled(false);
        if (!stopping_) {
            view_.castButton = {text("windows_8"), false};
            view_.stopButton.enabled = true;
        }
        return;
    }
    // A running search, cast or stop holds the buttons and restores them when its result arrives.
    if (searching_ || castInProgress_ || stopping_) return;
    setInputsEnabled(true);
    showIdleButtons();
}

void MainWindowModel::applyEngineStatus(const StatusView& status) {
    // A poll without update leaves everything unchanged, castInProgress_ included.
    if (!status.update) return;
    view_.engineHeader = status.header;
    view_.engineDetail = status.detail;
    engineState_ = status.state;
    view_.streamSettingsEnabled = !status.streaming;
    // An error or streaming state ends the cast's hold at once, while ready ends it only after the
    // deadline, so the ready state seen while the engine starts does not reset it. With a deadline
    // of 16000 ms, a ready poll at 9000 ms keeps the cast and one at 16000 ms ends it.
    if (status.state == "error" || status.state == "streaming" ||
        (status.state == "ready" && services_.nowMs() >= castDeadlineMs_)) {
        castInProgress_ = false;
    }
    // A stop waits for the stream to end; then the buttons are idle again.
    if (stopping_ && !engineBusy()) stopping_ = false;
    refreshFromEngine();
}

PollContext MainWindowModel::pollContext() const {
    PollContext c;
    // The grace period lasts while a cast is pending and the deadline has not passed.
    c.startGracePeriod = castInProgress_ && services_.nowMs() < castDeadlineMs_;
    return c;
}

int MainWindowModel::decideStartRequest(const ReceiverStartRequest& request) {
    // The checks run in order: closing, then a pending cast or empty id, an unsupported mode,
    // steam_big_picture without the program installed, and finally an active stream. Each returns
    // its code before trust is considered.
    if (closing_) return kStartUnavailable;
    if (castInProgress_ || request.receiverId.empty()) return kStartBusy;
    const std::string mode = request.launchMode.empty() ? "desktop" : request.launchMode;
    if (mode != "desktop" && mode != "steam_big_picture") return kStartUnavailable;
    if (mode == "steam_big_picture" && !services_.steamInstalled()) return kStartUnavailable;
    if (engineState_ == "streaming") return kStartBusy;

    // Only what the user paired or typed makes a request trusted; until then
    // nothing the request names is saved or selected.
    // The id as the saved list keeps it, so its code is found under it.
    const std::string id = printable_line(request.receiverId);
    const std::string code = normalise_access_code(request.accessCode);
    // A request is trusted only with a four-character code equal to the one saved under its id or
    // to the boxes' code. An empty saved code cannot match, because the request's code must have
    // four characters.
    const bool trusted =
        code.size() == 4 && (code == load_paired_code(store_, id) || code == code_.code());
    const std::string who = printable_line(name_or(request.receiverName, request.peerAddress));
    if (!trusted) {
        // An untrusted request raises the window and asks for the code, leaving the list, the
        // boxes and the store unchanged.
        services_.raiseWindow();
        view_.statusLine = text("host_message_76") + who + text("host_message_77");
        return kStartCodeRequired;
    }
    // The boxes still hold the previous receiver's code: keep it under that
    // receiver before they take the new one.
    saveCodeFor(selected_);
    // The code is saved under the request's id, so the next request from that id is trusted.
    save_paired_code(store_, id, code);
    if (code_.code() != code) code_.set(code);
    // The entry carries the id as its key, and it is selected without loading a code because the
    // boxes already hold it and the old entry was saved above.
    select(mergeReceiver({request.receiverName, request.peerAddress, id}), false, false);
    view_.statusLine = text("host_message_79") + who + ".";
    // With fromPairing false, startCast runs a pairing check first and casts after it.
    startCast(false, mode, false);
    return kStartAccepted;
}

void MainWindowModel::relabel() {
    // Only these six texts are remapped. engineDetail and receiverFieldText come from data and are
    // left as set.
    for (std::string* shown :
         {&view_.statusLine, &view_.engineHeader, &view_.castButton.caption,
          &view_.stopButton.caption, &view_.searchButton.caption, &view_.receiverCaption}) {
        *shown = relabelled(*shown);
    }
}

void MainWindowModel::saveReceiverSettings() {
    // The address and the boxes' code are stored as plain settings, beside the selected entry's
    // saved code and the list.
    store_.writeText("TvAddress", receiverAddress());
    store_.writeText("AccessCode", code_.code());
    saveCodeFor(selected_);
    storeList();
}

}  // namespace zel
