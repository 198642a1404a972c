// What reaches the window model from outside its own controls: worker
// results and engine status files it does not know, taken without harm.
#include <gtest/gtest.h>

#include "host/core/status_view.h"
#include "host/ui/localisation.h"
#include "host/ui/main_window_model.h"
#include "tests/support/fake_settings_store.h"
#include "tests/support/fake_window_services.h"

namespace zel {
namespace {

// Equal only when the status line, both engine texts, the cast button's caption and enabled state,
// the stop button's state and the receiver field's state all match.
bool same_view(const MainWindowView& a, const MainWindowView& b) {
    return a.statusLine == b.statusLine && a.engineHeader == b.engineHeader &&
           a.engineDetail == b.engineDetail && a.castButton.caption == b.castButton.caption &&
           a.castButton.enabled == b.castButton.enabled &&
           a.stopButton.enabled == b.stopButton.enabled &&
           a.receiverFieldEnabled == b.receiverFieldEnabled;
}

// The fresh model's view is the baseline that each bad input below is compared with.
TEST(WindowInput, UnknownResultsAndUnreadableStatusFilesChangeNothing) {
    set_language_mode(kLanguageEnglish);
    FakeSettingsStore store;
    FakeWindowServices services;
    MainWindowModel model(store, services);
    const MainWindowView before = model.view();

    // These values are cast into WorkerKind, and applyResult must leave them unshown; the kind is
    // streamed so a failure names its value.
    for (int kind : {-1, 6, 9, 10, 11, 1000}) {
        WorkerResult r;
        r.kind = static_cast<WorkerKind>(kind);
        r.message = "should not show";
        model.applyResult(r);
        EXPECT_TRUE(same_view(model.view(), before)) << kind;
    }
    // Truncated text, an unknown state, raw bytes and an object without a state must each leave
    // the engine texts as they were.
    for (const char* file : {"", "garbage{", "{\"state\":", "{\"state\":\"exploded\"}",
                             "\x01\x02\xFF\xFE", "{\"message\":\"no state\"}"}) {
        model.applyEngineStatus(status_view(file, {}));
        EXPECT_TRUE(same_view(model.view(), before)) << file;
    }
    // English is forced at the start so this key's text is predictable.
    EXPECT_EQ(model.view().engineHeader, text("windows_2"));
    set_language_mode(kLanguageAutomatic);
}

}  // namespace
}  // namespace zel
