// NvEncoder against the fake nvEncodeAPI64.dll (tests/fake_dlls), loaded
// the real way from a folder of the test's own, on a real Direct3D 11 device.
#include "engine/video/win/nvenc_encoder.h"

#include <gtest/gtest.h>

#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_runtime_folder.h"

namespace zel {
namespace {

// A creation failure is recorded as a test failure, but a null texture is still returned; callers
// that need it assert on it.
ComPtr<ID3D11Texture2D> blank_texture(ID3D11Device* device, uint32_t width, uint32_t height,
                                      DXGI_FORMAT format) {
    const D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, format);
    ComPtr<ID3D11Texture2D> texture;
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.put());
    if (FAILED(hr)) ADD_FAILURE() << "CreateTexture2D " << format << ": " << hr;
    return texture;
}

class NvEncoderTest : public ::testing::Test {
  protected:
    // The fake runtime is installed before any encoder is made. The BGRA texture is created only
    // when a device exists, which is why each test asserts on the device first.
    NvEncoderTest() : d3d(test_d3d_device()) {
        folder.install("nvenc", L"nvEncodeAPI64.dll");
        settings.width = 1920;
        settings.height = 1080;
        settings.fps = 60;
        settings.bitrate = 20'000'000;
        settings.visualProfile = 4;  // D
        if (d3d.device)
            bgra = blank_texture(d3d.device.get(), 1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM);
    }
    // Passes the folder's loader, so the encoder loads the fake library from the test folder. With
    // no texture given, the fixture's BGRA texture is used.
    std::unique_ptr<NvEncoder> make(ID3D11Texture2D* texture = nullptr) {
        return std::make_unique<NvEncoder>(d3d.device.get(), texture ? texture : bgra.get(),
                                           settings, folder.loader());
    }
    // Frames carry the fixture's BGRA texture, the one make registers by default.
    CapturedFrame frame(uint64_t timestampUs = 1000) const {
        return {bgra.get(), timestampUs, true};
    }

    FakeRuntimeFolder folder;  // first in, last out: the library is freed before it goes
    D3DDevice d3d;
    EncoderSettings settings;
    ComPtr<ID3D11Texture2D> bgra;
};

// Every value the engine sets, at API 10.0 structure versions (0xF005000A is
// NV_ENC_INITIALIZE_PARAMS version 5 of API 10.0), over a preset that the
// fake fills with other values.
TEST_F(NvEncoderTest, SetsUpTheLowestLatencySessionAtApi10) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    EXPECT_EQ(encoder->info().backendName, "NVIDIA NVENC");
    EXPECT_EQ(encoder->info().bitstreamFormat, "H.264 Annex-B");
    EXPECT_EQ(encoder->info().codecId, 2);
    // The expected list fixes the call order: version query before the function table, session
    // before preset, then initialise, register and buffer last.
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"load", "NvEncodeAPIGetMaxSupportedVersion",
                                        "NvEncodeAPICreateInstance", "nvEncOpenEncodeSessionEx",
                                        "nvEncGetEncodePresetConfigEx", "nvEncInitializeEncoder",
                                        "nvEncRegisterResource", "nvEncCreateBitstreamBuffer"}));
    // Each params string is the fake's dump of the structure it received, so these comparisons pin
    // the exact versions and field values sent.
    EXPECT_EQ(folder.calls("NvEncodeAPICreateInstance")[0].params, "version=0x7002000A");
    EXPECT_EQ(folder.calls("nvEncOpenEncodeSessionEx")[0].params,
              "version=0x7001000A deviceType=0 device=" + fake_pointer(d3d.device.get()) +
                  " apiVersion=0xA");
    EXPECT_EQ(folder.calls("nvEncGetEncodePresetConfigEx")[0].params,
              "codec=H264 preset=P1 tuning=3 version=0xF004000A configVersion=0xF007000A");
    // The VBV of 2 666 664 is 20 000 000 / 60 truncated to 333 333, times eight for profile 4. The
    // 0xFFFFFFFF values are the infinite GOP and IDR period, and the vui list gives the eight
    // fields of set_bt709_studio_range in the order they are set.
    EXPECT_EQ(folder.calls("nvEncInitializeEncoder")[0].params,
              "version=0xF005000A codec=H264 preset=P1 size=1920x1080 dar=1920x1080 fps=60/1 "
              "async=0 ptd=1 maxSize=0x0 tuning=3 configVersion=0xF007000A gop=0xFFFFFFFF "
              "frameIntervalP=1 rc=2 avg=20000000 max=20000000 vbv=2666664 vbvInit=2666664 "
              "qp=0/0/0 lookahead=0/0 zeroReorder=1 aq=0/0/0 multiPass=0 repeatSPSPPS=1 "
              "idrPeriod=0xFFFFFFFF refs=1 vui=1/5/0/1/1/1/1/1");
    EXPECT_EQ(folder.calls("nvEncRegisterResource")[0].params,
              "version=0x7003000A type=0 size=1920x1080 pitch=0 subresource=0 resource=" +
                  fake_pointer(bgra.get()) + " format=0x1000000 usage=0");
    EXPECT_EQ(folder.calls("nvEncCreateBitstreamBuffer")[0].params, "version=0x7001000A size=0");
}

