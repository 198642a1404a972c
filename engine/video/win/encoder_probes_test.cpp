// The encoder self-tests on the real Windows backends, their runtimes fakes:
// Wine has no desktop duplication, so the capture side is a stand-in over a
// real texture, while the encoders, their loading and their texts are the
// engine's own.
#include <gtest/gtest.h>

#include "engine/core/probes.h"
#include "engine/video/win/encoder_backends_win.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_mf_transform.h"
#include "tests/support/fake_runtime_folder.h"
#include "tests/support/stand_in_nv12_converter.h"

namespace zel {
namespace {

// A display's worth of picture that is new on every call.
class StandInCapture final : public VideoCaptureSource {
  public:
    // The picture is drawn once, here. Every acquireFrame returns that same texture, stamped with
    // the current steady time, and its third field is always true.
    StandInCapture(ID3D11Device* device, uint32_t width, uint32_t height) : device_(device) {
        texture_ = make_texture(device, width, height, position_picture(width, height));
        width_ = width;
        height_ = height;
    }
    CapturedFrame acquireFrame(uint32_t) override {
        return {texture_.get(), steady_now_us(), true};
    }
    VideoDevice* device() override { return device_; }
    VideoTexture* texture() override { return texture_.get(); }
    uint32_t width() override { return width_; }
    uint32_t height() override { return height_; }
    bool setCursorVisible(bool) override { return false; }
    bool cursorVisible() override { return false; }
    bool cursorSupported() override { return false; }

  private:
    ID3D11Device* device_;
    ComPtr<ID3D11Texture2D> texture_;
    uint32_t width_, height_;
};

class BackendProbeEnvironment final : public ProbeEnvironment {
  public:
    BackendProbeEnvironment(ID3D11Device* device, EncoderBackends backends, uint32_t vendor)
        : device_(device), backends_(std::move(backends)) {
        // The probes read these values. The width and height reappear in the runtimes' logs as the
        // "640x360" size, and the GPU name appears in the HEVC probe's text.
        display_.info.displayName = u"\\\\.\\DISPLAY1";
        display_.info.gpuName = u"Fake GPU";
        display_.info.vendorId = vendor;
        display_.info.primary = true;
        display_.info.width = 640;
        display_.info.height = 360;
    }
    std::vector<DisplayInfo> listDisplays() override { return {display_.info}; }
    std::string audioOutputsJson() override { return "[]"; }
    DisplaySelection selectDisplay(const std::u16string&) override { return display_; }
    DisplaySelection selectPrimaryDisplay() override { return display_; }
    uint64_t findApplicationWindow(const std::u16string&, const std::u16string&) override {
        return 0;
    }
    // The capture region and cursor flag are ignored; the capture size is always the display's.
    std::unique_ptr<VideoCaptureSource> createDesktopCapture(const DisplaySelection& d, bool,
                                                             const CaptureRegion&) override {
        return std::make_unique<StandInCapture>(device_, d.info.width, d.info.height);
    }
    std::unique_ptr<VideoCaptureSource> createWindowCapture(const DisplaySelection&, uint64_t,
                                                            bool) override {
        throw EngineError(ErrorCategory::SourceChanged, "no window capture here");
    }
    // Adds a test failure but returns normally. A probe that asks for a scaler is thus reported
    // without stopping the run.
    std::unique_ptr<VideoScaler> createScaler(VideoDevice*, VideoTexture*, uint32_t, uint32_t,
                                              uint32_t) override {
        ADD_FAILURE() << "the display fits every probe";
        return nullptr;
    }
    std::unique_ptr<ColorConverter> createColorConverter(VideoDevice*, VideoTexture*, uint32_t,
                                                         uint32_t, uint32_t, uint32_t,
                                                         uint32_t) override {
        // Any request for a converter throws with the Unavailable category.
        throw EngineError(ErrorCategory::Unavailable, "no converter here");
    }
    TextureSize textureSize(VideoTexture* texture) override { return texture_size(texture); }
    // Goes through the same selection the engine uses. The software and HEVC hooks below call a
    // single slot directly, so their errors carry only that backend's reason.
    std::unique_ptr<VideoEncoder> createEncoder(VideoDevice* device, VideoTexture* input,
                                                const EncoderSettings& settings,
                                                uint32_t vendorId) override {
        return select_video_encoder(backends_, device, input, settings, vendorId);
    }
    std::unique_ptr<VideoEncoder> createSoftwareH264Encoder(
        VideoDevice* device, VideoTexture* input, const EncoderSettings& settings) override {
        return backends_.cpuSoftwareH264(device, input, settings);
    }
    std::unique_ptr<VideoEncoder> createHardwareHevcEncoder(
        VideoDevice* device, VideoTexture* input, const EncoderSettings& settings) override {
        return backends_.hardwareHevc(device, input, settings);
    }
    const SteadyClock& clock() override { return system_steady_clock(); }
    // Each line gets a newline, which is why the expected out and err strings end in "\n".
    void printLine(std::string_view line) override { out += std::string(line) + "\n"; }
    void printError(std::string_view line) override { err += std::string(line) + "\n"; }

