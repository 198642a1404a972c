// The product's casting flow end to end: zel-stream-host as the user drives
// it, the reference receiver as the TV, the real engine on a private X
// server. Searches and casts run inside network namespaces the tests create,
// joined by veth pairs (no datagram reaches the machine's own interfaces);
// pairing runs on loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/engine_process.h"
#include "tests/support/host_lab.h"
#include "tests/support/netns.h"
#include "tests/support/receiver_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_input_recorder.h"
#include "tests/support/xvfb.h"

namespace zel {
namespace {

// Fixture for every test below: helpers that run the reference receiver and the host binary inside
// a namespace through lab_, and that read the engine's status file under dir_.
class Casting : public HostLabTest {
  protected:
    Casting() : HostLabTest("10.213.1") {}

    // Prepends --tv so callers pass only the receiver's own options. Starts the receiver inside
    // namespace ns through the lab's ip program. Returns true only once "serving as" appears
    // within 10 seconds; a failed start or a missing line returns false.
    bool startTv(Running& tv, const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), "--tv");
        if (!tv.start(lab_.ipProgram(), lab_.in(ns, receiver(), args))) return false;
        return tv.waitFor("serving as", true, 10000);
    }
    // The engine's last status, for failure messages.
    std::string engineStatus() {
        // The read's return value is not checked: the text only decorates failure messages, so a
        // missing status file must not fail a test on its own.
        std::string status;
        read_whole_file(dir_.path() / "data" / "zel-stream-host" / "zel-engine" / "status.json",
                        status);
        return status;
    }
    // Runs the host binary to completion inside namespace ns with a 60-second default limit. Casts
    // and stops pass their own limits.
    RunResult host(const std::string& ns, const std::vector<std::string>& args,
                   int timeoutMs = 60000) {
        return lab_.run(ns, host_binary(), args, timeoutMs);
    }
};

// A receiver reached over two links must be listed once, the receiver on a third link must be
// listed too, and a search alone must save both.
TEST_F(Casting, SearchAcrossTwoSubnetsListsEachReceiverOnce) {
    host_ = lab_.add("h");
    tv_ = lab_.add("r");
    const std::string solo = lab_.add("s");
    // One receiver reachable on two subnets, another on a third.
    lab_.link(host_, "h1", "10.213.1.1/24", tv_, "r1", "10.213.1.2/24");
    lab_.link(host_, "h2", "10.213.2.1/24", tv_, "r2", "10.213.2.2/24");
    lab_.link(host_, "h3", "10.213.3.1/24", solo, "s1", "10.213.3.2/24");
    // Any failure while creating the namespaces or links shows up here as a non-empty error,
    // before any receiver starts.
    ASSERT_EQ(lab_.error(), "");
    Running both, other;
    // Both-TV is given a fixed id so the saved list can be checked for it; Solo-TV gets none and
    // is checked by name.
    ASSERT_TRUE(startTv(both, tv_, {"--name=Both-TV", "--id=tv-both", "--access-code=ABCD"}))
        << both.err();
    ASSERT_TRUE(startTv(other, solo, {"--name=Solo-TV", "--access-code=WXYZ"})) << other.err();

    const RunResult r = host(host_, {"search"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "2 receivers found. Select one from the list.")) << r.out;
    const size_t first = r.out.find("Both-TV");
    ASSERT_NE(first, std::string::npos) << r.out;
    // Searching past the first match for the name followed by a second 10.213 address proves the
    // receiver is not listed again under its other subnet's address.
    EXPECT_EQ(r.out.find("Both-TV  ·  10.213.", first + 1), std::string::npos) << r.out;
    EXPECT_TRUE(contains(r.out, "Solo-TV  ·  10.213.3.2")) << r.out;
    // Nothing was paired yet: the check of the receiver that answered first
    // says how to pair, not that a code does not match.
    EXPECT_TRUE(contains(r.out, " yet. Pair with the code it shows: zel-stream-host pair 10.213."))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Receiver code does not match")) << r.out;

    // The search alone stored what it found: receivers lists Both-TV by its id and Solo-TV by
    // name.
    const RunResult saved = host(host_, {"receivers"});
    EXPECT_TRUE(contains(saved.out, "id tv-both")) << saved.out;
    EXPECT_TRUE(contains(saved.out, "Solo-TV")) << saved.out;
}