TEST_F(NvEncoderTest, VbvHoldsOneToEightFramesByVisualProfile) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        uint8_t profile;
        const char* rc;
        const char* vbv;
        const char* qp;
    } cases[] = {
        {4, "2", "2666664", "0/0/0"},    // D: 333 333 x 8
        {7, "2", "1333332", "0/0/0"},    // G: x 4
        {2, "2", "1333332", "0/0/0"},    // B
        {6, "2", "1333332", "0/0/0"},    // F
        {1, "2", "333333", "0/0/0"},     // A: x 1
        {3, "2", "333333", "0/0/0"},     // C
        {5, "0", "333333", "20/20/18"},  // E: constant QP
    };
    for (const auto& c : cases) {
        // Clearing the log before each make lets at(0) read this iteration's initialisation. The
        // encoder from make() is a temporary destroyed at the end of its statement.
        folder.clearLog();
        settings.visualProfile = c.profile;
        make();
        const FakeCall init = folder.calls("nvEncInitializeEncoder").at(0);
        EXPECT_EQ(init["rc"], c.rc) << int(c.profile);
        EXPECT_EQ(init["vbv"], c.vbv) << int(c.profile);
        EXPECT_EQ(init["vbvInit"], c.vbv) << int(c.profile);
        EXPECT_EQ(init["qp"], c.qp) << int(c.profile);
    }
}

TEST_F(NvEncoderTest, HevcOnAnNv12TextureRegistersTheNv12Format) {
    ASSERT_TRUE(d3d.device);
    const auto nv12 = blank_texture(d3d.device.get(), 1920, 1080, DXGI_FORMAT_NV12);
    ASSERT_TRUE(nv12);
    settings.preferHevc = true;
    auto encoder = make(nv12.get());
    EXPECT_EQ(encoder->info().bitstreamFormat, "HEVC Annex-B");
    EXPECT_EQ(encoder->info().codecId, 3);
    EXPECT_EQ(folder.calls("nvEncGetEncodePresetConfigEx")[0]["codec"], "HEVC");
    const FakeCall init = folder.calls("nvEncInitializeEncoder")[0];
    EXPECT_EQ(init["codec"], "HEVC");
    EXPECT_EQ(init["repeatSPSPPS"], "1");
    EXPECT_EQ(init["idrPeriod"], "0xFFFFFFFF");
    EXPECT_EQ(init["refs"], "1");
    EXPECT_EQ(init["vui"], "1/5/0/1/1/1/1/1");
    // This format differs from the BGRA default checked in the first test, showing the NV12 branch
    // of the constructor was taken.
    EXPECT_EQ(folder.calls("nvEncRegisterResource")[0]["format"], "0x1");
}