    std::string out, err;

  private:
    ID3D11Device* device_;
    EncoderBackends backends_;
    DisplaySelection display_;
};

class EncoderProbesTest : public ::testing::Test {
  protected:
    EncoderProbesTest() : d3d(test_d3d_device()) {}
    struct Result {
        int code;
        std::string out, err;
    };
    // Builds a new table over this fixture's fakes and sets the one probe flag that request turns
    // on. It then runs the job and returns its exit code (or -1 if none) with everything printed.
    Result run(void (*request)(EngineSettings&), uint32_t vendor) {
        WindowsEncoderRuntimes r;
        r.loader = folder.loader();
        r.mediaFoundation = &mf;
        r.gpuConverter = stand_in_nv12_converter();
        BackendProbeEnvironment env(d3d.device.get(), windows_encoder_backends(r), vendor);
        EngineSettings settings;
        request(settings);
        const auto code = run_requested_job(settings, env);
        EXPECT_TRUE(code.has_value());
        return {code.value_or(-1), env.out, env.err};
    }
    // These three match the function-pointer type run() takes, so each test picks a probe by name.
    static void bitrate(EngineSettings& s) { s.probeBitrateReconfigure = true; }
    static void software(EngineSettings& s) { s.probeSoftwareEncoder = true; }
    static void hevc(EngineSettings& s) { s.probeHevcEncoder = true; }

    FakeRuntimeFolder folder;
    FakeMediaFoundation mf;
    D3DDevice d3d;
};

TEST_F(EncoderProbesTest, TheBitrateProbeChangesTheRateOfTheChosenBackend) {
    ASSERT_TRUE(d3d.device);
    folder.install("nvenc", L"nvEncodeAPI64.dll");
    folder.install("amf", L"amfrt64.dll");
    folder.install("vpl", L"libvpl.dll");
    // All three runtimes are installed and one table per run serves each vendor. Only the NVIDIA
    // run goes through NVENC.
    for (const auto& [vendor, name] :
         std::vector<std::pair<uint32_t, std::string>>{{kVendorNvidia, "NVIDIA NVENC"},
                                                       {kVendorAmd, "AMD AMF"},
                                                       {kVendorIntel, "Intel oneVPL"}}) {
        const Result r = run(bitrate, vendor);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "Bitrate reconfigure probe passed on " + name + "\n");
    }
    // The NVIDIA pass made exactly two reconfigure calls, first to 12 000 000 and then to 20 000
    // 000.
    const auto reconfigures = folder.calls("nvEncReconfigureEncoder");
    ASSERT_EQ(reconfigures.size(), 2u);
    EXPECT_EQ(reconfigures[0]["avg"], "12000000");
    EXPECT_EQ(reconfigures[1]["avg"], "20000000");
    // Size and rate come from the display: 640x360 at 60/1.
    EXPECT_EQ(folder.calls("nvEncInitializeEncoder").at(0)["size"], "640x360");
    EXPECT_EQ(folder.calls("nvEncInitializeEncoder").at(0)["fps"], "60/1");