TEST_F(Casting, SearchWithNothingThereGivesTheHint) {
    // No receiver is started, so the search comes back empty, exits with 1 and prints the LAN
    // hint.
    twoNamespaces();
    const RunResult r = host(host_, {"search"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out,
                         "No receivers found yet. If devices are not found, make sure "
                         "both are on the same LAN"))
        << r.out;
}

// Pairing runs on loopback without namespaces. Both the receiver and the host start directly, not
// through lab_.
TEST_F(Casting, PairWithTheShownCodeAndAWrongOne) {
    Running tv;
    ASSERT_TRUE(tv.start(receiver(), {"--tv", "--listen", "127.0.0.1", "--name=Pair-TV",
                                      "--id=tv-p", "--access-code=ABCD"}));
    ASSERT_TRUE(tv.waitFor("serving as", true, 10000)) << tv.err();
    // ABCE differs from the shown ABCD only in its last letter. The refusal exits 1 with the
    // mismatch message.
    RunResult r = run_and_capture(host_binary(), {"pair", "127.0.0.1", "ABCE"}, 30000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "Receiver code does not match. Check the code on the device."))
        << r.out;
    // Lower-case abcd is accepted and reported as ABCD saved, so the code's case does not matter.
    r = run_and_capture(host_binary(), {"pair", "127.0.0.1", "abcd"}, 30000);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const size_t paired = r.out.find("Paired with Pair-TV; code ABCD saved for it.");
    EXPECT_NE(paired, std::string::npos) << r.out;
    // The hint to configure streaming must come after the pairing line.
    EXPECT_GT(r.out.find("Pair-TV - Configure streaming on the TV"), paired) << r.out;
    // The saved entry shows the receiver's address and the code in its saved form.
    r = run_and_capture(host_binary(), {"receivers"}, 10000);
    EXPECT_TRUE(contains(r.out, "Pair-TV  ·  127.0.0.1  ·  code ABCD")) << r.out;
}

// Commands whose worker never starts end with the reason instead of waiting.
TEST_F(Casting, CommandsWithoutAUsableNetworkSayWhyAndEnd) {
    const std::string alone = lab_.add("a");  // loopback only
    ASSERT_EQ(lab_.error(), "");
    // The namespace has only loopback. The cast must give up within 20 seconds with exit code 1,
    // and the network message may be on either output stream.
    const RunResult r = host(alone, {"cast", "127.0.0.1"}, 20000);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(
        contains(r.out + r.err, "Local network is inactive. Enable Wi-Fi or connect Ethernet."))
        << r.out << r.err;
}

// A full cast: the receiver asks for 1920x1080 at 30 fps, takes one session of 45 frames, saves
// frame 30 as a PNG and exits after printing a JSON summary.
TEST_F(Casting, CastStreamsTheReceiversSettingsAndItDecodes) {
    twoNamespaces();
    // The private X server runs at the same 1920x1080 the receiver asks for.
    XvfbServer x("1920x1080x24");
    ASSERT_EQ(x.error(), "");
    const std::string png = path_to_utf8(dir_.path() / "frame.png");
    Running tv;
    ASSERT_TRUE(
        startTv(tv, tv_,
                {"--name=Cast-TV", "--access-code=ABCD", "--stream-width=1920",
                 "--stream-height=1080", "--stream-fps=30", "--stream-bitrate=6", "--h264=p1080_30",
                 "--hevc=none", "--sessions=1", "--frames=45", "--save-frame=30", "--png", png}))
        << tv.err();
    ASSERT_EQ(host(host_, {"pair", "10.213.1.2", "ABCD"}).exitCode, 0);
    // The limit is raised to 90 seconds. The output must hold both the starting message and the
    // STREAMING state.
    const RunResult r = host(host_, {"cast", "10.213.1.2"}, 90000);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Streaming is starting on the receiver.")) << r.out;
    EXPECT_TRUE(contains(r.out, "STREAMING")) << r.out;

    // The receiver ends on its own after its one session. Its exit code and summary are read only
    // after that.
    ASSERT_TRUE(eventually([&] { return !tv.child().running(); }, 20000));
    EXPECT_EQ(tv.child().wait(0), 0) << tv.err();
    const std::string summary = tv.out();
    EXPECT_EQ(json_field(summary, "ok"), "true") << summary;
    EXPECT_EQ(json_number(summary, "width"), 1920);
    EXPECT_EQ(json_number(summary, "height"), 1080);
    EXPECT_EQ(json_number(summary, "fps"), 30);
    // At least the 45 frames the receiver was told to take.
    EXPECT_GE(json_number(summary, "framesDecoded"), 45);
    // The saved frame must decode and keep the full 1920x1080 size.
    const auto picture = read_receiver_png(png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1920u);
    EXPECT_EQ(picture->height, 1080u);
}