TEST_F(NvEncoderTest, RefusesDriversBelowApi10) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        const char* version;
        std::string error;
    } cases[] = {
        {"0x92", "NVIDIA driver supports NVENC API 9.2; ZEL Stream requires 10.0 or newer"},
        {"0x9F", "NVIDIA driver supports NVENC API 9.15; ZEL Stream requires 10.0 or newer"},
        {"0xA0", ""},
        {"0xC1", ""},
    };
    for (const auto& c : cases) {
        folder.clearLog();
        // The fake reports the scripted version. An empty expected error means construction
        // succeeds, in which case failure_of gives an empty message and category -1.
        folder.script({std::string("version=") + c.version});
        const auto [message, category] = failure_of([&] { make(); });
        EXPECT_EQ(message, c.error) << c.version;
        EXPECT_EQ(category, c.error.empty() ? -1 : 1) << c.version;
        if (!c.error.empty()) {
            // A refusal must happen before the function table is requested and end with the
            // library unloaded by release.
            EXPECT_EQ(folder.names().back(), "unload") << "a refusal frees the library";
            EXPECT_TRUE(folder.calls("NvEncodeAPICreateInstance").empty());
        }
    }
}

TEST_F(NvEncoderTest, RefusesOtherTextureFormatsBeforeLoadingTheRuntime) {
    ASSERT_TRUE(d3d.device);
    // R10G10B10A2 is neither BGRA nor NV12; the empty log shows the format check runs before the
    // library is loaded.
    const auto r10 = blank_texture(d3d.device.get(), 64, 64, DXGI_FORMAT_R10G10B10A2_UNORM);
    EXPECT_EQ(failure_of([&] { make(r10.get()); }),
              std::make_pair(std::string("Unsupported NVENC input texture format"), 4));
    EXPECT_TRUE(folder.log().empty());
}

TEST_F(NvEncoderTest, EncodesEachPictureSynchronously) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    // The log is cleared after construction so names() lists only the calls of one encode.
    folder.clearLog();
    const EncodedVideoFrame first = encoder->encode(frame(5000), 7, true);
    ASSERT_TRUE(first.hasOutput);
    EXPECT_EQ(first.sequence, 7u);
    EXPECT_EQ(first.timestampUs, 5000u);
    EXPECT_TRUE(first.keyFrame);
    EXPECT_TRUE(is_idr_with_parameter_sets(first.data, false));
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"nvEncMapInputResource", "nvEncEncodePicture",
                                        "nvEncLockBitstream", "nvEncUnlockBitstream",
                                        "nvEncUnmapInputResource"}));
    EXPECT_EQ(folder.calls("nvEncMapInputResource")[0].params, "version=0x7004000A resource=ok");
    // flags carries the forced-IDR request for this first picture; the second, unforced picture is
    // expected to send 0.
    EXPECT_EQ(folder.calls("nvEncEncodePicture")[0].params,
              "version=0xF004000A size=1920x1080 pitch=0 flags=6 frameIdx=7 timestamp=5000 "
              "duration=0 input=mapped event=" +
                  fake_pointer(nullptr) + " format=0x1000000 struct=1");
    EXPECT_EQ(folder.calls("nvEncLockBitstream")[0].params, "version=0x7001000A doNotWait=0");
    EXPECT_EQ(folder.calls("nvEncUnmapInputResource")[0].params, "mapped=ok");

    const EncodedVideoFrame next = encoder->encode(frame(6000), 8, false);
    ASSERT_TRUE(next.hasOutput);
    EXPECT_FALSE(next.keyFrame);
    // Without a forced key frame, the infinite IDR period means the next picture must not be an
    // IDR.
    EXPECT_FALSE(is_idr(next.data, false));
    EXPECT_EQ(folder.calls("nvEncEncodePicture")[1]["flags"], "0");
}

