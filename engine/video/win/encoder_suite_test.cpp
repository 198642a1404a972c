// The suite every Windows encoder backend passes against its fake runtime,
// under Wine: the first output is an IDR picture with parameter sets, a
// forced key frame is one too, a bitrate change holds or is refused without
// effect, teardown releases in the backend's order, and every set-up
// failure says what failed and leaves nothing loaded.
#include <gtest/gtest.h>

#include <functional>

#include "engine/video/win/amf_encoder.h"
#include "engine/video/win/intel_encoders.h"
#include "engine/video/win/mf_encoder.h"
#include "engine/video/win/nvenc_encoder.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_mf_transform.h"
#include "tests/support/fake_runtime_folder.h"
#include "tests/support/stand_in_nv12_converter.h"

namespace zel {
namespace {

// A set-up failure: how to provoke it, what the constructor says, and the
// last calls the runtime saw.
struct FailureCase {
    // Runs on the backend the case came from, changing its fake before construction.
    std::function<void()> provoke;
    std::string message;
    int category;
    // The last names the runtime logged, in order. Earlier calls are not compared.
    std::vector<std::string> tail;
};

// One backend with its fake.
class Backend {
  public:
    virtual ~Backend() = default;
    // Passed to the IDR checks so they read the right bitstream syntax. Only NVENC with HEVC and
    // the hardware HEVC transform return true.
    virtual bool hevc() const { return false; }
    // Installs the working fake; refuseBitrate: one that refuses every
    // bitrate change.
    virtual void prepare(bool refuseBitrate) = 0;
    // Constructs the encoder over the fake as it stands.
    virtual std::unique_ptr<VideoEncoder> construct(ID3D11Device* device, ID3D11Texture2D* texture,
                                                    const EncoderSettings& settings) = 0;
    // Every call and event the fake runtime logged since the last clear, oldest first.
    virtual std::vector<std::string> names() const = 0;
    virtual void clearLog() = 0;
    // The runtime call that applies a new bitrate.
    virtual std::string bitrateCall() const = 0;
    // The exact names logged when an encoder that has encoded one frame is destroyed after a log
    // clear.
    virtual std::vector<std::string> teardown() const = 0;
    // The text the encoder throws, with category 4, when asked to encode a texture other than its
    // input.
    virtual std::string unknownTexture() const = 0;
    // Called with a fresh backend for each case.
    virtual std::vector<FailureCase> failures() = 0;
};

// Backends whose fake is a DLL in a folder of the test's own.
class DllBackend : public Backend {
  public:
    // variant_ is the kind of fake DLL installed, and file_ is the name it is installed under.
    DllBackend(std::string variant, std::wstring file) : variant_(variant), file_(file) {}
    std::vector<std::string> names() const override { return folder.names(); }
    void clearLog() override { folder.clearLog(); }

  protected:
    void installWith(const std::vector<std::string>& script) {
        folder.install(variant_, file_);
        folder.script(script);
    }
    // Provoking installs the working fake with this single script line. The lambda captures this,
    // so the case only works on the backend that built it.
    FailureCase scripted(const std::string& line, std::string message, int category,
                         std::vector<std::string> tail) {
        return {[this, line] { installWith({line}); }, std::move(message), category,
                std::move(tail)};
    }
    // Installs another fake kind under the same file name, so the failure is a missing entry point
    // rather than a scripted status. The category is always 1.
    FailureCase variant(const std::string& variant, std::string message,
                        std::vector<std::string> tail) {
        return {[this, variant] { folder.install(variant, file_); }, std::move(message), 1,
                std::move(tail)};
    }

