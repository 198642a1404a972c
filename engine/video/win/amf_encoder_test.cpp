// AmfEncoder against the fake amfrt64.dll (tests/fake_dlls), loaded the
// real way from a folder of the test's own, on a real Direct3D 11 device.
#include "engine/video/win/amf_encoder.h"

#include <gtest/gtest.h>

#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_runtime_folder.h"

namespace zel {
namespace {

// Each test gets a new fake folder with amfrt64.dll installed, settings for 1920x1080 at 60 fps
// and 20 Mbit/s, and one 64x64 picture texture.
class AmfEncoderTest : public ::testing::Test {
  protected:
    AmfEncoderTest() : d3d(test_d3d_device()) {
        folder.install("amf", L"amfrt64.dll");
        settings.width = 1920;
        settings.height = 1080;
        settings.fps = 60;
        settings.bitrate = 20'000'000;
        // When no test device can be made, the texture stays null and each test stops at its
        // ASSERT_TRUE(d3d.device).
        if (d3d.device) texture = make_texture(d3d.device.get(), 64, 64, position_picture(64, 64));
    }
    // Each call constructs a new encoder through the folder's loader, so its load and set-up calls
    // join the folder's log after whatever is already there.
    std::unique_ptr<AmfEncoder> make() {
        return std::make_unique<AmfEncoder>(d3d.device.get(), texture.get(), settings,
                                            folder.loader());
    }
    // Always the fixture's texture, the one the encoder was built with. EncodeFailures shows a
    // different texture being refused.
    CapturedFrame frame(uint64_t timestampUs) const { return {texture.get(), timestampUs, true}; }
    // The sequences of the outputs of encoding pictures 0..count-1 (a key
    // frame first), each picture at 1000 x its number microseconds.
    std::vector<uint32_t> encode_run(AmfEncoder& encoder, uint32_t count) {
        std::vector<uint32_t> sequences;
        for (uint32_t i = 0; i < count; ++i) {
            const EncodedVideoFrame out = encoder.encode(frame(1000 * i), i, i == 0);
            // Pictures that bring no output are skipped, so the list can be shorter than count.
            // With latency=2, six pictures give four sequences.
            if (!out.hasOutput) continue;
            sequences.push_back(out.sequence);
            // Checked against the output's own sequence, not the loop index. Picture 1's output
            // arriving during picture 3's call must still carry 1000 microseconds, not 3000.
            EXPECT_EQ(out.timestampUs, 1000 * out.sequence);
            // Only picture 0 was submitted with forceKeyFrame, so it alone must come back as a key
            // frame.
            EXPECT_EQ(out.keyFrame, out.sequence == 0);
        }
        return sequences;
    }
    // Only component-level SetProperty entries, in log order, so tests can check the order of the
    // bitrate writes.
    std::vector<std::string> properties_set() const {
        std::vector<std::string> set;
        for (const auto& c : folder.calls("SetProperty")) set.push_back(c.params);
        return set;
    }

    FakeRuntimeFolder folder;
    D3DDevice d3d;
    EncoderSettings settings;
    ComPtr<ID3D11Texture2D> texture;
};

TEST_F(AmfEncoderTest, BringsUpTheAvcComponentPropertyByProperty) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    EXPECT_EQ(encoder->info().backendName, "AMD AMF");
    EXPECT_EQ(encoder->info().bitstreamFormat, "H.264 Annex-B");
    EXPECT_EQ(encoder->info().codecId, 2);
    const auto log = folder.log();
    // Entries 0 to 5 come before the twelve SetProperty calls, and the final Init makes 19.
    ASSERT_GE(log.size(), 19u);
    EXPECT_EQ(log[1].name, "AMFQueryVersion");
    EXPECT_EQ(log[2].name + " " + log[2].params, "AMFInit version=1.4.29.0");
    EXPECT_EQ(log[3].name, "CreateContext");
    EXPECT_EQ(log[4].name + " " + log[4].params,
              "InitDX11 device=" + fake_pointer(d3d.device.get()) + " version=110");
    EXPECT_EQ(log[5].name + " " + log[5].params,
              "CreateComponent id=AMFVideoEncoderVCE_AVC context=ok");
    // At construction the target is written before the peak; both are equal there, so neither can
    // exceed the other.
    EXPECT_EQ(
        properties_set(),
        (std::vector<std::string>{
            "Usage=int:1", "QualityPreset=int:1", "Profile=int:77", "ProfileLevel=int:42",
            "FrameSize=size:1920x1080", "FrameRate=rate:60/1", "RateControlMethod=int:1",
            "TargetBitrate=int:20000000", "PeakBitrate=int:20000000", "BPicturesPattern=int:0",
            "MaxNumRefFrames=int:1", "HeaderInsertionSpacing=int:0"}));
    // Init is the last logged call, so no property is set after the component starts.
    EXPECT_EQ(log.back().name + " " + log.back().params, "Init format=3 size=1920x1080");
}

TEST_F(AmfEncoderTest, RefusesRuntimesBelow1_4_29) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        const char* version;
        std::string error;
    } cases[] = {
        {"1.4.28.0", "AMD AMF runtime 1.4.28.0 is below required 1.4.29.0"},
        {"1.3.99.7", "AMD AMF runtime 1.3.99.7 is below required 1.4.29.0"},
        {"1.4.29.0", ""},
        {"1.5.0.0", ""},
    };
    for (const auto& c : cases) {
        // The log is cleared per case because the same folder records every construction in the
        // loop.
        folder.clearLog();
        folder.script({std::string("version=") + c.version});
        // failure_of gives the message and the category, with an empty message and -1 when nothing
        // throws. The accepted versions build an encoder and destroy it inside the lambda.
        const auto [message, category] = failure_of([&] { make(); });
        EXPECT_EQ(message, c.error) << c.version;
        EXPECT_EQ(category, c.error.empty() ? -1 : 1) << c.version;
        // A refused version never reaches AMFInit, and the library is unloaded last, so nothing
        // stays loaded.
        if (!c.error.empty()) {
            EXPECT_TRUE(folder.calls("AMFInit").empty());
            EXPECT_EQ(folder.names().back(), "unload");
        }
    }
}