TEST_F(NvEncoderTest, EncodeOutcomes) {
    ASSERT_TRUE(d3d.device);
    struct Case {
        std::vector<std::string> script;
        std::pair<std::string, int> failure;
        bool output;
    } cases[] = {
        {{"needMoreInput=1"}, {"", -1}, false},
        {{"fail.nvEncEncodePicture=8"}, {"EncodePicture failed: NVENC 8", 2}, false},
        {{"fail.nvEncLockBitstream=8"}, {"LockBitstream failed: NVENC 8", 2}, false},
        {{"fail.nvEncMapInputResource=8"}, {"MapInputResource failed: NVENC 8", 2}, false},
    };
    // Each case scripts the fake, builds a fresh encoder and encodes once. needMoreInput gives no
    // output and no throw, while each scripted failure throws category 2 naming the step and
    // status.
    for (const auto& c : cases) {
        folder.script(c.script);
        auto encoder = make();
        folder.clearLog();
        EncodedVideoFrame out;
        EXPECT_EQ(failure_of([&] { out = encoder->encode(frame(), 0, true); }), c.failure)
            << c.script[0];
        EXPECT_EQ(out.hasOutput, c.output) << c.script[0];
        // When the map itself fails, nothing was mapped and no unmap is expected; otherwise each
        // map must be matched by an unmap.
        const size_t maps = folder.calls("nvEncMapInputResource").size();
        EXPECT_EQ(folder.calls("nvEncUnmapInputResource").size(),
                  c.script[0].find("Map") != std::string::npos ? 0u : maps)
            << "every mapped picture is unmapped: " << c.script[0];
    }
}

TEST_F(NvEncoderTest, AnotherTextureIsRefusedUntouched) {
    ASSERT_TRUE(d3d.device);
    auto encoder = make();
    const auto other = blank_texture(d3d.device.get(), 1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM);
    folder.clearLog();
    EXPECT_EQ(failure_of([&] {
                  encoder->encode({other.get(), 0, true}, 0, false);
              }),
              std::make_pair(std::string("Encoder received an unregistered texture"), 4));
    // The empty log shows the texture check runs before any mapping.
    EXPECT_TRUE(folder.log().empty());
}

TEST_F(NvEncoderTest, BitrateChangeReconfiguresWithAnIdr) {
    ASSERT_TRUE(d3d.device);
    // Profile 7 holds four frames, which sets the expected VBV below.
    settings.visualProfile = 7;
    auto encoder = make();
    folder.clearLog();
    // This is the rate given at construction, so the call returns true without reaching the
    // driver.
    EXPECT_TRUE(encoder->setBitrate(20'000'000));
    EXPECT_TRUE(folder.log().empty()) << "the current rate makes no call";

    EXPECT_TRUE(encoder->setBitrate(12'000'000));
    const FakeCall r = folder.calls("nvEncReconfigureEncoder").at(0);
    EXPECT_EQ(r["version"], "0xF001000A");
    EXPECT_EQ(r["reset"], "1");
    EXPECT_EQ(r["forceIDR"], "1");
    EXPECT_EQ(r["avg"], "12000000");
    EXPECT_EQ(r["max"], "12000000");
    EXPECT_EQ(r["vbv"], "800000");  // 200 000 x 4
    EXPECT_EQ(r["vbvInit"], "800000");
    EXPECT_EQ(r["rc"], "2");
    EXPECT_EQ(r["size"], "1920x1080") << "the rest of the session stays";
    // forceKeyFrame is false here, so the IDR can only come from the forced IDR of the
    // reconfiguration.
    EXPECT_TRUE(is_idr(encoder->encode(frame(), 1, false).data, false))
        << "the change restarts the stream";

    folder.script({"fail.nvEncReconfigureEncoder=8"});
    // With the driver refusing the change, the rate stays at 12 000 000, which the following
    // no-call check proves.
    EXPECT_FALSE(encoder->setBitrate(30'000'000));
    folder.clearLog();
    EXPECT_TRUE(encoder->setBitrate(12'000'000));
    EXPECT_TRUE(folder.log().empty()) << "a refused change keeps the old rate";
    // Clearing the script lets reconfiguration succeed again at a new rate.
    folder.script({});
    EXPECT_TRUE(encoder->setBitrate(15'000'000));
    EXPECT_EQ(folder.calls("nvEncReconfigureEncoder").at(0)["avg"], "15000000");
}

}  // namespace
}  // namespace zel