    // Each backend object has its own folder, so a new object starts with nothing installed.
    FakeRuntimeFolder folder;
    std::string variant_;
    std::wstring file_;
};

class NvencBackend final : public DllBackend {
  public:
    explicit NvencBackend(bool hevc) : DllBackend("nvenc", L"nvEncodeAPI64.dll"), hevc_(hevc) {}
    bool hevc() const override { return hevc_; }
    // A refusing fake fails every reconfigure with status 8.
    void prepare(bool refuse) override {
        installWith(refuse ? std::vector<std::string>{"fail.nvEncReconfigureEncoder=8"}
                           : std::vector<std::string>{});
    }
    std::unique_ptr<VideoEncoder> construct(ID3D11Device* device, ID3D11Texture2D* texture,
                                            const EncoderSettings& settings) override {
        // NVENC picks its codec from preferHevc, so the copy forces it to this backend's flag
        // whatever the suite set.
        EncoderSettings s = settings;
        s.preferHevc = hevc_;
        return std::make_unique<NvEncoder>(device, texture, s, folder.loader());
    }
    std::string bitrateCall() const override { return "nvEncReconfigureEncoder"; }
    // Bitstream buffer, registration, session, then the DLL: the reverse of the order in which the
    // failure tails below show them being made.
    std::vector<std::string> teardown() const override {
        return {"nvEncDestroyBitstreamBuffer", "nvEncUnregisterResource", "nvEncDestroyEncoder",
                "unload"};
    }
    std::string unknownTexture() const override {
        return "Encoder received an unregistered texture";
    }
    // The tails trace cleanup as set-up advances. Before a session opens, only the unload follows.
    // After nvEncOpenEncodeSessionEx succeeds, the session is destroyed. After a resource is
    // registered, it is unregistered first. The first case installs nothing, so nothing is logged.
    std::vector<FailureCase> failures() override {
        return {
            {[] {}, "NVIDIA NVENC driver is unavailable", 1, {}},
            variant("nvenc-without-version",
                    "NVIDIA driver does not expose the required NVENC entry points",
                    {"load", "unload"}),
            scripted("fail.NvEncodeAPIGetMaxSupportedVersion=5",
                     "Could not read NVIDIA NVENC API version: 5", 1,
                     {"NvEncodeAPIGetMaxSupportedVersion", "unload"}),
            scripted("version=0x92",
                     "NVIDIA driver supports NVENC API 9.2; ZEL Stream requires 10.0 or newer", 1,
                     {"NvEncodeAPIGetMaxSupportedVersion", "unload"}),
            scripted("fail.NvEncodeAPICreateInstance=2",
                     "NvEncodeAPICreateInstance failed: NVENC 2", 2,
                     {"NvEncodeAPICreateInstance", "unload"}),
            scripted("nullEntry=nvEncReconfigureEncoder",
                     "NVIDIA driver does not expose the required NVENC entry points", 1,
                     {"NvEncodeAPICreateInstance", "unload"}),
            scripted("fail.nvEncOpenEncodeSessionEx=3", "OpenEncodeSession failed: NVENC 3", 2,
                     {"nvEncOpenEncodeSessionEx", "unload"}),
            scripted("fail.nvEncGetEncodePresetConfigEx=4", "GetPresetConfig failed: NVENC 4", 2,
                     {"nvEncGetEncodePresetConfigEx", "nvEncDestroyEncoder", "unload"}),
            scripted("fail.nvEncInitializeEncoder=8", "InitializeEncoder failed: NVENC 8", 2,
                     {"nvEncInitializeEncoder", "nvEncDestroyEncoder", "unload"}),
            scripted("fail.nvEncRegisterResource=10", "RegisterResource failed: NVENC 10", 2,
                     {"nvEncRegisterResource", "nvEncDestroyEncoder", "unload"}),
            scripted("fail.nvEncCreateBitstreamBuffer=10", "CreateBitstreamBuffer failed: NVENC 10",
                     2,
                     {"nvEncCreateBitstreamBuffer", "nvEncUnregisterResource",
                      "nvEncDestroyEncoder", "unload"}),
        };
    }

