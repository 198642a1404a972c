#include "host/ui/receiver_only_audio.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace zel {
namespace {

struct FakeEndpoints : EndpointMute {
    std::optional<bool> muted(const std::string& id) override {
        const auto it = state.find(id);
        if (it == state.end()) return std::nullopt;
        return it->second;
    }
    bool setMuted(const std::string& id, bool m) override {
        changes.push_back(id + (m ? " muted" : " unmuted"));
        state[id] = m;
        return true;
    }
    std::map<std::string, bool> state{{"", false}, {"{hdmi}", false}, {"{usb}", true}};
    std::vector<std::string> changes;
};

using Changes = std::vector<std::string>;

TEST(ReceiverOnlyAudio, MutesOnceWhileStreamingAndGivesTheStateBack) {
    FakeEndpoints e;
    ReceiverOnlyAudio audio(e);
    audio.apply(false, true, "");  // not streaming yet
    audio.apply(true, true, "");
    audio.apply(true, true, "");  // every status refresh: once is enough
    EXPECT_EQ(e.changes, (Changes{" muted"}));
    // "PC + receiver" chosen during the stream, then receiver only again.
    audio.apply(true, false, "");
    audio.apply(true, true, "");
    // The stream ends.
    audio.apply(false, true, "");
    EXPECT_EQ(e.changes, (Changes{" muted", " unmuted", " muted", " unmuted"}));
    EXPECT_FALSE(audio.holding());
}

TEST(ReceiverOnlyAudio, AnotherDeviceDuringTheStreamAndTheEngineStop) {
    FakeEndpoints e;
    ReceiverOnlyAudio audio(e);
    audio.apply(true, true, "{hdmi}");
    audio.apply(true, true, "");  // the user picked the default device
    EXPECT_EQ(e.changes, (Changes{"{hdmi} muted", "{hdmi} unmuted", " muted"}));
    audio.restore();
    audio.restore();
    EXPECT_EQ(e.changes.back(), " unmuted");
    EXPECT_EQ(e.changes.size(), 4u);
}

TEST(ReceiverOnlyAudio, AMutedOrMissingDeviceIsLeftAlone) {
    FakeEndpoints e;
    ReceiverOnlyAudio audio(e);
    audio.apply(true, true, "{usb}");  // muted by the user before
    audio.apply(false, true, "{usb}");
    audio.apply(true, true, "{gone}");
    audio.restore();
    EXPECT_TRUE(e.changes.empty());
    EXPECT_TRUE(e.state["{usb}"]);
    // The user unmuted it by hand during the stream: the stop leaves it so.
    e.state[""] = false;
    audio.apply(true, true, "");
    e.state[""] = false;
    audio.restore();
    EXPECT_EQ(e.changes, (Changes{" muted"}));
}

}  // namespace
}  // namespace zel
