// MfH264Encoder with fake transforms behind the enumeration seam, on the
// system's Media Foundation for media types, buffers and samples (Wine's
// under Wine) and a real Direct3D 11 device; and once through the system's
// own enumeration with a fake transform registered in the process.
#include "engine/video/win/mf_encoder.h"

#include <gtest/gtest.h>

#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_mf_transform.h"

namespace zel {
namespace {

// Each test builds its own fixture: a 64×48 picture on the shared test device, 60 fps and 20
// Mbit/s, and a fake platform offering one transform with the default script.
class MfEncoderTest : public ::testing::Test {
  protected:
    MfEncoderTest() : d3d(test_d3d_device()) {
        settings.width = 64;
        settings.height = 48;
        settings.fps = 60;
        settings.bitrate = 20'000'000;
        // The texture is made only when a device exists, so a machine without one reaches each
        // test's ASSERT_TRUE instead of failing here.
        if (d3d.device) texture = make_texture(d3d.device.get(), 64, 48, position_picture(64, 48));
        mf.transforms = {FakeTransformScript{}};
    }
    // The fake platform goes in as the enumeration seam, so every encoder a test makes sees
    // mf.transforms in their listed order.
    std::unique_ptr<MfH264Encoder> make(bool hardware = false, bool hevc = false) {
        return std::make_unique<MfH264Encoder>(d3d.device.get(), texture.get(), settings, hardware,
                                               hevc, mf);
    }
    CapturedFrame frame(uint64_t timestampUs = 1000) const {
        return {texture.get(), timestampUs, true};
    }
    // Collects the params text of each logged call with this name, in call order, so a test can
    // compare a whole sequence of calls at once.
    std::vector<std::string> params(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& c : mf.calls(name)) found.push_back(c.params);
        return found;
    }
    // Refers to the first scripted transform; a test that reassigns mf.transforms must call this
    // again afterwards, as the loop in EncodeFailures does.
    FakeTransformScript& script() { return mf.transforms[0]; }

    FakeMediaFoundation mf;
    D3DDevice d3d;
    EncoderSettings settings;
    ComPtr<ID3D11Texture2D> texture;
};

TEST_F(MfEncoderTest, ConfiguresTheTransformThroughMediaTypesAndTheCodecApi) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    // The CPU path is chosen by make()'s defaults: hardware false and hevc false.
    EXPECT_EQ(encoder->info().backendName, "CPU H.264 (Media Foundation)");
    EXPECT_EQ(encoder->info().bitstreamFormat, "H.264 Annex-B");
    EXPECT_EQ(encoder->info().codecId, 2);
    // SYNCMFT | LOCALMFT | SORTANDFILTER
    EXPECT_EQ(params("enum"), std::vector<std::string>{"flags=0x51 subtype=H264"});
    // BufferSize is one frame's share of the rate: 20 000 000 / 60 = 333 333.3, truncated to 333
    // 333; B-frames are turned off.
    EXPECT_EQ(params("SetValue"),
              (std::vector<std::string>{"LowLatency=bool:true", "RealTime=bool:true",
                                        "RateControlMode=ui4:0", "MeanBitRate=ui4:20000000",
                                        "BufferSize=ui4:333333", "LowLatencyMode=bool:true",
                                        "BPictureCount=ui4:0", "GOPSize=ui4:600"}));
    // Stream ids 7 and 3 are the ones the fake reports; interlace=2 is
    // MFVideoInterlace_Progressive. The output type is set before the input type.
    EXPECT_EQ(params("SetOutputType"),
              std::vector<std::string>{"id=7 major=video subtype=H264 bitrate=20000000 interlace=2 "
                                       "size=64x48 rate=60/1 aspect=1/1"});
    EXPECT_EQ(params("SetInputType"),
              std::vector<std::string>{
                  "id=3 major=video subtype=NV12 interlace=2 size=64x48 rate=60/1 aspect=1/1"});
    EXPECT_EQ(params("GetOutputStreamInfo"), std::vector<std::string>{"id=7"});
    // Streaming begins only after a flush, and in this fixed order.
    EXPECT_EQ(params("ProcessMessage"),
              (std::vector<std::string>{"flush", "begin-streaming", "start-of-stream"}));
}