  private:
    bool hevc_;
};

class AmfBackend final : public DllBackend {
  public:
    AmfBackend() : DllBackend("amf", L"amfrt64.dll") {}
    void prepare(bool refuse) override {
        // The set-up writes each rate once; every later write fails.
        installWith(refuse ? std::vector<std::string>{"fail.SetProperty.PeakBitrate=4",
                                                      "fail.SetProperty.PeakBitrate.skip=1",
                                                      "fail.SetProperty.TargetBitrate=4",
                                                      "fail.SetProperty.TargetBitrate.skip=1"}
                           : std::vector<std::string>{});
    }
    std::unique_ptr<VideoEncoder> construct(ID3D11Device* device, ID3D11Texture2D* texture,
                                            const EncoderSettings& settings) override {
        return std::make_unique<AmfEncoder>(device, texture, settings, folder.loader());
    }
    // AMF applies a new rate through the same SetProperty call it uses in set-up.
    std::string bitrateCall() const override { return "SetProperty"; }
    // The component is terminated and released before the context, and the DLL goes last.
    std::vector<std::string> teardown() const override {
        return {"Component.Terminate", "Component.Release", "Context.Terminate", "Context.Release",
                "unload"};
    }
    std::string unknownTexture() const override { return "AMF received an unregistered texture"; }
    std::vector<FailureCase> failures() override {
        const std::vector<std::string> component = {"Component.Terminate", "Component.Release",
                                                    "Context.Terminate", "Context.Release",
                                                    "unload"};
        // Builds a tail of the failing call followed by the full component and context teardown.
        // It is used only while component is still in scope.
        auto after = [&](const char* call) {
            std::vector<std::string> tail = {call};
            tail.insert(tail.end(), component.begin(), component.end());
            return tail;
        };
        // Failures before CreateContext only unload. Failures in InitDX11 or CreateComponent also
        // release the context. Once the component exists, both are torn down.
        return {
            {[] {}, "AMD AMF runtime is unavailable", 1, {}},
            variant("amf-without-version", "AMD AMF runtime version entry point is unavailable",
                    {"load", "unload"}),
            scripted("fail.AMFQueryVersion=1", "Query AMF runtime version failed: AMF 1", 1,
                     {"AMFQueryVersion", "unload"}),
            scripted("version=1.4.28.0", "AMD AMF runtime 1.4.28.0 is below required 1.4.29.0", 1,
                     {"AMFQueryVersion", "unload"}),
            variant("amf-without-init", "AMD AMF entry point is unavailable",
                    {"AMFQueryVersion", "unload"}),
            scripted("fail.AMFInit=7", "AMFInit failed: AMF 7", 1, {"AMFInit", "unload"}),
            scripted("fail.CreateContext=5", "CreateContext failed: AMF 5", 1,
                     {"CreateContext", "unload"}),
            scripted("fail.InitDX11=5", "InitDX11 failed: AMF 5", 1,
                     {"InitDX11", "Context.Terminate", "Context.Release", "unload"}),
            scripted("fail.CreateComponent=6", "Create AMF H.264 encoder failed: AMF 6", 1,
                     {"CreateComponent", "Context.Terminate", "Context.Release", "unload"}),
            scripted("fail.SetProperty.Usage=4", "Set AMF usage failed: AMF 4", 2,
                     after("SetProperty")),
            scripted("fail.SetProperty.FrameRate=4", "Set AMF frame rate failed: AMF 4", 2,
                     after("SetProperty")),
            scripted("fail.SetProperty.HeaderInsertionSpacing=4",
                     "Set AMF header insertion failed: AMF 4", 2, after("SetProperty")),
            scripted("fail.Init=9", "Initialize AMF encoder failed: AMF 9", 1, after("Init")),
        };
    }
};

class VplBackend final : public DllBackend {
  public:
    VplBackend() : DllBackend("vpl", L"libvpl.dll") {}
    void prepare(bool refuse) override {
        // A refusing fake fails every MFXVideoENCODE_Reset with -15.
        installWith(refuse ? std::vector<std::string>{"fail.MFXVideoENCODE_Reset=-15"}
                           : std::vector<std::string>{});
    }
    std::unique_ptr<VideoEncoder> construct(ID3D11Device* device, ID3D11Texture2D* texture,
                                            const EncoderSettings& settings) override {
        return std::make_unique<VplEncoder>(device, texture, settings, folder.loader(),
                                            stand_in_nv12_converter());
    }
    std::string bitrateCall() const override { return "MFXVideoENCODE_Reset"; }
    std::vector<std::string> teardown() const override {
        // Encoder, session, loader, then the DLL. MFXUnload appears only here, not in the legacy
        // Media SDK teardown.
        return {"MFXVideoENCODE_Close", "MFXClose", "MFXUnload", "unload"};
    }
    std::string unknownTexture() const override { return "oneVPL received an unknown texture"; }
    std::vector<FailureCase> failures() override {
        // MFXUnload is logged once MFXLoad has succeeded, MFXClose once a session exists, and
        // MFXVideoENCODE_Close once the encoder initialised.
        return {
            {[] {}, "Intel oneVPL dispatcher is unavailable", 1, {}},
            variant("vpl-without-filter", "oneVPL dispatcher is missing MFXSetConfigFilterProperty",
                    {"load", "unload"}),
            scripted("fail.MFXLoad=1", "MFXLoad found no oneVPL dispatcher", 1,
                     {"MFXLoad", "unload"}),
            scripted("fail.MFXCreateConfig=1", "MFXCreateConfig failed", 1,
                     {"MFXCreateConfig", "MFXUnload", "unload"}),
            scripted("fail.MFXSetConfigFilterProperty.mfxImplDescription.AccelerationMode=-3",
                     "mfxImplDescription.AccelerationMode failed: oneVPL -3", 1,
                     {"MFXSetConfigFilterProperty", "MFXUnload", "unload"}),
            scripted("fail.MFXCreateSession=-9", "Create oneVPL hardware session failed: oneVPL -9",
                     1, {"MFXCreateSession", "MFXUnload", "unload"}),
            scripted("fail.MFXVideoCORE_SetHandle=-5", "Attach D3D11 device failed: oneVPL -5", 1,
                     {"MFXVideoCORE_SetHandle", "MFXClose", "MFXUnload", "unload"}),
            scripted("fail.MFXVideoCORE_GetHandle=-3",
                     "Get oneVPL memory interface failed: oneVPL -3", 1,
                     {"MFXVideoCORE_GetHandle", "MFXClose", "MFXUnload", "unload"}),
            scripted("fail.MFXVideoENCODE_Init=-15",
                     "Initialize oneVPL H.264 encoder failed: oneVPL -15", 1,
                     {"MFXVideoENCODE_Init", "MFXClose", "MFXUnload", "unload"}),
            scripted("fail.MFXVideoENCODE_GetVideoParam=-1",
                     "Read oneVPL encoder parameters failed: oneVPL -1", 2,
                     {"MFXVideoENCODE_GetVideoParam", "MFXVideoENCODE_Close", "MFXClose",
                      "MFXUnload", "unload"}),
        };
    }
};

class LegacyBackend final : public DllBackend {
  public:
    LegacyBackend() : DllBackend("mfx", L"libmfx.dll") {}
    void prepare(bool refuse) override {
        installWith(refuse ? std::vector<std::string>{"fail.MFXVideoENCODE_Reset=-15"}
                           : std::vector<std::string>{});
    }
    std::unique_ptr<VideoEncoder> construct(ID3D11Device* device, ID3D11Texture2D* texture,
                                            const EncoderSettings& settings) override {
        return std::make_unique<LegacyMfxEncoder>(device, texture, settings, folder.loader());
    }
    std::string bitrateCall() const override { return "MFXVideoENCODE_Reset"; }
    std::vector<std::string> teardown() const override {
        // No MFXUnload: the legacy runtime is torn down by closing the encoder and session, then
        // unloading.
        return {"MFXVideoENCODE_Close", "MFXClose", "unload"};
    }
    std::string unknownTexture() const override {
        return "Intel legacy encoder received an unknown texture";
    }
    std::vector<FailureCase> failures() override {
        // The same text is used both when nothing is installed and when MFXInit fails.
        const std::string noSession =
            "Intel Media SDK legacy runtime has no hardware H.264 session";
        return {
            {[] {}, noSession, 1, {}},
            scripted("fail.MFXInit=-3", noSession, 1, {"MFXInit", "MFXInit", "unload"}),
            variant("mfx-without-close", "Intel legacy runtime is missing MFXVideoENCODE_Close",
                    {"MFXInit", "MFXClose", "unload"}),
            scripted("fail.MFXVideoENCODE_Init=-15",
                     "Initialize Intel Quick Sync legacy H.264 encoder failed: Media SDK -15", 1,
                     {"MFXVideoENCODE_Init", "MFXClose", "unload"}),
            scripted(
                "fail.MFXVideoENCODE_GetVideoParam=-1",
                "Read Intel legacy encoder parameters failed: Media SDK -1", 2,
                {"MFXVideoENCODE_GetVideoParam", "MFXVideoENCODE_Close", "MFXClose", "unload"}),
        };
    }
};

// No DLL: the fake Media Foundation object is handed straight to the encoder, along with this
// backend's hardware and HEVC flags.
class MfBackend final : public Backend {
  public:
    MfBackend(bool hardware, bool hevc) : hardware_(hardware), hevc_(hevc) {}
    bool hevc() const override { return hevc_; }
    void prepare(bool refuse) override {
        FakeTransformScript script;
        script.async = hardware_;  // as hardware transforms usually are
        // A refusing transform returns E_INVALIDARG for the mean bitrate, so a later rate change
        // fails.
        if (refuse) script.meanBitRate = E_INVALIDARG;
        mf_.transforms = {script};
    }
    std::unique_ptr<VideoEncoder> construct(ID3D11Device* device, ID3D11Texture2D* texture,
                                            const EncoderSettings& settings) override {
        return std::make_unique<MfH264Encoder>(device, texture, settings, hardware_, hevc_, mf_);
    }
    std::vector<std::string> names() const override { return mf_.names(); }
    void clearLog() override { mf_.log->clear(); }
    // A new rate reaches the transform through a SetValue call.
    std::string bitrateCall() const override { return "SetValue"; }
    // The stream is ended, drained and stopped before the transform is released, and Media
    // Foundation shuts down last.
    std::vector<std::string> teardown() const override {
        return {"ProcessMessage end-of-stream", "ProcessMessage drain",
                "ProcessMessage end-streaming", "Release",
                "shutdown-transform",           "shutdown"};
    }
    std::string unknownTexture() const override {
        return "Media Foundation encoder received an unknown texture";
    }
    std::vector<FailureCase> failures() override {
        // Picks the not-registered and format-rejected texts by the two flags. The software kind
        // is only built with hevc false.
        const auto texts =
            hardware_ && hevc_
                ? std::make_pair("No hardware HEVC Media Foundation encoder is registered",
                                 "Hardware HEVC encoder rejected the ZEL Stream format")
            : hardware_
                ? std::make_pair("No legacy hardware H.264 Media Foundation encoder is registered",
                                 "Legacy hardware H.264 encoder rejected the ZEL Stream format")
                : std::make_pair("Windows CPU H.264 encoder is unavailable",
                                 "Windows CPU H.264 encoder rejected the ZEL Stream format");
        // Starts from one working transform, so each case below changes a known state.
        prepare(false);
        return {
            {[this] { mf_.startupResult = MF_E_BAD_STARTUP_VERSION; },
             "Media Foundation startup failed: 0xC00D36E3",
             1,
             {"startup"}},
            {[this] { mf_.transforms.clear(); }, texts.first, 1, {"startup", "enum", "shutdown"}},
            {[this] {
                 FakeTransformScript refusing;
                 refusing.setOutputType = MF_E_INVALIDMEDIATYPE;
                 mf_.transforms = {refusing};
             },
             texts.second,
             1,
             {"Release", "shutdown-transform", "shutdown"}},
        };
    }