// The receiver asks for 144 fps while declaring a 60 maximum refresh rate. The host must refuse
// before anything of the engine is set up.
TEST_F(Casting, UnsupportedSettingsNeverStartTheEngine) {
    twoNamespaces();
    Running tv;
    ASSERT_TRUE(startTv(tv, tv_,
                        {"--access-code=ABCD", "--stream-width=1920", "--stream-height=1080",
                         "--stream-fps=144", "--max-refresh-rate=60", "--auto-pair"}))
        << tv.err();
    const RunResult r = host(host_, {"cast", "10.213.1.2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "This resolution, FPS, or codec is not supported by the receiver."))
        << r.out;
    // The engine was never copied into its folder, let alone started.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "zel-stream-host" / "zel-engine" /
                                         "zel-engine-host"));
}

// One host process casts in the background while a second host process sends stop to the same
// receiver.
TEST_F(Casting, StopEndsTheStream) {
    twoNamespaces();
    XvfbServer x("1280x720x24");
    ASSERT_EQ(x.error(), "");
    Running tv, cast;
    ASSERT_TRUE(startTv(tv, tv_, {"--access-code=ABCD", "--sessions=1", "--auto-pair"}))
        << tv.err();
    ASSERT_TRUE(
        cast.start(lab_.ipProgram(), lab_.in(host_, host_binary(), {"cast", "10.213.1.2"})));
    // On failure the message gathers the cast's output, the receiver's errors and the engine's
    // last status.
    ASSERT_TRUE(cast.waitFor("STREAMING", false, 60000))
        << cast.out() << cast.err() << tv.err() << engineStatus();

    // The stop itself exits 0 and prints its confirmation. The receiver then ends with endReason
    // stopped.
    const RunResult stop = host(host_, {"stop", "10.213.1.2"}, 30000);
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_TRUE(contains(stop.out, "Streaming dihentikan.")) << stop.out;
    ASSERT_TRUE(eventually([&] { return !tv.child().running(); }, 15000));
    EXPECT_EQ(json_field(tv.out(), "endReason"), "stopped") << tv.out();
    // The cast process sees the stream end and stops its engine.
    ASSERT_TRUE(eventually([&] { return !cast.child().running(); }, 15000)) << cast.out();
    EXPECT_EQ(cast.child().wait(0), 0);
}