// Covers each hardware/codec pair in the table, checking its backend name, enumeration flags and
// subtype, and that the first picture it encodes is an IDR carrying parameter sets.
TEST_F(MfEncoderTest, EachUseHasItsNameFlagsAndSubtype) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        bool hardware, hevc;
        const char* name;
        const char* format;
        const char* enumerated;
    } cases[] = {
        {true, true, "GPU HEVC (Media Foundation)", "HEVC Annex-B", "flags=0x44 subtype=HEVC"},
        {true, false, "Legacy GPU H.264 (Media Foundation)", "H.264 Annex-B",
         "flags=0x44 subtype=H264"},
        {false, false, "CPU H.264 (Media Foundation)", "H.264 Annex-B", "flags=0x51 subtype=H264"},
    };
    for (const auto& c : cases) {
        // Clearing the log keeps params() from returning the calls of the previous case.
        mf.log->clear();
        auto encoder = make(c.hardware, c.hevc);
        EXPECT_EQ(encoder->info().backendName, c.name);
        EXPECT_EQ(encoder->info().bitstreamFormat, c.format);
        EXPECT_EQ(params("enum"), std::vector<std::string>{c.enumerated});
        EXPECT_EQ(params("SetOutputType").at(0).find(c.hevc ? "subtype=HEVC" : "subtype=H264") !=
                      std::string::npos,
                  true);
        const EncodedVideoFrame out = encoder->encode(frame(), 0, true);
        EXPECT_TRUE(is_idr_with_parameter_sets(out.data, c.hevc)) << c.name;
    }
}

TEST_F(MfEncoderTest, TheCodecBufferHasAFloorAndStreamIdsDefaultToZero) {
    ASSERT_TRUE(d3d.device);
    // 2 000 000 / 60 = 33 333 a frame, below the floor, so the BufferSize written is 64 000.
    settings.bitrate = 2'000'000;  // 33 333 a frame, below the floor
    // With no stream ids reported by the transform, every type and process call uses stream 0.
    script().streamIds = false;
    auto encoder = make();
    const auto values = params("SetValue");
    EXPECT_NE(std::find(values.begin(), values.end(), "BufferSize=ui4:64000"), values.end());
    EXPECT_EQ(params("SetOutputType").at(0).substr(0, 5), "id=0 ");
    encoder->encode(frame(), 0, true);
    EXPECT_EQ(params("ProcessInput").at(0).substr(0, 5), "id=0 ");
    EXPECT_EQ(params("ProcessOutput").at(0).substr(0, 5), "id=0 ");
}