  private:
    bool hardware_, hevc_;
    FakeMediaFoundation mf_;
};

// name labels the parameter; make builds a new backend, so each test and each failure case gets
// unshared fake state.
struct BackendKind {
    const char* name;
    std::function<std::unique_ptr<Backend>()> make;
};

// GoogleTest finds this by argument lookup and prints the parameter by name instead of as raw
// bytes.
void PrintTo(const BackendKind& kind, std::ostream* out) {
    *out << kind.name;
}

// One suite instance per entry: the eight Windows backends, with NVENC run once for each codec.
const BackendKind kBackends[] = {
    {"NvencH264", [] { return std::make_unique<NvencBackend>(false); }},
    {"NvencHevc", [] { return std::make_unique<NvencBackend>(true); }},
    {"Amf", [] { return std::make_unique<AmfBackend>(); }},
    {"Vpl", [] { return std::make_unique<VplBackend>(); }},
    {"LegacyMfx", [] { return std::make_unique<LegacyBackend>(); }},
    {"MfHardwareHevc", [] { return std::make_unique<MfBackend>(true, true); }},
    {"MfHardwareH264", [] { return std::make_unique<MfBackend>(true, false); }},
    {"MfSoftwareH264", [] { return std::make_unique<MfBackend>(false, false); }},
};

class EncoderSuite : public ::testing::TestWithParam<BackendKind> {
  protected:
    // 64x48 at 60 fps and 20 000 000 bit/s. The bitrate test below relies on 20 000 000 being the
    // current rate.
    EncoderSuite() : d3d(test_d3d_device()), backend(GetParam().make()) {
        settings.width = 64;
        settings.height = 48;
        settings.fps = 60;
        settings.bitrate = 20'000'000;
        if (d3d.device) texture = make_texture(d3d.device.get(), 64, 48, position_picture(64, 48));
    }
    // Each call reinstalls the fake before constructing, so a second make() starts from a working
    // runtime.
    std::unique_ptr<VideoEncoder> make(bool refuseBitrate = false) {
        backend->prepare(refuseBitrate);
        return backend->construct(d3d.device.get(), texture.get(), settings);
    }
    // The outputs of pictures 0..count-1, key frames where asked.
    std::vector<EncodedVideoFrame> run(VideoEncoder& encoder, uint32_t count,
                                       const std::vector<uint32_t>& keys) {
        std::vector<EncodedVideoFrame> outputs;
        for (uint32_t i = 0; i < count; ++i) {
            const bool key = std::find(keys.begin(), keys.end(), i) != keys.end();
            // Picture i is encoded with sequence i and timestamp 1000*i us. Only calls that
            // produce output are kept, so a backend holding frames back would return fewer than
            // count.
            EncodedVideoFrame out = encoder.encode({texture.get(), 1000 * i, true}, i, key);
            if (out.hasOutput) outputs.push_back(std::move(out));
        }
        return outputs;
    }

