/*
 * Drives MainWindowModel against a fake settings store and fake window services the way the window
 * would: loading settings, typing or pasting codes, and starting searches, pairing checks, casts
 * and stops. It then feeds back WorkerResult values and engine statuses as the workers would. Each
 * test reads the model's view, its receiver list, the jobs and beeps the fake recorded, and the
 * saved texts. The fixture builds worker results from the last job the fake recorded, so a result
 * helper may only run after the matching job was started. The language is pinned to English so
 * captions compare as literal strings.
 */
#include "host/ui/main_window_model.h"

#include <gtest/gtest.h>

#include "host/ui/localisation.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fake_window_services.h"

namespace zel {
namespace {

// Builds an engine status that reports an update, with the given state as both state and header;
// only "streaming" sets the streaming flag, so status("ready") reads as an engine that is not
// streaming.
StatusView status(const std::string& state) {
    StatusView v;
    v.update = true;
    v.state = state;
    v.header = state;
    v.streaming = state == "streaming";
    return v;
}

class Model : public ::testing::Test {
  protected:
    // The language mode is global state; the destructor puts automatic back so the next test
    // starts from the same setting.
    Model() { set_language_mode(kLanguageEnglish); }
    ~Model() override { set_language_mode(kLanguageAutomatic); }

    // Answers the most recent pairing job the fake recorded, copying its address, request counter,
    // castAfter and launch mode so the model can match it to that job. Calling it before any
    // pairing job exists reads from an empty vector. A failure carries no code or name, only the
    // mismatch message.
    WorkerResult pairingResult(bool ok, const std::string& code = "WXYZ") {
        const PairingJob& job = services_.pairings.back();
        WorkerResult r;
        r.kind = WorkerKind::Pairing;
        r.ok = ok;
        r.address = job.entry.address;
        r.requestCounter = job.counter;
        r.castAfter = job.castAfter;
        r.launchMode = job.launchMode;
        r.accessCode = ok ? code : "";
        r.receiverName = ok ? "Living room" : "";
        r.message = ok ? "" : "Receiver code does not match. Check the code on the device.";
        return r;
    }
    // Answers the latest cast job with that job's address, launch mode and code, so the code in
    // the result is the job's, not the boxes'; kind lets the same helper stand for a
    // quality-change result.
    WorkerResult castResult(bool ok, WorkerKind kind = WorkerKind::Cast) {
        WorkerResult r;
        r.kind = kind;
        r.ok = ok;
        r.address = services_.casts.back().address;
        r.launchMode = services_.casts.back().launchMode;
        r.receiverName = "Living room";
        r.accessCode = services_.casts.back().code;
        r.message = ok ? "Streaming is starting on the receiver." : "failed";
        return r;
    }
    // A search that found two receivers and selected one of them.
    static WorkerResult twoFound(std::vector<ReceiverEntry> found, size_t selected) {
        WorkerResult r;
        r.kind = WorkerKind::Search;
        r.discovery.found = true;
        // The selected address is read before found is moved into the result.
        r.discovery.selectedAddress = found[selected].address;
        r.discovery.receivers = std::move(found);
        r.discovery.message = "2 receivers found. Select one from the list.";
        return r;
    }
    // A typed receiver, a complete code and a cast that reached the worker.
    void castTo(const std::string& address) {
        // Goes the whole way to a cast job: startCast with a complete code first queues a pairing
        // check, and only the successful pairing result carrying the same code leads to the cast
        // job. The ASSERT records a fatal failure and leaves this helper if no cast job appeared.
        model_.typeReceiverAddress(address);
        model_.pasteCode("ABCD");
        model_.startCast(false, "desktop", false);
        model_.applyResult(pairingResult(true, "ABCD"));
        ASSERT_EQ(services_.casts.size(), 1u);
    }