// Every construction failure throws category 1 with a message that depends on the use.
TEST_F(MfEncoderTest, ConstructionFailuresShutMediaFoundationDown) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        const char* what;
        std::function<void(FakeMediaFoundation&)> script;
        bool hardware, hevc;
        std::string message;
    } cases[] = {
        {"startup", [](auto& m) { m.startupResult = E_FAIL; }, false, false,
         "Media Foundation startup failed: 0x80004005"},
        {"nothing found", [](auto& m) { m.transforms.clear(); }, false, false,
         "Windows CPU H.264 encoder is unavailable"},
        {"enumeration failed", [](auto& m) { m.enumResult = E_FAIL; }, true, false,
         "No legacy hardware H.264 Media Foundation encoder is registered"},
        {"nothing found", [](auto& m) { m.transforms.clear(); }, true, true,
         "No hardware HEVC Media Foundation encoder is registered"},
        {"output type refused", [](auto& m) { m.transforms[0].setOutputType = E_FAIL; }, true, true,
         "Hardware HEVC encoder rejected the ZEL Stream format"},
        {"input type refused", [](auto& m) { m.transforms[0].setInputType = E_FAIL; }, true, false,
         "Legacy hardware H.264 encoder rejected the ZEL Stream format"},
        {"no activation", [](auto& m) { m.transforms[0].activateResult = E_FAIL; }, false, false,
         "Windows CPU H.264 encoder rejected the ZEL Stream format"},
        {"no stream info", [](auto& m) { m.transforms[0].outputStreamInfo = E_FAIL; }, false, false,
         "Windows CPU H.264 encoder rejected the ZEL Stream format"},
    };
    // Each case gets a fresh fake platform, so one case's script cannot leak into the next.
    for (const auto& c : cases) {
        FakeMediaFoundation m;
        m.transforms = {FakeTransformScript{}};
        c.script(m);
        EXPECT_EQ(failure_of([&] {
                      MfH264Encoder(d3d.device.get(), texture.get(), settings, c.hardware, c.hevc,
                                    m);
                  }),
                  std::make_pair(c.message, 1))
            << c.what;
        const auto names = m.names();
        // After a failed start-up nothing needs shutting down, so startup is the last call; in
        // every other case Media Foundation was started and the last call is its shutdown.
        EXPECT_EQ(names.back(), c.what == std::string("startup") ? "startup" : "shutdown")
            << c.what;
    }
}

// The first transform refuses the input type, so enumeration order decides which transform is
// kept.
TEST_F(MfEncoderTest, TheFirstTransformThatTakesTheFormatWins) {
    ASSERT_TRUE(d3d.device);
    FakeTransformScript refusing;
    refusing.setInputType = MF_E_INVALIDMEDIATYPE;
    mf.transforms = {refusing, FakeTransformScript{}};
    auto encoder = make(true, false);
    EXPECT_EQ(params("activate"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(params("shutdown-transform"), std::vector<std::string>{"0"})
        << "the refusing one is given back at once";
    mf.log->clear();
    // Tear-down order: end-of-stream, drain and end-streaming messages, then the transform's
    // Release, its source's shutdown, and finally Media Foundation's shutdown.
    encoder.reset();
    EXPECT_EQ(mf.names(),
              (std::vector<std::string>{"ProcessMessage end-of-stream", "ProcessMessage drain",
                                        "ProcessMessage end-streaming", "Release",
                                        "shutdown-transform", "shutdown"}));
}

TEST_F(MfEncoderTest, SamplesCarryTheirTimeIn100NanosecondUnits) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    for (uint32_t i = 0; i < 4; ++i) {
        // Sequences 0, 3, 6, 9 become sample times of 0, 499 998, 999 996 and 1 499 994, since 10
        // 000 000 / 60 truncates to 166 666 per step.
        const EncodedVideoFrame out = encoder->encode(frame(1000 + i), i * 3, i == 0);
        ASSERT_TRUE(out.hasOutput);
        EXPECT_EQ(out.sequence, i * 3);
        EXPECT_EQ(out.timestampUs, 1000 + i);
        EXPECT_EQ(out.keyFrame, i == 0);
    }
    // The byte count is 64 × 48 × 1.5 = 4 608, a full luma plane plus a half-size chroma plane.
    EXPECT_EQ(params("ProcessInput"),
              (std::vector<std::string>{"id=3 time=0 duration=166666 length=4608",
                                        "id=3 time=499998 duration=166666 length=4608",
                                        "id=3 time=999996 duration=166666 length=4608",
                                        "id=3 time=1499994 duration=166666 length=4608"}))
        << "sequence x 166 666 at 60 fps; 64 x 48 NV12 is 4 608 bytes";
}

TEST_F(MfEncoderTest, LengthPrefixedOutputBecomesAnnexB) {
    ASSERT_TRUE(d3d.device);
    // The fake hands back length-prefixed units; the encoder must return them with start codes,
    // matching the fake's Annex-B access unit.
    script().lengthPrefixed = true;
    auto encoder = make();
    const EncodedVideoFrame out = encoder->encode(frame(), 0, true);
    EXPECT_EQ(out.data, fake::access_unit(fake::Codec::H264, true, true, 0));

    // A 300-byte first unit's prefix, 00 00 01 2C, looks like a start code.
    std::vector<uint8_t> annexB(4 + 300, 0x42);
    annexB[3] = 1;
    annexB[0] = annexB[1] = annexB[2] = 0;
    annexB[4] = 0x67;
    annexB.insert(annexB.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21});
    // The old encoder is destroyed before the script changes, so the new one is built from the
    // updated script.
    encoder.reset();
    script().annexB = annexB;
    encoder = make();
    EXPECT_EQ(encoder->encode(frame(), 0, true).data, annexB);
}