    D3DDevice d3d;
    std::unique_ptr<Backend> backend;
    EncoderSettings settings;
    ComPtr<ID3D11Texture2D> texture;
};

TEST_P(EncoderSuite, TheFirstOutputIsAnIdrWithParameterSets) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    const auto outputs = run(*encoder, 6, {0});
    // All six inputs must produce output immediately, and sequence and timestamp must pass through
    // unchanged.
    ASSERT_EQ(outputs.size(), 6u);
    for (uint32_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i].sequence, i);
        EXPECT_EQ(outputs[i].timestampUs, 1000 * i);
        EXPECT_EQ(outputs[i].keyFrame, i == 0) << i;
        EXPECT_EQ(is_idr(outputs[i].data, backend->hevc()), i == 0) << i;
    }
    EXPECT_TRUE(is_idr_with_parameter_sets(outputs[0].data, backend->hevc()));
}

TEST_P(EncoderSuite, AForcedKeyFrameIsAnIdrWithParameterSets) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    // Key frames are asked for on pictures 0 and 5. Those two, and only those, must be IDR
    // pictures with parameter sets.
    const auto outputs = run(*encoder, 8, {0, 5});
    ASSERT_EQ(outputs.size(), 8u);
    for (const auto& out : outputs) {
        const bool forced = out.sequence == 0 || out.sequence == 5;
        EXPECT_EQ(out.keyFrame, forced) << out.sequence;
        EXPECT_EQ(is_idr_with_parameter_sets(out.data, backend->hevc()), forced) << out.sequence;
    }
}

