// VplEncoder and LegacyMfxEncoder against the fake libvpl.dll and libmfx.dll
// (tests/fake_dlls), loaded the real way from a folder of the test's own, on
// a real Direct3D 11 device. The GPU converter in front of oneVPL is a
// stand-in: Wine has no video processor.
#include "engine/video/win/intel_encoders.h"

#include <gtest/gtest.h>

#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_runtime_folder.h"

namespace zel {
namespace {

// Stands for the GPU converter: an NV12 texture of the aligned size.
class StandInConverter final : public ColorConverter {
  public:
    // Makes an NV12 texture of the size it is given, which vpl() passes as the aligned size. A
    // failed creation is recorded with ADD_FAILURE instead of thrown, so the test keeps running
    // and fails later on its own checks. convert() only counts calls in the fixture's counter,
    // which lets a test check how many pictures the encoder converted.
    StandInConverter(ID3D11Device* device, uint32_t width, uint32_t height, int& converts)
        : converts_(converts) {
        const D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, DXGI_FORMAT_NV12);
        if (FAILED(device->CreateTexture2D(&desc, nullptr, output_.put())))
            ADD_FAILURE() << "NV12 texture";
    }
    void convert() override { ++converts_; }
    VideoTexture* outputTexture() override { return output_.get(); }

  private:
    ComPtr<ID3D11Texture2D> output_;
    int& converts_;
};

// Each test runs at 1920x1080, 60 fps and 20 Mbit/s, with a BGRA texture of that size as the only
// input the encoders accept. The texture exists only when a device was made, which is why every
// test first asserts d3d.device.
class IntelEncoderTest : public ::testing::Test {
  protected:
    IntelEncoderTest() : d3d(test_d3d_device()) {
        settings.width = 1920;
        settings.height = 1080;
        settings.fps = 60;
        settings.bitrate = 20'000'000;
        if (d3d.device) {
            const D3D11_TEXTURE2D_DESC desc = texture_desc(1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM);
            d3d.device->CreateTexture2D(&desc, nullptr, texture.put());
        }
    }
    // Builds VplEncoder on the folder's loader with a factory that records its arguments in
    // converterMade and keeps the converter's output texture in converterOutput. A test can then
    // check both the sizes the encoder asked for and that it imports exactly that texture.
    std::unique_ptr<VplEncoder> vpl() {
        return std::make_unique<VplEncoder>(
            d3d.device.get(), texture.get(), settings, folder.loader(),
            [this](ID3D11Device* device, ID3D11Texture2D* source, uint32_t width, uint32_t height,
                   uint32_t fps, uint32_t alignedWidth, uint32_t alignedHeight) {
                // Reads, for example, "1920x1080@60 aligned 1920x1088 from the input"; the suffix
                // shows whether the source passed in was the fixture's own texture.
                converterMade = std::to_string(width) + "x" + std::to_string(height) + "@" +
                                std::to_string(fps) + " aligned " + std::to_string(alignedWidth) +
                                "x" + std::to_string(alignedHeight) +
                                (source == texture.get() ? " from the input" : " from elsewhere");
                auto c = std::make_unique<StandInConverter>(device, alignedWidth, alignedHeight,
                                                            converts);
                converterOutput = c->outputTexture();
                return c;
            });
    }
    std::unique_ptr<LegacyMfxEncoder> legacy() {
        return std::make_unique<LegacyMfxEncoder>(d3d.device.get(), texture.get(), settings,
                                                  folder.loader());
    }
    // A frame on the fixture's texture, which is what every encoder accepts; the timestamp
    // defaults to 5000 µs.
    CapturedFrame frame(uint64_t timestampUs = 5000) const {
        return {texture.get(), timestampUs, true};
    }