TEST_F(MfEncoderTest, TheSamplesCleanPointDecidesTheKeyFrameFlag) {
    ASSERT_TRUE(d3d.device);
    // The key-frame flag follows the output sample's clean-point attribute and not the
    // forceKeyFrame argument; this script inverts it, so the results come out reversed.
    script().cleanPoint = true;
    script().cleanPointValue = false;  // marks every picture but the IDR
    auto encoder = make();
    EXPECT_FALSE(encoder->encode(frame(), 0, true).keyFrame);
    EXPECT_TRUE(encoder->encode(frame(), 1, false).keyFrame);
}

TEST_F(MfEncoderTest, AWaitingOutputIsCollectedWhenTheTransformRefusesInput) {
    ASSERT_TRUE(d3d.device);
    // The first output is held back, and the second ProcessInput call is refused with
    // not-accepting.
    script().holdOutputs = 1;
    script().notAccepting = {2};
    auto encoder = make();
    // The held output means the first call returns nothing.
    EXPECT_FALSE(encoder->encode(frame(100), 0, true).hasOutput);
    const EncodedVideoFrame kept = encoder->encode(frame(101), 1, false);
    ASSERT_TRUE(kept.hasOutput);
    EXPECT_EQ(kept.sequence, 0u) << "the waiting output comes back for this call";
    EXPECT_EQ(kept.timestampUs, 100u);
    // Three inputs: the first picture, the refused attempt for the second, then its retry after
    // the waiting output was collected.
    EXPECT_EQ(params("ProcessInput").size(), 3u) << "refused, then taken";
    const EncodedVideoFrame next = encoder->encode(frame(102), 2, false);
    ASSERT_TRUE(next.hasOutput);
    // The pending entry was added only once for the picture that was refused and then accepted, so
    // outputs stay paired with their pictures.
    EXPECT_EQ(next.sequence, 1u) << "the refused picture's entry waited in the list";
}

TEST_F(MfEncoderTest, EncodeFailures) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        const char* what;
        std::function<void(FakeTransformScript&)> script;
        std::string message;
    } cases[] = {
        {"input", [](auto& s) { s.processInput = E_FAIL; },
         "Media Foundation H.264 input failed: 0x80004005"},
        {"refused twice",
         [](auto& s) {
             // The first input and its retry are both refused, so the second refusal,
             // MF_E_NOTACCEPTING (0xC00D36B5), surfaces as a category-2 error.
             s.notAccepting = {1, 2};
         },
         "Media Foundation H.264 input failed: 0xC00D36B5"},
        {"output", [](auto& s) { s.processOutput = E_UNEXPECTED; },
         "Media Foundation H.264 output failed: 0x8000FFFF"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh script, so the failure set in one case does not carry over.
        mf.transforms = {FakeTransformScript{}};
        c.script(script());
        auto encoder = make();
        EXPECT_EQ(failure_of([&] { encoder->encode(frame(), 0, true); }),
                  std::make_pair(c.message, 2))
            << c.what;
    }
    mf.transforms = {FakeTransformScript{}};
    auto encoder = make();
    // A second texture with identical content is still rejected, with category 4: only the texture
    // given at construction is accepted.
    const auto other = make_texture(d3d.device.get(), 64, 48, position_picture(64, 48));
    EXPECT_EQ(
        failure_of([&] {
            encoder->encode({other.get(), 0, true}, 0, false);
        }),
        std::make_pair(std::string("Media Foundation encoder received an unknown texture"), 4));
}