TEST_P(EncoderSuite, ABitrateChangeHoldsOrLeavesTheOldRate) {
    ASSERT_TRUE(d3d.device);
    auto refusing = make(true);
    backend->clearLog();
    // Setting the rate already in force succeeds without any runtime call.
    EXPECT_TRUE(refusing->setBitrate(20'000'000));
    EXPECT_TRUE(backend->names().empty()) << "the current rate makes no call";
    // The refusing fake rejects 30 000 000, so setBitrate reports failure.
    EXPECT_FALSE(refusing->setBitrate(30'000'000));
    backend->clearLog();
    // 20 000 000 still makes no call afterwards, which shows the refused rate was never recorded
    // as current.
    EXPECT_TRUE(refusing->setBitrate(20'000'000)) << "the old rate is still in force";
    EXPECT_TRUE(backend->names().empty());
    // The refusing encoder is destroyed before make() reinstalls the fake for the second encoder.
    refusing.reset();

    auto encoder = make();
    // Two pictures are encoded first, so the change happens mid-stream.
    run(*encoder, 2, {0});
    backend->clearLog();
    EXPECT_TRUE(encoder->setBitrate(30'000'000));
    const auto names = backend->names();
    // The working change must reach the runtime through the backend's own rate call, and encoding
    // must still produce output afterwards.
    EXPECT_NE(std::find(names.begin(), names.end(), backend->bitrateCall()), names.end());
    EXPECT_FALSE(run(*encoder, 3, {}).empty()) << "the encoder goes on";
}