// A pairing done by one host process is used by a separate serve process. That process accepts the
// receiver's own start request because the code matches the stored one.
TEST_F(Casting, ServeAnswersAReceiversStartRequest) {
    twoNamespaces();
    XvfbServer x("1280x720x24");
    ASSERT_EQ(x.error(), "");
    // The user paired with the code the TV shows; the host keeps it.
    Running pairingTv;
    ASSERT_TRUE(startTv(pairingTv, tv_, {"--name=Sofa-TV", "--id=tv-sofa", "--access-code=WXYZ"}))
        << pairingTv.err();
    const RunResult paired = host(host_, {"pair", "10.213.1.2", "WXYZ"});
    ASSERT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    // The pairing receiver is killed so a second receiver with the same name, id and code can
    // serve in the TV namespace.
    pairingTv.child().kill();

    Running serve, tv;
    ASSERT_TRUE(serve.start(lab_.ipProgram(), lab_.in(host_, host_binary(), {"serve"})));
    ASSERT_TRUE(serve.waitFor("Control service on port 48301", false, 10000)) << serve.err();

    // The receiver looks for hosts through the subnet's broadcast address. The answer must carry
    // the product field and an available state.
    const RunResult found = lab_.run(tv_, receiver(), {"--find-hosts", "10.213.1.255"}, 10000);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_TRUE(contains(found.out, R"("product":"ZEL Stream Host")")) << found.out;
    EXPECT_TRUE(contains(found.out, R"("state":"available")")) << found.out;

    ASSERT_TRUE(startTv(tv, tv_,
                        {"--name=Sofa-TV", "--id=tv-sofa", "--access-code=WXYZ", "--sessions=1",
                         "--frames=40", "--request-cast", "10.213.1.1"}))
        << tv.err();
    // Up to 60 seconds for the whole session. A failure prints both programs' output and the
    // engine status.
    ASSERT_TRUE(eventually([&] { return !tv.child().running(); }, 60000))
        << serve.out() << serve.err() << tv.err() << engineStatus();
    EXPECT_EQ(tv.child().wait(0), 0) << tv.err();
    EXPECT_TRUE(contains(tv.err(), R"(start request answered {"status":"accepted"})")) << tv.err();
    // The receiver's summary must report ok, so the accepted request really led to a decoded
    // stream.
    EXPECT_EQ(json_field(tv.out(), "ok"), "true") << tv.out() << engineStatus();
    EXPECT_TRUE(contains(serve.out(), "start request from Sofa-TV (tv-sofa): accepted"))
        << serve.out();

    ::kill(pid_t(serve.child().pid()), SIGINT);
    // serve is interrupted with SIGINT and must exit 0 within 10 seconds before the saved
    // receivers are read.
    ASSERT_TRUE(eventually([&] { return !serve.child().running(); }, 10000));
    EXPECT_EQ(serve.child().wait(0), 0);
    // The receiver was remembered with its code.
    const RunResult saved = host(host_, {"receivers"});
    EXPECT_TRUE(contains(saved.out, "Sofa-TV  ·  10.213.1.2  ·  id tv-sofa  ·  code WXYZ"))
        << saved.out;
}

// A device that asks for a cast and answers its own pairing call with the
// code it sent proves nothing: nobody paired with it, so it gets
// "code_required", no engine starts and nothing about it is saved.
TEST_F(Casting, AStartRequestWithoutAPairedCodeIsRefused) {
    twoNamespaces();
    Running serve, tv;
    ASSERT_TRUE(serve.start(lab_.ipProgram(), lab_.in(host_, host_binary(), {"serve"})));
    ASSERT_TRUE(serve.waitFor("Control service on port 48301", false, 10000)) << serve.err();
    // --auto-pair makes the receiver answer the pairing call itself with WXYZ. No pair command ran
    // on the host.
    ASSERT_TRUE(startTv(tv, tv_,
                        {"--name=Rogue-TV", "--id=rogue-1", "--access-code=WXYZ", "--auto-pair",
                         "--sessions=1", "--request-cast", "10.213.1.1"}))
        << tv.err();
    ASSERT_TRUE(eventually([&] { return !tv.child().running(); }, 20000)) << serve.out();
    // Exit code 4 after the refusal, not the 0 of a session that streamed.
    EXPECT_EQ(tv.child().wait(0), 4) << tv.err();
    EXPECT_TRUE(contains(tv.err(), R"(start request answered {"status":"code_required"})"))
        << tv.err();
    // The waiting message can appear after the receiver has already exited, so it is waited for
    // rather than read once.
    EXPECT_TRUE(
        serve.waitFor("Request from Rogue-TV is waiting for the correct device code.", false, 5000))
        << serve.out();
    EXPECT_TRUE(contains(serve.out(), "start request from Rogue-TV (rogue-1): code_required"))
        << serve.out();

    ::kill(pid_t(serve.child().pid()), SIGINT);
    ASSERT_TRUE(eventually([&] { return !serve.child().running(); }, 10000));
    // No engine binary in its folder shows the engine was never copied.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "zel-stream-host" / "zel-engine" /
                                         "zel-engine-host"));
    // Neither the name nor the code from the refused request may appear among the saved receivers.
    const RunResult saved = host(host_, {"receivers"});
    EXPECT_FALSE(contains(saved.out, "Rogue-TV")) << saved.out;
    EXPECT_FALSE(contains(saved.out, "WXYZ")) << saved.out;
}