    FakeRuntimeFolder folder;
    D3DDevice d3d;
    EncoderSettings settings;
    ComPtr<ID3D11Texture2D> texture;
    std::string converterMade;
    VideoTexture* converterOutput = nullptr;
    int converts = 0;
};

// The oneVPL set-up, checked by what the fake dispatcher logged: the seven filter properties in
// order, one configuration for each, session index 0, the device handed over, then Init. Init gets
// 20000 kbps from 20'000'000 bit/s, a height of 1080 rounded up to 1088 (a multiple of 16) with
// the crop kept at 1080, and 60/1 fps.
TEST_F(IntelEncoderTest, OneVplAsksTheDispatcherForAD3D11HardwareEncoder) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    auto encoder = vpl();
    EXPECT_EQ(encoder->info().backendName, "Intel oneVPL");
    EXPECT_EQ(encoder->info().bitstreamFormat, "H.264 Annex-B");
    EXPECT_EQ(encoder->info().codecId, 2);
    EXPECT_EQ(converterMade, "1920x1080@60 aligned 1920x1088 from the input");
    std::vector<std::string> filters;
    for (const auto& c : folder.calls("MFXSetConfigFilterProperty")) filters.push_back(c.params);
    EXPECT_EQ(filters,
              (std::vector<std::string>{
                  "mfxImplDescription.Impl version=0x100 type=5 value=0x2",
                  "mfxImplDescription.mfxEncoderDescription.encoder.CodecID version=0x100 type=5 "
                  "value=0x20435641",
                  "mfxImplDescription.AccelerationMode version=0x100 type=5 value=0x300",
                  "mfxImplDescription.ApiVersion.Version version=0x100 type=5 value=0x20009",
                  "mfxSurfaceTypesSupported.surftype.SurfaceType version=0x100 type=5 value=0x2",
                  "mfxSurfaceTypesSupported.surftype.surfcomp.SurfaceComponent version=0x100 "
                  "type=5 value=0x1",
                  "mfxSurfaceTypesSupported.surftype.surfcomp.SurfaceFlags version=0x100 type=5 "
                  "value=0x10"}));
    // Each filter property is set on a configuration of its own, so seven filters mean seven
    // MFXCreateConfig calls.
    EXPECT_EQ(folder.calls("MFXCreateConfig").size(), 7u) << "one configuration per filter";
    EXPECT_EQ(folder.calls("MFXCreateSession")[0].params, "index=0");
    EXPECT_EQ(folder.calls("MFXVideoCORE_SetHandle")[0].params,
              "type=3 handle=" + fake_pointer(d3d.device.get()));
    EXPECT_EQ(folder.calls("MFXVideoCORE_GetHandle")[0].params, "type=1001");
    EXPECT_EQ(folder.calls("MFXVideoENCODE_Init")[0].params,
              "async=1 codec=0x20435641 profile=77 usage=7 rc=1 kbps=20000/20000 gopRefDist=1 "
              "refs=1 lowPower=16 gop=0 idr=0 fourcc=0x3231564E size=1920x1088 crop=1920x1080 "
              "fps=60/1 picStruct=1 chroma=1 io=1");
    // Initialisation ends by reading the parameters back, so GetVideoParam is the last logged
    // call.
    EXPECT_EQ(last_names(folder, 1), std::vector<std::string>{"MFXVideoENCODE_GetVideoParam"});
}

// A dispatcher before API 2.10 answers the surface-type properties with
// MFX_ERR_NOT_FOUND (-9): they are left out, and whether the runtime can
// import textures is told by its memory interface.
TEST_F(IntelEncoderTest, SurfaceFiltersTheDispatcherDoesNotKnowAreLeftOut) {
    // The three surface-type filters answered with -9 are tolerated: all seven are still
    // attempted, one session is created and a frame still encodes.
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    const std::string fail = "fail.MFXSetConfigFilterProperty.";
    const std::vector<std::string> unknownSurfaceFilters = {
        fail + "mfxSurfaceTypesSupported.surftype.SurfaceType=-9",
        fail + "mfxSurfaceTypesSupported.surftype.surfcomp.SurfaceComponent=-9",
        fail + "mfxSurfaceTypesSupported.surftype.surfcomp.SurfaceFlags=-9"};
    folder.script(unknownSurfaceFilters);
    auto encoder = vpl();
    EXPECT_EQ(folder.calls("MFXSetConfigFilterProperty").size(), 7u);
    EXPECT_EQ(folder.calls("MFXCreateSession").size(), 1u);
    EXPECT_TRUE(encoder->encode(frame(), 0, true).hasOutput);
    // The first encoder is destroyed here so the failing constructions below start with nothing
    // from it still loaded.
    encoder.reset();

    // Only -9 on the surface filters is tolerated. -9 on the Impl filter, or any other status on a
    // surface filter, fails the construction. With the surface filters unknown and noImport=1, the
    // memory-interface lookup is what fails. Every case is category 1 with the "<step> failed:
    // oneVPL <status>" text.
    struct Case {
        std::vector<std::string> script;
        std::string failure;
    } cases[] = {
        {{fail + "mfxImplDescription.Impl=-9"}, "mfxImplDescription.Impl failed: oneVPL -9"},
        {{fail + "mfxSurfaceTypesSupported.surftype.SurfaceType=-3"},
         "mfxSurfaceTypesSupported.surftype.SurfaceType failed: oneVPL -3"},
        {{unknownSurfaceFilters[0], unknownSurfaceFilters[1], unknownSurfaceFilters[2],
          "noImport=1"},
         "Get oneVPL memory interface failed: oneVPL -3"},
    };
    for (const auto& c : cases) {
        folder.script(c.script);
        // failure_of yields the thrown error's message and numeric category.
        EXPECT_EQ(failure_of([&] { vpl(); }), std::make_pair(c.failure, 1)) << c.failure;
    }
}