TEST_P(EncoderSuite, TeardownReleasesInOrder) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    run(*encoder, 1, {0});
    backend->clearLog();
    encoder.reset();
    // The log was cleared after the one encoded frame, so it holds only the teardown and must
    // match it exactly.
    EXPECT_EQ(backend->names(), backend->teardown());
}

TEST_P(EncoderSuite, AnotherTextureIsRefused) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    // Same size and content, but a different texture object from the one the encoder was built
    // over.
    const auto other = make_texture(d3d.device.get(), 64, 48, position_picture(64, 48));
    EXPECT_EQ(failure_of([&] {
                  encoder->encode({other.get(), 0, true}, 0, true);
              }),
              std::make_pair(backend->unknownTexture(), 4));
}

TEST_P(EncoderSuite, SetUpFailuresNameTheirCauseAndLeaveNothingLoaded) {
    ASSERT_TRUE(d3d.device);
    // The count comes from a throwaway backend. Each case is then rebuilt on a new backend,
    // because its provoke lambda changes the state of the backend that made it.
    const size_t count = backend->failures().size();
    for (size_t i = 0; i < count; ++i) {
        auto fresh = GetParam().make();
        FailureCase c = fresh->failures()[i];
        c.provoke();
        const auto failure =
            failure_of([&] { fresh->construct(d3d.device.get(), texture.get(), settings); });
        EXPECT_EQ(failure, std::make_pair(c.message, c.category)) << c.message;
        std::vector<std::string> names = fresh->names();
        // Only the last tail.size() names are kept. A shorter log is compared whole and fails
        // unless it equals the tail.
        if (names.size() > c.tail.size()) names.erase(names.begin(), names.end() - c.tail.size());
        EXPECT_EQ(names, c.tail) << c.message;
    }
}

// Each instance is named after its BackendKind, for example
// Backends/EncoderSuite.TeardownReleasesInOrder/Amf.
INSTANTIATE_TEST_SUITE_P(Backends, EncoderSuite, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zel