TEST_F(MfEncoderTest, OutputSamplesComeFromWhicheverSideProvidesThem) {
    ASSERT_TRUE(d3d.device);
    for (const bool transformProvides : {false, true}) {
        mf.log->clear();
        // The logged "provided" field records whether the encoder supplied the output sample,
        // which it does only when the transform does not set MFT_OUTPUT_STREAM_PROVIDES_SAMPLES.
        script().outputFlags = transformProvides ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
        auto encoder = make();
        const EncodedVideoFrame out = encoder->encode(frame(), 0, true);
        EXPECT_TRUE(is_idr_with_parameter_sets(out.data, false));
        EXPECT_EQ(mf.calls("ProcessOutput").at(0)["provided"], transformProvides ? "no" : "yes");
    }
}

TEST_F(MfEncoderTest, AsynchronousTransformsAreDrivenByTheirEvents) {
    ASSERT_TRUE(d3d.device);
    for (const bool needInputFirst : {false, true}) {
        script().async = true;
        script().needInputBeforeOutput = needInputFirst;
        auto encoder = make(true, false);
        // A hardware asynchronous transform must be unlocked once before use.
        EXPECT_EQ(mf.made->asyncUnlock(), 1u);
        std::vector<uint32_t> sequences;
        for (uint32_t i = 0; i < 6; ++i) {
            const EncodedVideoFrame out = encoder->encode(frame(), i, i == 0);
            if (out.hasOutput) sequences.push_back(out.sequence);
        }
        // An event that arrives while the other kind is awaited is kept:
        // dropping a need-input would stall the transform for good.
        EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5})) << needInputFirst;
    }
}

// The wait for a need-input event is bounded; when it runs out, encode throws a category-2 error.
TEST_F(MfEncoderTest, AnAsynchronousTransformThatNeverAsksForInputFailsWithinASecond) {
    ASSERT_TRUE(d3d.device);
    script().async = true;
    script().neverAsksForInput = true;
    auto encoder = make(true, false);
    EXPECT_EQ(failure_of([&] { encoder->encode(frame(), 0, true); }),
              std::make_pair(std::string("Legacy GPU encoder did not request an input frame"), 2));
}

TEST_F(MfEncoderTest, KeyFramesAndBitrateGoThroughTheCodecApi) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    encoder->encode(frame(), 0, true);
    mf.log->clear();
    const EncodedVideoFrame forced = encoder->encode(frame(), 1, true);
    EXPECT_EQ(mf.names().at(0), "SetValue");
    // The forced key frame is requested through the codec API before anything else in the call.
    EXPECT_EQ(params("SetValue"), std::vector<std::string>{"ForceKeyFrame=ui4:1"});
    EXPECT_TRUE(is_idr_with_parameter_sets(forced.data, false));
    EXPECT_TRUE(forced.keyFrame);

    mf.log->clear();
    // Requesting the rate already in force makes no call.
    EXPECT_TRUE(encoder->setBitrate(20'000'000));
    EXPECT_TRUE(mf.log->empty());
    EXPECT_TRUE(encoder->setBitrate(12'000'000));
    EXPECT_EQ(params("SetValue"), std::vector<std::string>{"MeanBitRate=ui4:12000000"});

    script().meanBitRate = E_INVALIDARG;
    auto refusing = make();
    // A refused MeanBitRate makes setBitrate return false.
    EXPECT_FALSE(refusing->setBitrate(12'000'000));
    script().codecApi = false;
    auto without = make();
    EXPECT_FALSE(without->setBitrate(12'000'000));
    // Without a codec API, only the rate already in force is reported as set.
    EXPECT_TRUE(without->setBitrate(20'000'000)) << "the rate in force";
    mf.log->clear();
    without->encode(frame(), 0, true);
    // Without a codec API, a forced key frame writes no value either.
    EXPECT_TRUE(params("SetValue").empty());
}