// The legacy path loads libvpl.dll first, which this folder lacks, then libmfx.dll. It calls
// MFInit, SetHandle, Init and GetVideoParam in that order.
TEST_F(IntelEncoderTest, LegacyOpensAMediaSdkSessionFromSystemMemory) {
    ASSERT_TRUE(d3d.device);
    folder.install("mfx", L"libmfx.dll");
    settings.bitrate = 70'000'000;
    auto encoder = legacy();
    EXPECT_EQ(encoder->info().backendName, "Intel Quick Sync legacy");
    EXPECT_EQ(folder.requested(), (std::vector<std::wstring>{L"libvpl.dll", L"libmfx.dll"}));
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"load", "MFXInit", "MFXVideoCORE_SetHandle",
                                        "MFXVideoENCODE_Init", "MFXVideoENCODE_GetVideoParam"}));
    // The first impl value tried; the search test below shows the second, used when this one
    // fails.
    EXPECT_EQ(folder.calls("MFXInit")[0].params, "impl=0x304 version=1.0");
    // 70'000'000 bit/s is 70000 kbps, more than a 16-bit field holds, so both the target and the
    // maximum are clamped to 65535. Unlike oneVPL, io is 2 and lowPower is 0.
    EXPECT_EQ(folder.calls("MFXVideoENCODE_Init")[0].params,
              "async=1 codec=0x20435641 profile=77 usage=7 rc=1 kbps=65535/65535 gopRefDist=1 "
              "refs=1 lowPower=0 gop=0 idr=0 fourcc=0x3231564E size=1920x1088 crop=1920x1080 "
              "fps=60/1 picStruct=1 chroma=1 io=2")
        << "70 Mbit/s stops at the 16-bit field's 65 535 kbps";
    folder.clearLog();
    // 80 Mbit/s differs from the 70 Mbit/s in force, so Reset runs even though the clamped kbps is
    // still 65535: the comparison is in bits per second.
    EXPECT_TRUE(encoder->setBitrate(80'000'000));
    EXPECT_EQ(folder.calls("MFXVideoENCODE_Reset").at(0)["kbps"], "65535/65535");
}

// libvpl.dll fails MFXInit for both impl values and is unloaded. The libmfx.dll in the folder is
// loaded and unloaded without any MFXInit call. libmfxhw64.dll fails the first impl value,
// succeeds with the second and is kept.
TEST_F(IntelEncoderTest, LegacyTriesEachRuntimeAndKeepsTheFirstWithAHardwareSession) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    folder.install("mfx-without-init", L"libmfx.dll");
    folder.install("mfx", L"libmfx.dll", L"libmfxhw64.dll");
    folder.script({"fail.MFXInit.libvpl.dll=-3", "fail.MFXInit.0x304=-3"});
    auto encoder = legacy();
    EXPECT_EQ(folder.requested(),
              (std::vector<std::wstring>{L"libvpl.dll", L"libmfx.dll", L"libmfxhw64.dll"}));
    std::vector<std::string> search;
    for (const auto& c : folder.log()) {
        if (c.name == "load" || c.name == "unload" || c.name == "MFXInit")
            search.push_back(c.dll + " " + c.name + (c.params.empty() ? "" : " " + c.params));
    }
    EXPECT_EQ(search, (std::vector<std::string>{
                          "libvpl.dll load",
                          "libvpl.dll MFXInit impl=0x304 version=1.0",
                          "libvpl.dll MFXInit impl=0x104 version=1.0",
                          "libvpl.dll unload",
                          "libmfx.dll load",
                          "libmfx.dll unload",
                          "libmfxhw64.dll load",
                          "libmfxhw64.dll MFXInit impl=0x304 version=1.0",
                          "libmfxhw64.dll MFXInit impl=0x104 version=1.0",
                      }))
        << "Direct3D 11 first, then any hardware path";
    // Destroying the encoder closes the session first and frees the runtime last, so unload is the
    // final logged call.
    encoder.reset();
    EXPECT_EQ(folder.names().back(), "unload");
}