// A host that ends while its engine streams asks the receiver to end the
// session first: the key the receiver holds down is released by the engine
// before the engine is terminated, not left pressed on the PC.
TEST_F(Casting, StoppingAStreamingEngineReleasesHeldKeys) {
    twoNamespaces();
    XvfbServer x("1280x720x24");
    ASSERT_EQ(x.error(), "");
    // Records key presses and releases on the X server, so a key left held after the host ends
    // would be visible.
    XInputRecorder recorder;
    ASSERT_EQ(recorder.error(), "");
    const std::string script = path_to_utf8(dir_.path() / "hold.txt");
    // The test relies on this script holding down one key, seen by the recorder as a, while the
    // stream runs.
    ASSERT_TRUE(atomic_replace_file(path_from_utf8(script), "300 key 1 0 65 0 0\n"));

    Running pairingTv;
    ASSERT_TRUE(startTv(pairingTv, tv_, {"--id=tv-hold", "--access-code=WXYZ"})) << pairingTv.err();
    ASSERT_EQ(host(host_, {"pair", "10.213.1.2", "WXYZ"}).exitCode, 0);
    // The pairing receiver is killed; the streaming receiver reuses its id and code.
    pairingTv.child().kill();

    Running serve, tv;
    ASSERT_TRUE(serve.start(lab_.ipProgram(), lab_.in(host_, host_binary(), {"serve"})));
    ASSERT_TRUE(serve.waitFor("Control service on port 48301", false, 10000)) << serve.err();
    // No audio, one session, and the receiver itself asks serve to cast.
    ASSERT_TRUE(startTv(tv, tv_,
                        {"--id=tv-hold", "--access-code=WXYZ", "--sessions=1", "--no-audio",
                         "--input-script", script, "--request-cast", "10.213.1.1"}))
        << tv.err();
    ASSERT_TRUE(serve.waitFor("STREAMING", false, 60000)) << serve.out() << tv.err();
    // Exactly one key, a, must be down before serve is interrupted, so the later release is the
    // engine's doing.
    ASSERT_TRUE(
        eventually([&] { return recorder.keysDown() == std::vector<std::string>{"a"}; }, 20000))
        << testing::PrintToString(recorder.keysDown()) << serve.out() << tv.err() << tv.out()
        << engineStatus();

    ::kill(pid_t(serve.child().pid()), SIGINT);
    // serve gets SIGINT while the key is still held and must exit 0 within 15 seconds.
    ASSERT_TRUE(eventually([&] { return !serve.child().running(); }, 15000));
    EXPECT_EQ(serve.child().wait(0), 0);
    // No key may remain down, and a release event for a must be among those recorded.
    EXPECT_TRUE(recorder.keysDown().empty()) << testing::PrintToString(recorder.keysDown());
    bool released = false;
    for (const auto& e : recorder.events()) released = released || e.what == "key-release a";
    EXPECT_TRUE(released);
    // The receiver's session ended by its own end of session, asked by the host.
    ASSERT_TRUE(eventually([&] { return !tv.child().running(); }, 15000));
    EXPECT_EQ(json_field(tv.out(), "endReason"), "stopped") << tv.out();
}

}  // namespace
}  // namespace zel