TEST_F(MfEncoderTest, FlushDiscardsTheQueuedWork) {
    ASSERT_TRUE(d3d.device);
    // With three pictures of latency, both inputs are still queued in the transform at flush time.
    script().latency = 3;
    auto encoder = make();
    for (uint32_t i = 0; i < 2; ++i) encoder->encode(frame(), i, i == 0);
    mf.log->clear();
    encoder->flush();
    // Flush only sends the flush message; it does not drain, so no ProcessOutput calls follow.
    EXPECT_EQ(mf.names(), std::vector<std::string>{"ProcessMessage flush"});
}

// The system's own enumeration, with a fake registered in this process.
class FakeTransformFactory final : public IClassFactory {
  public:
    // The count starts at 1, so the creator's pointer holds the first reference.
    explicit FakeTransformFactory(FakeCallLog log) : log_(std::move(log)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        // The last Release deletes the factory; it must have been allocated with new.
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // Every transform it makes logs into the shared log, so the test can see whether the
        // system enumeration used it.
        auto* transform = new FakeTransform(FakeTransformScript{}, log_);
        const HRESULT hr = transform->QueryInterface(iid, out);
        // The usual COM pattern: QueryInterface gives the caller its own reference, and this
        // Release drops the one held here, so a failed QueryInterface frees the object.
        transform->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    std::atomic<ULONG> references_{1};
    FakeCallLog log_;
};

TEST_F(MfEncoderTest, TheSystemEnumerationFindsATransformRegisteredInTheProcess) {
    ASSERT_TRUE(d3d.device);
    // On Windows, encoders already installed would be found ahead of this fake, so only Wine gives
    // a predictable result.
    if (!running_under_wine()) GTEST_SKIP() << "Windows has encoders of its own that come first";
    // Without a platform argument, the encoder uses the system's Media Foundation; at this point
    // nothing is registered, so both the CPU and the hardware search fail.
    EXPECT_EQ(
        failure_of([&] { MfH264Encoder(d3d.device.get(), texture.get(), settings, false, false); }),
        std::make_pair(std::string("Windows CPU H.264 encoder is unavailable"), 1))
        << "Wine registers no encoder";
    EXPECT_EQ(
        failure_of([&] { MfH264Encoder(d3d.device.get(), texture.get(), settings, true, false); }),
        std::make_pair(
            std::string("No legacy hardware H.264 Media Foundation encoder is registered"), 1));

    auto log = std::make_shared<std::vector<FakeCall>>();
    ComPtr<IClassFactory> factory(new FakeTransformFactory(log));
    MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
    MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    // Registered as a synchronous local transform, which the CPU path's flags (SYNCMFT | LOCALMFT)
    // include in enumeration.
    ASSERT_EQ(MFTRegisterLocal(factory.get(), MFT_CATEGORY_VIDEO_ENCODER, L"zel fake H.264",
                               MFT_ENUM_FLAG_SYNCMFT, 1, &input, 1, &output),
              S_OK);
    {
        MfH264Encoder encoder(d3d.device.get(), texture.get(), settings, false, false);
        const EncodedVideoFrame out = encoder.encode(frame(), 0, true);
        EXPECT_TRUE(is_idr_with_parameter_sets(out.data, false));
    }
    // Unregistering before the check keeps the fake from being found by any later test.
    MFTUnregisterLocal(factory.get());
    // A non-empty log shows the encoder drove the fake registered here, not some other transform.
    EXPECT_FALSE(log->empty());
}

}  // namespace
}  // namespace zel