// One oneVPL encode converts once, imports the converter's own texture and encodes it. The
// imported surface is released straight after EncodeFrameAsync and before the sync, as
// encodeSurface's releaseSurface runs.
TEST_F(IntelEncoderTest, OneVplImportsTheConvertedTextureForEachPicture) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    auto encoder = vpl();
    folder.clearLog();
    const EncodedVideoFrame out = encoder->encode(frame(5000), 3, true);
    ASSERT_TRUE(out.hasOutput);
    EXPECT_EQ(out.sequence, 3u);
    EXPECT_EQ(out.timestampUs, 5000u);
    EXPECT_TRUE(out.keyFrame);
    EXPECT_TRUE(is_idr_with_parameter_sets(out.data, false));
    EXPECT_EQ(converts, 1);
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"ImportFrameSurface", "MFXVideoENCODE_EncodeFrameAsync",
                                        "Surface.Release", "MFXVideoCORE_SyncOperation"}));
    EXPECT_EQ(folder.calls("ImportFrameSurface")[0].params,
              "component=1 type=2 flags=16 size=248 texture=" + fake_pointer(converterOutput));
    // A forced key frame sends ctrl=193, and a non-forced one sends no control ("-"). The
    // timestamp stays in microseconds (5000) and the bitstream buffer is 4194304 bytes (4 MiB).
    EXPECT_EQ(folder.calls("MFXVideoENCODE_EncodeFrameAsync")[0].params,
              "ctrl=193 surface=imported timestamp=5000 order=0 bs=0/0/4194304 bsTimestamp=5000");
    EXPECT_EQ(folder.calls("MFXVideoCORE_SyncOperation")[0].params, "wait=100");
    const EncodedVideoFrame next = encoder->encode(frame(6000), 4, false);
    EXPECT_FALSE(is_idr(next.data, false));
    EXPECT_EQ(folder.calls("MFXVideoENCODE_EncodeFrameAsync")[1]["ctrl"], "-");
}

// The legacy encoder hands over its own system-memory surface at the aligned size. The UV plane
// starts right after the Y plane at 1920 × 1088 = 2088960 bytes. The timestamp is on a 90 kHz
// clock, 5000 µs × 90 / 1000 = 450, and order carries the sequence number 3.
TEST_F(IntelEncoderTest, LegacyHandsOverTheAlignedPlanesWith90kHzTimestamps) {
    ASSERT_TRUE(d3d.device);
    folder.install("mfx", L"libmfx.dll");
    auto encoder = legacy();
    folder.clearLog();
    const EncodedVideoFrame out = encoder->encode(frame(5000), 3, true);
    ASSERT_TRUE(out.hasOutput);
    EXPECT_EQ(out.timestampUs, 5000u);
    EXPECT_EQ(folder.calls("MFXVideoENCODE_EncodeFrameAsync")[0].params,
              "ctrl=193 surface=own info=1920x1088 pitch=1920 uvOffset=2088960 timestamp=450 "
              "order=3 bs=0/0/4194304 bsTimestamp=0");
    EXPECT_EQ(folder.calls("MFXVideoCORE_SyncOperation")[0].params, "wait=1000");
}