    // With the reconfigure failing with status 8, the probe exits with 5. The refusal text goes to
    // err and nothing is printed to out.
    folder.script({"fail.nvEncReconfigureEncoder=8"});
    const Result refused = run(bitrate, kVendorNvidia);
    EXPECT_EQ(refused.code, 5);
    EXPECT_EQ(refused.err, "Bitrate reconfigure was rejected by NVIDIA NVENC\n");
    EXPECT_EQ(refused.out, "");
}

// Nothing is installed and no transform exists, so each probe fails with its own exit code: 5 for
// the bitrate probe, 6 for the CPU H.264 probe and 12 for the HEVC probe.
TEST_F(EncoderProbesTest, WithoutABackendTheProbesFailWithTheirCodes) {
    ASSERT_TRUE(d3d.device);
    const Result b = run(bitrate, kVendorNvidia);
    EXPECT_EQ(b.code, 5);
    EXPECT_EQ(b.err,
              "No compatible encoder is available; attempted: NVIDIA NVENC, legacy GPU H.264, CPU "
              "software H.264. NVIDIA NVENC: NVIDIA NVENC driver is unavailable; legacy GPU H.264: "
              "No legacy hardware H.264 Media Foundation encoder is registered; CPU software "
              "H.264: Windows CPU H.264 encoder is unavailable\n");
    const Result s = run(software, kVendorNvidia);
    EXPECT_EQ(s.code, 6);
    EXPECT_EQ(s.err, "Windows CPU H.264 encoder is unavailable\n");
    const Result h = run(hevc, kVendorNvidia);
    EXPECT_EQ(h.code, 12);
    EXPECT_EQ(h.err, "No hardware HEVC Media Foundation encoder is registered\n");
    EXPECT_EQ(b.out + s.out + h.out, "");
}

TEST_F(EncoderProbesTest, TheCpuH264ProbeRunsTheSoftwareTransform) {
    ASSERT_TRUE(d3d.device);
    // One default transform, which the software enumeration finds.
    mf.transforms = {FakeTransformScript{}};
    const Result r = run(software, 0x1414);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "CPU H.264 compatibility probe passed: 30 frames, first output sequence 0\n");
    EXPECT_EQ(mf.calls("enum").at(0)["flags"], "0x51") << "the software enumeration";
    // Media Foundation durations are in 100-ns units: 10 000 000 / 30 = 333 333 per frame, checked
    // on the 30th input (index 29).
    EXPECT_EQ(mf.calls("ProcessInput").at(29)["duration"], "333333") << "30 fps";

    mf.log->clear();
    // The log is cleared first so the second run's calls stand alone. With a latency of 2, the
    // reported count drops from 30 to 28.
    mf.transforms[0].latency = 2;
    EXPECT_EQ(run(software, 0x1414).out,
              "CPU H.264 compatibility probe passed: 28 frames, first output sequence 0\n");
    // The script is reset to its defaults before setting emptyOutput, so the latency of 2 does not
    // carry into this run.
    mf.transforms[0] = {};
    mf.transforms[0].emptyOutput = true;
    const Result empty = run(software, 0x1414);
    EXPECT_EQ(empty.code, 6);
    EXPECT_EQ(empty.err, "CPU H.264 probe produced an empty frame\n");
}

TEST_F(EncoderProbesTest, TheHevcProbeRunsTheHardwareHevcTransform) {
    ASSERT_TRUE(d3d.device);
    FakeTransformScript hardware;
    // An asynchronous script, the form the hardware path is run with here.
    hardware.async = true;
    mf.transforms = {hardware};
    const Result r = run(hevc, kVendorAmd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Hardware HEVC compatibility probe passed on Fake GPU: 60 frames\n");
    const auto enums = mf.calls("enum");
    ASSERT_EQ(enums.size(), 1u);
    // Exactly one enumeration, restricted to the HEVC subtype. The output type gets the display's
    // 640x360 size.
    EXPECT_EQ(enums[0].params, "flags=0x44 subtype=HEVC");
    EXPECT_EQ(mf.calls("SetOutputType").at(0)["size"], "640x360");
}

// The engine's own probe environment reaches the platform's table.
TEST_F(EncoderProbesTest, ThePlatformProbeEnvironmentUsesTheRealBackends) {
    ASSERT_TRUE(d3d.device);
    // Skipped outside Wine, where the system's own transforms would let these calls succeed.
    if (!running_under_wine()) GTEST_SKIP() << "Windows has encoder transforms";
    const auto texture = make_texture(d3d.device.get(), 64, 48, position_picture(64, 48));
    EncoderSettings settings;
    settings.width = 64;
    settings.height = 48;
    // The engine's own environment, not the test one. Under Wine its software and HEVC hooks fail
    // with the same texts the fake produced with no transforms.
    ProbeEnvironment& env = platform_probe_environment();
    EXPECT_EQ(failure_of([&] {
                  env.createSoftwareH264Encoder(d3d.device.get(), texture.get(), settings);
              }),
              std::make_pair(std::string("Windows CPU H.264 encoder is unavailable"), 1));
    EXPECT_EQ(
        failure_of(
            [&] { env.createHardwareHevcEncoder(d3d.device.get(), texture.get(), settings); }),
        std::make_pair(std::string("No hardware HEVC Media Foundation encoder is registered"), 1));
}

}  // namespace
}  // namespace zel