TEST_F(AmfEncoderTest, WrapsEachPictureAndPairsOutputsThroughThePendingList) {
    ASSERT_TRUE(d3d.device);
    folder.script({"latency=2"});
    auto encoder = make();
    folder.clearLog();
    // With two pictures held back, the outputs for pictures 0 to 3 arrive during the calls for
    // pictures 2 to 5.
    EXPECT_EQ(encode_run(*encoder, 6), (std::vector<uint32_t>{0, 1, 2, 3}))
        << "two pictures behind, each output names its own picture";
    const auto wraps = folder.calls("CreateSurfaceFromDX11Native");
    ASSERT_EQ(wraps.size(), 6u);
    // Each texture is wrapped directly, with a null observer.
    EXPECT_EQ(wraps[0]["texture"], fake_pointer(texture.get()));
    EXPECT_EQ(wraps[0]["observer"], fake_pointer(nullptr));
    const auto submits = folder.calls("SubmitInput");
    ASSERT_EQ(submits.size(), 6u);
    // Only the forced picture 0 sets a picture type and asks for SPS and PPS; the others leave all
    // three unset ("-").
    EXPECT_EQ(submits[0].params, "pts=0 force=int:2 sps=bool:true pps=bool:true");
    // Picture 3 is at 3000 microseconds, so its pts is 3000 x 10 = 30000.
    EXPECT_EQ(submits[3].params, "pts=30000 force=- sps=- pps=-") << "100 ns units";
    EXPECT_EQ(folder.calls("Surface.Free").size(), 6u) << "every surface is released";
    // Four queries for a picture that brings nothing yet, then none more.
    EXPECT_EQ(folder.calls("QueryOutput").size(), 4u + 4u + 1u + 1u + 1u + 1u);
}

// A refused submit gets no pending entry, so every later output still pairs with its own picture.
TEST_F(AmfEncoderTest, APictureTheComponentRefusedNeverComesOut) {
    ASSERT_TRUE(d3d.device);
    folder.script({"inputFull=2,4"});
    auto encoder = make();
    EXPECT_EQ(encode_run(*encoder, 6), (std::vector<uint32_t>{0, 2, 4, 5}))
        << "submits 2 and 4 (pictures 1 and 3) were refused";
}

TEST_F(AmfEncoderTest, PollsFourTimesForTheOutput) {
    ASSERT_TRUE(d3d.device);
    // repeats=3 gives three empty queries before the output, so the fourth and last query of the
    // call finds it.
    folder.script({"repeats=3"});
    auto encoder = make();
    folder.clearLog();
    EXPECT_TRUE(encoder->encode(frame(0), 0, true).hasOutput);
    EXPECT_EQ(folder.calls("QueryOutput").size(), 4u);

    folder.script({"repeats=4"});
    // With four empty queries, the call gives up without output, and picture 1 stays pending.
    EXPECT_FALSE(encoder->encode(frame(1000), 1, false).hasOutput);
    // Picture 2's call returns picture 1's output, because pending pictures are paired oldest
    // first.
    const EncodedVideoFrame late = encoder->encode(frame(2000), 2, false);
    ASSERT_TRUE(late.hasOutput);
    EXPECT_EQ(late.sequence, 1u) << "the oldest pending picture comes first";
}