// A runtime may keep an input surface after MFX_ERR_MORE_DATA and read it
// later: each picture gets a surface and planes of its own until the runtime
// lets go of them.
TEST_F(IntelEncoderTest, LegacySurfacesTheRuntimeKeepsStayAsTheyWere) {
    // With moreData=2 the first two encodes give no output while the runtime keeps their surfaces.
    // Each frame is painted a different colour, so a held surface that was overwritten or handed
    // out again would show in HeldSurfaces as changed or reused.
    ASSERT_TRUE(d3d.device);
    folder.install("mfx", L"libmfx.dll");
    folder.script({"moreData=2", "holdSurfaces=1"});
    auto encoder = legacy();
    folder.clearLog();
    const auto paint = [&](uint32_t colour) {
        const std::vector<uint32_t> pixels(1920 * 1080, colour);
        d3d.context->UpdateSubresource(texture.get(), 0, nullptr, pixels.data(), 1920 * 4, 0);
    };
    const uint32_t colours[] = {0xFF202020, 0xFF808080, 0xFFE0E0E0, 0xFF4080C0};
    std::vector<bool> outputs;
    for (uint32_t i = 0; i < 4; ++i) {
        paint(colours[i]);
        outputs.push_back(encoder->encode(frame(1000 + i), i, false).hasOutput);
    }
    EXPECT_EQ(outputs, (std::vector<bool>{false, false, true, true}));
    std::vector<std::string> held;
    for (const auto& c : folder.calls("HeldSurfaces")) held.push_back(c.params);
    EXPECT_EQ(held, (std::vector<std::string>{"intact=1 changed=0 reused=0",
                                              "intact=2 changed=0 reused=0"}));

    // A runtime that never lets go is a failing one.
    encoder.reset();
    // A runtime that never returns output and holds every surface makes the encoder keep adding
    // surfaces. Once eight encode calls have been made, the next encode fails with category 2 and
    // the Media Foundation status -11, and the runtime is not called again.
    folder.script({"moreData=1000", "holdSurfaces=1"});
    encoder = legacy();
    folder.clearLog();
    const auto failure = failure_of([&] {
        for (uint32_t i = 0; i < 100; ++i) encoder->encode(frame(), i, false);
    });
    EXPECT_EQ(failure,
              std::make_pair(
                  std::string("Encode Intel Quick Sync legacy frame failed: Media SDK -11"), 2));
    EXPECT_EQ(folder.calls("MFXVideoENCODE_EncodeFrameAsync").size(), 8u);
}

// The busy script makes EncodeFrameAsync report a busy device that many times. oneVPL gives up
// after 5 calls and legacy after 10, giving no output and no sync. busy=2 lets oneVPL's third call
// succeed, and busy=9 lets legacy's tenth call succeed. oneVPL releases its imported surface
// exactly once either way.
TEST_F(IntelEncoderTest, ABusyDeviceGivesNoOutputAfterTheRetries) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    folder.install("mfx", L"libmfx.dll");
    struct Case {
        bool oneVpl;
        const char* busy;
        size_t calls;
        bool output;
    } cases[] = {
        {true, "1000", 5, false},
        {false, "1000", 10, false},
        {true, "2", 3, true},
        {false, "9", 10, true},
    };
    for (const auto& c : cases) {
        folder.script({std::string("busy=") + c.busy});
        std::unique_ptr<VideoEncoder> encoder;
        if (c.oneVpl)
            encoder = vpl();
        else
            encoder = legacy();
        folder.clearLog();
        const EncodedVideoFrame out = encoder->encode(frame(), 0, true);
        EXPECT_EQ(out.hasOutput, c.output) << c.oneVpl << " " << c.busy;
        EXPECT_EQ(folder.calls("MFXVideoENCODE_EncodeFrameAsync").size(), c.calls)
            << c.oneVpl << " " << c.busy;
        EXPECT_EQ(folder.calls("MFXVideoCORE_SyncOperation").size(), c.output ? 1u : 0u);
        if (c.oneVpl) {
            EXPECT_EQ(folder.calls("Surface.Release").size(), 1u);
        }
    }
}