    // Members are constructed in declaration order, so store_ and services_ exist before model_
    // takes references to them.
    FakeSettingsStore store_;
    FakeWindowServices services_;
    MainWindowModel model_{store_, services_};
};

TEST_F(Model, StartsWithTheConfiguredReceiverAndItsCode) {
    // One receiver per line, with name, address and device id separated by tabs; the second entry
    // has an empty name and id.
    store_.texts["SavedReceivers"] = "Living room\t10.0.0.5\ttv-1\n\t10.0.0.6\t";
    store_.texts[paired_code_value_name("tv-1")] = "WXYZ";
    model_.load("10.0.0.5", "ABCD");
    EXPECT_EQ(model_.selected(), 0u);
    EXPECT_EQ(model_.codeEntry().code(), "WXYZ");  // the receiver's own saved code wins
    EXPECT_EQ(model_.view().receiverCaption, "Receiver  ·  Living room");

    // A configured address not in the list joins it; the boxes' code becomes its code.
    FakeSettingsStore fresh;
    // With an empty store the configured address becomes the only entry; having no device id, its
    // code is saved under an address-keyed name.
    MainWindowModel other(fresh, services_);
    other.load("10.0.0.9", "EFGH");
    ASSERT_EQ(other.receivers().size(), 1u);
    EXPECT_EQ(other.receivers()[0].address, "10.0.0.9");
    EXPECT_EQ(fresh.texts[paired_code_value_name("address:10.0.0.9")], "EFGH");
    EXPECT_EQ(other.codeEntry().code(), "EFGH");
    EXPECT_EQ(other.view().receiverCaption, "Receiver dipilih");
    // Creating the window starts a pairing check of the configured receiver, without a cast after
    // it.
    other.windowCreated();
    ASSERT_EQ(services_.pairings.size(), 1u);
    EXPECT_FALSE(services_.pairings[0].castAfter);
}

TEST_F(Model, CodeBoxesBeepForOutsiders) {
    // Of the three keys two are refused with a beep and the third lands uppercased, so the boxes
    // end up holding "K".
    model_.typeCode('o');
    model_.typeCode('1');
    model_.typeCode('k');
    EXPECT_EQ(services_.beeps, 2);
    EXPECT_EQ(model_.codeEntry().code(), "K");
}

TEST_F(Model, SearchLocksTheControlsUntilItsResult) {
    // With the network not ready no search job is queued; the only effect is one warning that
    // prefixes the network's message.
    services_.network.ready = false;
    services_.network.message = "Local network is inactive. Enable Wi-Fi or connect Ethernet.";
    model_.startSearch();
    EXPECT_TRUE(services_.searches.empty());
    EXPECT_EQ(services_.warnings, (std::vector<std::string>{"Local network is not ready: " +
                                                            services_.network.message}));

    services_.network.ready = true;
    // The typed address travels with the search job.
    model_.typeReceiverAddress("10.0.0.7");
    model_.startSearch();
    ASSERT_EQ(services_.searches.size(), 1u);
    EXPECT_EQ(services_.searches[0].address, "10.0.0.7");
    // v is a reference to the model's view, so the checks after applyResult below read the updated
    // view through the same variable.
    const MainWindowView& v = model_.view();
    EXPECT_EQ(v.statusLine, "Searching for ZEL Stream devices on the network…");
    EXPECT_EQ(v.castButton.caption, "SEARCHING FOR RECEIVERS…");
    EXPECT_FALSE(v.castButton.enabled);
    EXPECT_EQ(v.searchButton.caption, "SEARCHING…");
    EXPECT_FALSE(v.searchButton.enabled || v.receiverFieldEnabled || v.codeBoxesEnabled);

    model_.applyResult(
        twoFound({{"Living room", "10.0.0.5", "tv-1"}, {"Bedroom", "10.0.0.6", "tv-2"}}, 1));
    // The result's message, then at once the pairing check of the selected one.
    EXPECT_EQ(v.statusLine, "Reading capabilities of Bedroom…");
    EXPECT_EQ(v.searchButton.caption, "Find all receivers");
    EXPECT_TRUE(v.searchButton.enabled && v.receiverFieldEnabled && v.codeBoxesEnabled);
    EXPECT_EQ(v.castButton.caption, "▶  CAST NOW");
    EXPECT_TRUE(v.openReceiverDropDown);
    EXPECT_EQ(model_.receiverAddress(), "10.0.0.6");
    // Both found receivers are saved in the order they were found, one line each.
    EXPECT_EQ(store_.texts["SavedReceivers"],
              "Living room\t10.0.0.5\ttv-1\nBedroom\t10.0.0.6\ttv-2");
    // Selecting a receiver from the search result starts exactly one pairing check for it.
    ASSERT_EQ(services_.pairings.size(), 1u);
    EXPECT_EQ(services_.pairings[0].entry.deviceId, "tv-2");
    EXPECT_FALSE(services_.pairings[0].castAfter);
}

// A full list drops its oldest entry for each new one: the selection, the
// chosen receiver and the saved codes must follow the entries, not indices.
TEST_F(Model, AFullListKeepsSelectionAndCodesOnTheirReceivers) {
    std::string list;
    for (int i = 0; i < 16; ++i)
        list += (i ? "\n" : "") + std::string("TV ") + std::to_string(i) + "\t10.0.0." +
                std::to_string(10 + i) + "\ttv-" + std::to_string(i);
    store_.texts["SavedReceivers"] = list;
    model_.load("10.0.0.25", "");
    ASSERT_EQ(model_.selected(), 15u);
    model_.pasteCode("ABCD");

    // Two new entries push the two oldest out, so the entries behind them move to lower indices;
    // the expectations check that the pasted code stays saved under tv-15 and nothing is saved for
    // the newly selected tv-a.
    model_.applyResult(twoFound({{"New A", "10.0.1.1", "tv-a"}, {"New B", "10.0.1.2", "tv-b"}}, 0));
    EXPECT_EQ(model_.receiverAddress(), "10.0.1.1");
    ASSERT_EQ(services_.pairings.size(), 1u);
    EXPECT_EQ(services_.pairings[0].entry.deviceId, "tv-a");
    EXPECT_EQ(store_.texts[paired_code_value_name("tv-15")], "ABCD");
    EXPECT_EQ(store_.texts.count(paired_code_value_name("tv-a")), 0u);

    // A cast result for a new receiver while another one is selected.
    model_.pasteCode("EFGH");
    model_.startCast(false, "desktop", false);
    model_.applyResult(pairingResult(true, "EFGH"));
    ASSERT_EQ(services_.casts.size(), 1u);
    // The cast result is rewritten to name an address that is not in the list; the model follows
    // the result's address, and tv-a is expected to hold EFGH afterwards.
    WorkerResult cast = castResult(true);
    cast.address = "10.0.2.9";
    cast.receiverName = "Elsewhere";
    model_.applyResult(cast);
    EXPECT_EQ(model_.receiverAddress(), "10.0.2.9");
    EXPECT_EQ(store_.texts[paired_code_value_name("tv-a")], "EFGH");
    EXPECT_EQ(store_.texts.count(paired_code_value_name("tv-b")), 0u)
        << "no code lands on the entry that moved into the old index";
}

// One search of 40 replies with different ids from one address: the list
// gives up the receivers without a saved code first, so every paired one
// and its code stay.
TEST_F(Model, AFloodOfRepliesKeepsThePairedReceivers) {
    // 16 saved receivers; the even-numbered ones get a saved code, so eight are paired.
    std::string list;
    for (int i = 0; i < 16; ++i) {
        const std::string id = "tv-" + std::to_string(i);
        list += (i ? "\n" : "") + std::string("TV ") + std::to_string(i) + "\t10.0.0." +
                std::to_string(10 + i) + "\t" + id;
        if (i % 2 == 0) store_.texts[paired_code_value_name(id)] = "ABCD";
    }
    store_.texts["SavedReceivers"] = list;
    model_.load("10.0.0.11", "");  // a receiver without a code is selected
    std::vector<ReceiverEntry> flood;
    // Forty replies share one address and differ only in device id, more than the list holds.
    for (int i = 0; i < 40; ++i) flood.push_back({"Junk", "10.66.6.6", "pwn-" + std::to_string(i)});
    model_.applyResult(twoFound(flood, 0));

    // The list stays at 16 entries; the loop checks that each of the eight paired receivers is
    // still present with its code unchanged.
    ASSERT_EQ(model_.receivers().size(), 16u);
    for (int i = 0; i < 16; i += 2) {
        const std::string id = "tv-" + std::to_string(i);
        bool kept = false;
        for (const ReceiverEntry& e : model_.receivers().entries()) kept = kept || e.deviceId == id;
        EXPECT_TRUE(kept) << id;
        EXPECT_EQ(store_.texts[paired_code_value_name(id)], "ABCD");
    }
    // The search's selected reply becomes the chosen receiver, even though other replies were
    // dropped.
    EXPECT_EQ(model_.receiverAddress(), "10.66.6.6");
    EXPECT_EQ(model_.receivers()[*model_.selected()].deviceId, "pwn-0");
}

// 17 receivers in one search: the receiver chosen for the pairing check and
// the one selected before stay, and the check goes to an address, never to
// the drop-down's "name  ·  address" text.
TEST_F(Model, SeventeenReceiversInOneSearch) {
    // One old entry is selected, then 17 found receivers without device ids arrive in one search,
    // one more than the list holds.
    store_.texts["SavedReceivers"] = "Old TV\t10.0.0.5\told-1";
    model_.load("10.0.0.5", "");
    std::vector<ReceiverEntry> found;
    for (int i = 1; i <= 17; ++i)
        found.push_back({"TV " + std::to_string(i), "10.0.1." + std::to_string(i), ""});
    model_.applyResult(twoFound(found, 0));
    ASSERT_EQ(services_.pairings.size(), 1u);
    EXPECT_EQ(services_.pairings[0].entry.address, "10.0.1.1");
    EXPECT_EQ(model_.receiverAddress(), "10.0.1.1");
    // Each kept entry's address must parse as IPv4, so no display text was stored as an address.
    for (const ReceiverEntry& e : model_.receivers().entries()) {
        uint32_t address = 0;
        EXPECT_TRUE(net::parse_ipv4(e.address, address)) << e.address;
    }
    EXPECT_TRUE(model_.receivers().findAddress("10.0.0.5")) << "the selection was kept";
}

// A cast that succeeds after the user picked another receiver saves the code
// it used for its own receiver; the boxes' code stays the other one's.
TEST_F(Model, ALateCastSuccessSavesItsOwnCode) {
    store_.texts["SavedReceivers"] = "Bedroom\t10.0.0.6\ttv-2";
    store_.texts[paired_code_value_name("tv-2")] = "WXYZ";
    model_.load("10.0.0.6", "");
    castTo("10.0.0.5");
    // Picking Bedroom while the cast is in flight loads Bedroom's saved code into the boxes.
    model_.pickReceiver(*model_.receivers().findAddress("10.0.0.6"));
    EXPECT_EQ(model_.codeEntry().code(), "WXYZ");
    model_.applyResult(castResult(true));
    EXPECT_EQ(store_.texts[paired_code_value_name("address:10.0.0.5")], "ABCD");
    EXPECT_EQ(store_.texts[paired_code_value_name("tv-2")], "WXYZ");
    EXPECT_EQ(model_.receiverAddress(), "10.0.0.5");
    EXPECT_EQ(model_.codeEntry().code(), "ABCD");
}

TEST_F(Model, PairingResultsOfOlderChecksAreIgnored) {
    model_.typeReceiverAddress("10.0.0.5");
    model_.startPairingCheck("desktop", false);
    // Built from the first check's counter; the second check started next supersedes it, so
    // applying it must leave the boxes empty.
    const WorkerResult stale = pairingResult(true);
    model_.startPairingCheck("desktop", false);
    model_.applyResult(stale);
    EXPECT_EQ(model_.codeEntry().code(), "");
    // This result carries the second check's counter and is applied: its code fills the boxes and
    // is saved by address, since the typed receiver has no device id.
    model_.applyResult(pairingResult(true));
    EXPECT_EQ(model_.codeEntry().code(), "WXYZ");
    EXPECT_EQ(model_.view().statusLine, "Living room - " + text("stream_managed_tv"));
    EXPECT_EQ(store_.texts[paired_code_value_name("address:10.0.0.5")], "WXYZ");
    EXPECT_EQ(model_.view().receiverCaption, "Receiver  ·  Living room");

    model_.startPairingCheck("desktop", false);
    // A failed check puts the result's message on the status line.
    model_.applyResult(pairingResult(false));
    EXPECT_EQ(model_.view().statusLine,
              "Receiver code does not match. Check the code on the device.");
}

TEST_F(Model, CastGoesThroughThePairingCheck) {
    // With no receiver set, a cast only asks for an address and moves focus to the receiver field.
    model_.startCast(false, "desktop", false);
    EXPECT_EQ(model_.view().statusLine,
              "Enter a receiver IP address or select Find devices on the network.");
    EXPECT_EQ(model_.view().focus, FocusRequest::ReceiverField);

    castTo("10.0.0.5");
    const CastJob& job = services_.casts[0];
    EXPECT_EQ(job.address, "10.0.0.5");
    EXPECT_EQ(job.code, "ABCD");
    EXPECT_EQ(job.options.scalingMode, "fill");
    EXPECT_FALSE(job.isQualityChange);
    const MainWindowView& v = model_.view();
    EXPECT_EQ(v.castButton.caption, "CONNECTING…");
    EXPECT_FALSE(v.castButton.enabled || v.stopButton.enabled || v.receiverFieldEnabled);
    EXPECT_EQ(v.statusLine, "Connecting ZEL Stream to receiver…");
    EXPECT_TRUE(model_.castInProgress());
    // A fresh cast opens the start grace period reported in the poll context.
    EXPECT_TRUE(model_.pollContext().startGracePeriod);

    // After a cast succeeds the button stays disabled until the engine reports streaming.
    model_.applyResult(castResult(true));
    EXPECT_EQ(v.castButton.caption, "MEMULAI STREAM…");
    EXPECT_FALSE(v.castButton.enabled);
    EXPECT_EQ(v.statusLine, "Streaming is starting on the receiver.");
    // The receiver is saved with the name from the cast result and an empty device id, hence the
    // trailing tab.
    EXPECT_EQ(store_.texts["SavedReceivers"], "Living room\t10.0.0.5\t");

    // Status streaming ends the cast-in-progress state: stop becomes enabled; cast, stream
    // settings and code boxes are disabled.
    model_.applyEngineStatus(status("streaming"));
    EXPECT_FALSE(model_.castInProgress());
    EXPECT_TRUE(v.stopButton.enabled);
    EXPECT_FALSE(v.castButton.enabled || v.streamSettingsEnabled || v.codeBoxesEnabled);
}

TEST_F(Model, IncompleteCodeAndFailedCast) {
    // Address set but no code: the cast is refused, focus moves to the code boxes and no job is
    // queued.
    model_.typeReceiverAddress("10.0.0.5");
    model_.startCast(false, "desktop", true);
    EXPECT_EQ(model_.view().statusLine,
              "Enter the complete 4-character code from ZEL Stream on the receiver.");
    EXPECT_EQ(model_.view().focus, FocusRequest::CodeBoxes);
    EXPECT_TRUE(services_.casts.empty());

    model_.pasteCode("ABCD");
    // castResult reads the last cast job, so this relies on startCast having queued a cast job
    // directly, without a pairing result in between.
    model_.startCast(false, "desktop", true);
    model_.applyResult(castResult(false));
    const MainWindowView& v = model_.view();
    // A failed cast shows its message and returns the controls to their idle captions and states.
    EXPECT_EQ(v.statusLine, "failed");
    EXPECT_FALSE(model_.castInProgress());
    EXPECT_EQ(v.castButton.caption, "▶  CAST NOW");
    EXPECT_TRUE(v.castButton.enabled && v.receiverFieldEnabled && v.codeBoxesEnabled);
    EXPECT_FALSE(v.stopButton.enabled);
}

TEST_F(Model, QualityChangeAndTheStartDeadline) {
    model_.typeReceiverAddress("10.0.0.5");
    model_.pasteCode("ABCD");
    model_.startCast(true, "desktop", false);
    ASSERT_EQ(services_.casts.size(), 1u);  // no pairing check first
    EXPECT_TRUE(services_.casts[0].isQualityChange);
    // The button caption switches as soon as the quality change is queued.
    EXPECT_EQ(model_.view().castButton.caption, "MENGGANTI KUALITAS…");
    EXPECT_EQ(model_.view().statusLine,
              "Changing quality · Receiver will reconnect automatically…");
    model_.applyResult(castResult(true, WorkerKind::QualityChange));
    EXPECT_TRUE(model_.view().stopButton.enabled);

    // "ready" within 15 s keeps the cast in progress; after it, no more.
    model_.applyEngineStatus(status("ready"));
    EXPECT_TRUE(model_.castInProgress());
    // Advancing the fake clock by exactly kCastDeadlineMs already ends the grace period, so the
    // deadline counts as reached at equality.
    services_.now += MainWindowModel::kCastDeadlineMs;
    EXPECT_FALSE(model_.pollContext().startGracePeriod);
    model_.applyEngineStatus(status("ready"));
    EXPECT_FALSE(model_.castInProgress());
    EXPECT_EQ(model_.view().castButton.caption, "▶  CAST NOW");
}

TEST_F(Model, SteamBigPictureAfterACast) {
    // Steam is reported absent; the launch mode asks for Big Picture after the cast, and one Steam
    // launch plus a localised message are expected.
    services_.steam = false;
    model_.typeReceiverAddress("10.0.0.5");
    model_.pasteCode("ABCD");
    model_.startCast(false, "steam_big_picture", true);
    model_.applyResult(castResult(true));
    EXPECT_EQ(services_.steamLaunches, 1);
    EXPECT_EQ(model_.view().statusLine, text("host_message_155"));
}

TEST_F(Model, StopWaitsForTheReceiver) {
    // Reaches the streaming state by the normal path before stopping.
    castTo("10.0.0.5");
    model_.applyResult(castResult(true));
    model_.applyEngineStatus(status("streaming"));
    model_.stopStream();
    // The stop job carries the host client id and the code the cast used.
    ASSERT_EQ(services_.stops.size(), 1u);
    EXPECT_EQ(services_.stops[0].hostClientId, "{HOST}");
    EXPECT_EQ(services_.stops[0].code, "ABCD");
    const MainWindowView& v = model_.view();
    EXPECT_EQ(v.castButton.caption, "STOPPING…");
    EXPECT_EQ(v.statusLine, "Stopping streaming…");

    // A successful stop result does not free the controls; the button waits until the engine
    // leaves streaming.
    WorkerResult done;
    done.kind = WorkerKind::Stop;
    done.ok = true;
    done.message = "Streaming dihentikan.";
    model_.applyResult(done);
    EXPECT_EQ(v.castButton.caption, "WAITING FOR RECEIVER…");
    model_.applyEngineStatus(status("streaming"));  // the receiver has not left yet
    EXPECT_EQ(v.castButton.caption, "WAITING FOR RECEIVER…");
    EXPECT_FALSE(v.stopButton.enabled);
    // Only status ready after the stop brings back an enabled cast button.
    model_.applyEngineStatus(status("ready"));
    EXPECT_EQ(v.castButton.caption, "▶  CAST NOW");
    EXPECT_TRUE(v.castButton.enabled);

    // A stop the receiver refuses gives the controls back to the engine state.
    model_.applyEngineStatus(status("streaming"));
    model_.stopStream();
    // A refused stop has ok false and only a message; the message shows and stop stays enabled
    // because the engine still streams.
    WorkerResult refused;
    refused.kind = WorkerKind::Stop;
    refused.message =
        "Streaming dimiliki oleh PC lain. Hanya pemilik sesi yang dapat menghentikannya.";
    model_.applyResult(refused);
    EXPECT_EQ(v.statusLine, refused.message);
    EXPECT_TRUE(v.stopButton.enabled);
}

TEST_F(Model, StartRequestDecisions) {
    const auto request = [](std::string code, std::string id = "tv-1",
                            std::string mode = "desktop") {
        ReceiverStartRequest r;
        r.peerAddress = "10.0.0.5";
        r.accessCode = std::move(code);
        r.receiverId = std::move(id);
        r.receiverName = "Living room";
        r.launchMode = std::move(mode);
        return r;
    };
    store_.texts[paired_code_value_name("tv-1")] = "ABCD";
    // An empty receiver id is expected to be answered busy, and the launch modes vr and
    // steam_big_picture unavailable.
    EXPECT_EQ(model_.decideStartRequest(request("ABCD", "")), kStartBusy);
    EXPECT_EQ(model_.decideStartRequest(request("ABCD", "tv-1", "vr")), kStartUnavailable);
    EXPECT_EQ(model_.decideStartRequest(request("ABCD", "tv-1", "steam_big_picture")),
              kStartUnavailable);

    // Trusted by the code saved for the receiver it names.
    EXPECT_EQ(model_.decideStartRequest(request("abcd", "tv-1", "")), kStartAccepted);
    EXPECT_EQ(model_.codeEntry().code(), "ABCD");
    EXPECT_EQ(model_.receivers()[0], (ReceiverEntry{"Living room", "10.0.0.5", "tv-1"}));
    EXPECT_EQ(model_.view().statusLine, "Reading capabilities of Living room…");
    ASSERT_EQ(services_.pairings.size(), 1u);
    // An accepted request starts a pairing check that casts afterwards.
    EXPECT_TRUE(services_.pairings[0].castAfter);

    // While that cast runs a second request is busy.
    model_.applyResult(pairingResult(true, "ABCD"));
    EXPECT_TRUE(model_.castInProgress());
    EXPECT_EQ(model_.decideStartRequest(request("ABCD")), kStartBusy);
    model_.applyResult(castResult(true));
    model_.applyEngineStatus(status("streaming"));
    EXPECT_EQ(model_.decideStartRequest(request("ABCD")), kStartBusy);

    // Once closing has begun, a request is answered unavailable.
    model_.beginClose();
    EXPECT_EQ(model_.decideStartRequest(request("ABCD")), kStartUnavailable);
}

// Any device can send a start request, name any receiver and answer its own
// pairing call with the code it sent. Without the code the user paired or
// typed it gets "code_required", the window comes up with the waiting text,
// and nothing saved changes: not the named receiver's code, entry or
// address, not the list, not the code boxes.
TEST_F(Model, StartRequestWithoutAKnownCodeChangesNothing) {
    store_.texts["SavedReceivers"] = "Living room\t10.0.0.5\ttv-1";
    store_.texts[paired_code_value_name("tv-1")] = "ABCD";
    model_.load("10.0.0.5", "ABCD");
    // Snapshots of the saved texts and the list, compared after all the requests.
    const auto savedBefore = store_.texts;
    const auto listBefore = model_.receivers().entries();

    ReceiverStartRequest hostile;
    hostile.peerAddress = "10.66.6.6";
    hostile.receiverName = "PWNED TV";
    // Six requests: a known and an unknown id, each with a wrong, an empty and a short code; each
    // must get code_required and raise the window, six raises in all.
    for (const char* id : {"tv-1", "pwn-1"}) {
        for (const char* code : {"WXYZ", "", "AB"}) {
            hostile.receiverId = id;
            hostile.accessCode = code;
            EXPECT_EQ(model_.decideStartRequest(hostile), kStartCodeRequired) << id << code;
        }
    }
    EXPECT_EQ(services_.raised, 6);
    EXPECT_EQ(model_.view().statusLine,
              "Request from PWNED TV is waiting for the correct device code.");
    // With no name, the waiting text falls back to the peer address.
    hostile.receiverName.clear();
    model_.decideStartRequest(hostile);
    EXPECT_EQ(model_.view().statusLine,
              "Request from 10.66.6.6 is waiting for the correct device code.");
    EXPECT_TRUE(services_.pairings.empty());
    EXPECT_TRUE(services_.casts.empty());
    EXPECT_EQ(store_.texts, savedBefore);
    EXPECT_EQ(model_.receivers().entries(), listBefore);
    EXPECT_EQ(model_.receiverAddress(), "10.0.0.5");
    EXPECT_EQ(model_.codeEntry().code(), "ABCD");
    // Saving afterwards still writes the original receiver's address under TvAddress.
    model_.saveReceiverSettings();
    EXPECT_EQ(store_.texts["TvAddress"], "10.0.0.5");
}

TEST_F(Model, StartRequestTrustedBySavedCodeOrBoxesKeepsThePreviousCode) {
    store_.texts["SavedReceivers"] = "Bedroom\t10.0.0.6\ttv-2";
    model_.load("10.0.0.6", "");
    model_.pasteCode("EFGH");
    // tv-1's code is saved only after load; the boxes hold EFGH for the selected Bedroom, which
    // has no saved code.
    store_.texts[paired_code_value_name("tv-1")] = "ABCD";
    ReceiverStartRequest r;
    r.peerAddress = "10.0.0.5";
    r.accessCode = "ABCD";
    r.receiverId = "tv-1";
    // The request names tv-1 with its saved code and is accepted; the code the boxes held is saved
    // as Bedroom's before the boxes switch to ABCD.
    EXPECT_EQ(model_.decideStartRequest(r), kStartAccepted);
    // The boxes held Bedroom's code: it stays Bedroom's.
    EXPECT_EQ(store_.texts[paired_code_value_name("tv-2")], "EFGH");
    EXPECT_EQ(model_.codeEntry().code(), "ABCD");
    // The request has no name, so the status uses the peer address.
    EXPECT_EQ(model_.view().statusLine, "Reading capabilities of 10.0.0.5…");

    FakeSettingsStore other;
    // A second model with an empty store has no saved code for tv-1, yet accepts a request whose
    // code matches the boxes, again regardless of case.
    MainWindowModel boxes(other, services_);
    boxes.pasteCode("WXYZ");
    r.accessCode = "wxyz";
    EXPECT_EQ(boxes.decideStartRequest(r), kStartAccepted);
}

}  // namespace
}  // namespace zel