TEST_F(AmfEncoderTest, EncodeFailures) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        std::vector<std::string> script;
        std::string message;
    } cases[] = {
        {{"fail.CreateSurfaceFromDX11Native=3"}, "Wrap D3D11 texture for AMF failed: AMF 3"},
        {{"fail.Surface.SetProperty.ForcePictureType=4"}, "Force AMF IDR failed: AMF 4"},
        {{"fail.Surface.SetProperty.InsertSPS=4"}, "Insert AMF SPS failed: AMF 4"},
        {{"fail.Surface.SetProperty.InsertPPS=4"}, "Insert AMF PPS failed: AMF 4"},
        {{"fail.SubmitInput=1"}, "Submit AMF frame failed: AMF 1"},
        {{"fail.QueryOutput=1"}, "Query AMF output failed: AMF 1"},
        {{"outputNotBuffer=1"}, "AMF returned invalid output metadata"},
        // An output while nothing is pending: the submit was refused.
        {{"inputFull=1", "extraOutput=1"}, "AMF returned invalid output metadata"},
    };
    for (const auto& c : cases) {
        folder.script(c.script);
        // A fresh encoder per case, so each scripted failure hits the first encode of a new
        // component.
        auto encoder = make();
        // Every encode failure in the table is category 2.
        EXPECT_EQ(failure_of([&] { encoder->encode(frame(0), 0, true); }),
                  std::make_pair(c.message, 2));
        // The encoder is destroyed before counting, so frees done on the error path and at
        // destruction both count.
        encoder.reset();
        // When the wrap itself fails there is no surface to free, so there is one free fewer than
        // wrap attempts.
        EXPECT_EQ(folder.calls("Surface.Free").size(),
                  folder.calls("CreateSurfaceFromDX11Native").size() -
                      (c.script[0].find("CreateSurface") != std::string::npos ? 1 : 0))
            << "the surface is released on every path: " << c.message;
        folder.clearLog();
    }
    folder.script({});
    auto encoder = make();
    const auto other = make_texture(d3d.device.get(), 64, 64, position_picture(64, 64));
    folder.clearLog();
    // A texture other than the one given at construction is refused with category 4.
    EXPECT_EQ(failure_of([&] {
                  encoder->encode({other.get(), 0, true}, 0, false);
              }),
              std::make_pair(std::string("AMF received an unregistered texture"), 4));
    // The empty log shows the refusal comes before any runtime call.
    EXPECT_TRUE(folder.log().empty());
}

TEST_F(AmfEncoderTest, TheTargetNeverExceedsThePeak) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    folder.clearLog();
    // Asking for the rate already in force writes nothing and still succeeds.
    EXPECT_TRUE(encoder->setBitrate(20'000'000));
    EXPECT_TRUE(folder.log().empty());
    // A raise writes the peak first, so the target never passes it.
    EXPECT_TRUE(encoder->setBitrate(30'000'000));
    EXPECT_EQ(properties_set(),
              (std::vector<std::string>{"PeakBitrate=int:30000000", "TargetBitrate=int:30000000"}));
    folder.clearLog();
    // A lowering writes the target first, for the same reason.
    EXPECT_TRUE(encoder->setBitrate(10'000'000));
    EXPECT_EQ(properties_set(),
              (std::vector<std::string>{"TargetBitrate=int:10000000", "PeakBitrate=int:10000000"}));

    // The second write of a raise fails: the peak goes back. TargetBitrate
    // was set three times since the library was loaded.
    folder.clearLog();
    folder.script({"fail.SetProperty.TargetBitrate=4", "fail.SetProperty.TargetBitrate.skip=3"});
    EXPECT_FALSE(encoder->setBitrate(40'000'000));
    EXPECT_EQ(properties_set(),
              (std::vector<std::string>{"PeakBitrate=int:40000000", "TargetBitrate=int:40000000",
                                        "PeakBitrate=int:10000000"}));
    // The first write of a lowering fails: nothing else is touched.
    folder.clearLog();
    // The scripted failure still applies to TargetBitrate, so this lowering fails on its first
    // write.
    EXPECT_FALSE(encoder->setBitrate(5'000'000));
    EXPECT_EQ(properties_set(), (std::vector<std::string>{"TargetBitrate=int:5000000"}));
    folder.script({});
    folder.clearLog();
    // Returning true with nothing written shows both failures left 10 Mbit/s as the rate in force.
    EXPECT_TRUE(encoder->setBitrate(10'000'000)) << "the old rate stayed in force";
    EXPECT_TRUE(folder.log().empty());
}

TEST_F(AmfEncoderTest, FlushDrainsAndForgetsThePendingPictures) {
    ASSERT_TRUE(d3d.device);
    // With latency=5 and three pictures, nothing has come out, and all three are pending at flush.
    folder.script({"latency=5"});
    auto encoder = make();
    encode_run(*encoder, 3);
    folder.clearLog();
    encoder->flush();
    // Flush issues only Drain: no QueryOutput, so the pending pictures are dropped, not read out.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Drain"});
}

}  // namespace
}  // namespace zel