// moreData and noSync give no output and throw nothing ({"", -1}). Failing calls throw category 2,
// with the step text and API prefix of each backend.
TEST_F(IntelEncoderTest, EncodeOutcomes) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    folder.install("mfx", L"libmfx.dll");
    struct Case {
        bool oneVpl;
        std::string script;
        std::pair<std::string, int> failure;
    } cases[] = {
        {true, "moreData=1", {"", -1}},
        {false, "moreData=1", {"", -1}},
        {true, "noSync=1", {"", -1}},
        {true,
         "fail.MFXVideoENCODE_EncodeFrameAsync=-17",
         {"Encode oneVPL frame failed: oneVPL -17", 2}},
        {false,
         "fail.MFXVideoENCODE_EncodeFrameAsync=-17",
         {"Encode Intel Quick Sync legacy frame failed: Media SDK -17", 2}},
        {true,
         "fail.MFXVideoCORE_SyncOperation=-1",
         {"Synchronize oneVPL frame failed: oneVPL -1", 2}},
        {false,
         "fail.MFXVideoCORE_SyncOperation=-1",
         {"Synchronize Intel legacy frame failed: Media SDK -1", 2}},
        {true,
         "fail.ImportFrameSurface=-4",
         {"Import D3D11 surface into oneVPL failed: oneVPL -4", 2}},
        {true, "fail.Surface.Release=-1", {"Release imported oneVPL surface failed: oneVPL -1", 2}},
    };
    for (const auto& c : cases) {
        folder.script({c.script});
        std::unique_ptr<VideoEncoder> encoder;
        if (c.oneVpl)
            encoder = vpl();
        else
            encoder = legacy();
        EncodedVideoFrame out;
        // out stays default-built when encode throws, so hasOutput must read false in every case.
        EXPECT_EQ(failure_of([&] { out = encoder->encode(frame(), 0, true); }), c.failure)
            << c.script;
        EXPECT_FALSE(out.hasOutput) << c.script;
    }
    folder.script({});
    auto encoder = vpl();
    // A 16×16 texture other than the input is refused with category 4 by both backends, each with
    // its own wording.
    const auto other = make_texture(d3d.device.get(), 16, 16, position_picture(16, 16));
    EXPECT_EQ(failure_of([&] {
                  encoder->encode({other.get(), 0, true}, 0, false);
              }),
              std::make_pair(std::string("oneVPL received an unknown texture"), 4));
    auto old = legacy();
    EXPECT_EQ(failure_of([&] {
                  old->encode({other.get(), 0, true}, 0, false);
              }),
              std::make_pair(std::string("Intel legacy encoder received an unknown texture"), 4));
}

// The buffer is the reported size in kB × 1000 bytes, but never less than 4194304. For 1000 kB and
// for 4194 kB (4194000 bytes) that floor applies. 4195 kB gives 4195000 and 8000 kB gives 8000000.
TEST_F(IntelEncoderTest, TheBitstreamBufferFollowsTheReportedBufferSize) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    for (const auto& [kb, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"1000", "4194304"}, {"4194", "4194304"}, {"4195", "4195000"}, {"8000", "8000000"}}) {
        folder.script({"bufferKB=" + kb});
        auto encoder = vpl();
        folder.clearLog();
        encoder->encode(frame(), 0, true);
        EXPECT_EQ(folder.calls("MFXVideoENCODE_EncodeFrameAsync").at(0)["bs"], "0/0/" + bytes)
            << kb;
    }
}

// Setting the rate already in force makes no call. A new rate reads the parameters back and resets
// with only kbps changed, so the size stays 1920x1088.
TEST_F(IntelEncoderTest, BitrateChangesResetTheEncoder) {
    ASSERT_TRUE(d3d.device);
    folder.install("vpl", L"libvpl.dll");
    auto encoder = vpl();
    folder.clearLog();
    EXPECT_TRUE(encoder->setBitrate(20'000'000));
    EXPECT_TRUE(folder.log().empty());
    EXPECT_TRUE(encoder->setBitrate(12'000'000));
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"MFXVideoENCODE_GetVideoParam", "MFXVideoENCODE_Reset"}));
    const FakeCall reset = folder.calls("MFXVideoENCODE_Reset")[0];
    EXPECT_EQ(reset["kbps"], "12000/12000");
    EXPECT_EQ(reset["size"], "1920x1088") << "the rest comes from the encoder";
    // A failing Reset, or a failing read-back, returns false and leaves settings_.bitrate at 12
    // Mbit/s. Asking for 12 Mbit/s again therefore does nothing.
    folder.script({"fail.MFXVideoENCODE_Reset=-15"});
    EXPECT_FALSE(encoder->setBitrate(15'000'000));
    folder.script({"fail.MFXVideoENCODE_GetVideoParam=-15"});
    EXPECT_FALSE(encoder->setBitrate(15'000'000));
    folder.script({});
    folder.clearLog();
    EXPECT_TRUE(encoder->setBitrate(12'000'000)) << "the refused rates never took hold";
    EXPECT_TRUE(folder.log().empty());
}

}  // namespace
}  // namespace zel
