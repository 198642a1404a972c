// The Windows backend table under the portable selection, with every
// backend real and its runtime a fake (or missing): which backend comes up
// for which adapter, and the texts when none does.
#include "engine/video/win/encoder_backends_win.h"

#include <gtest/gtest.h>

#include "tests/support/d3d_test_device.h"
#include "tests/support/encoder_checks.h"
#include "tests/support/fake_mf_transform.h"
#include "tests/support/fake_runtime_folder.h"
#include "tests/support/stand_in_nv12_converter.h"

namespace zel {
namespace {

class WindowsBackendsTest : public ::testing::Test {
  protected:
    WindowsBackendsTest() : d3d(test_d3d_device()) {
        settings.width = 64;
        settings.height = 48;
        // The texture is made only when a device exists. Every test asserts the device first, so
        // without a device the tests stop at that assertion instead of dereferencing null.
        if (d3d.device) texture = make_texture(d3d.device.get(), 64, 48, position_picture(64, 48));
    }
    // Builds a new table on every call. Whatever a test installed in folder or set on mf before a
    // selection is what that selection sees.
    EncoderBackends backends() {
        WindowsEncoderRuntimes r;
        r.loader = folder.loader();
        r.mediaFoundation = &mf;
        r.gpuConverter = stand_in_nv12_converter();
        return windows_encoder_backends(r);
    }
    // A null input means the fixture's texture. The vendor id goes straight to the portable
    // selection, which picks the order of attempts.
    std::unique_ptr<VideoEncoder> select(uint32_t vendor, ID3D11Texture2D* input = nullptr) {
        return select_video_encoder(backends(), d3d.device.get(), input ? input : texture.get(),
                                    settings, vendor);
    }
    std::string failure(uint32_t vendor, ID3D11Texture2D* input = nullptr) {
        // The selection must throw. The message is returned for comparison, and the category is
        // required to be 1, the value every "nothing came up" case below expects.
        const auto [message, category] = failure_of([&] { select(vendor, input); });
        EXPECT_EQ(category, 1) << message;
        return message;
    }

    FakeRuntimeFolder folder;
    FakeMediaFoundation mf;  // no transforms unless a test adds them
    D3DDevice d3d;
    EncoderSettings settings;
    ComPtr<ID3D11Texture2D> texture;
};

// The two Media Foundation reasons end every aggregate text when no transform is registered, so
// they are shared.
const std::string kNoGpuH264 =
    "legacy GPU H.264: No legacy hardware H.264 Media Foundation encoder is registered";
const std::string kNoCpuH264 = "CPU software H.264: Windows CPU H.264 encoder is unavailable";

// The text lists the attempts in order, then each attempt's reason, joined by "; ". The NVIDIA and
// AMD rows show the vendor attempt ahead of the two Media Foundation kinds. For 0x1414 no vendor
// attempt appears at all.
TEST_F(WindowsBackendsTest, WhenNothingComesUpTheTextNamesEveryAttempt) {
    ASSERT_TRUE(d3d.device);
    EXPECT_EQ(failure(kVendorNvidia),
              "No compatible encoder is available; attempted: NVIDIA NVENC, legacy GPU H.264, CPU "
              "software H.264. NVIDIA NVENC: NVIDIA NVENC driver is unavailable; " +
                  kNoGpuH264 + "; " + kNoCpuH264);
    EXPECT_EQ(failure(kVendorAmd),
              "No compatible encoder is available; attempted: AMD AMF, legacy GPU H.264, CPU "
              "software H.264. AMD AMF: AMD AMF runtime is unavailable; " +
                  kNoGpuH264 + "; " + kNoCpuH264);
    EXPECT_EQ(failure(0x1414),
              "No compatible encoder is available; attempted: legacy GPU H.264, CPU software "
              "H.264. " +
                  kNoGpuH264 + "; " + kNoCpuH264);
    // preferHevc puts the hardware HEVC attempt first. The Intel vendor then tries oneVPL before
    // the legacy Media SDK.
    settings.preferHevc = true;
    EXPECT_EQ(failure(kVendorIntel),
              "No compatible encoder is available; attempted: hardware HEVC, Intel oneVPL, Intel "
              "Quick Sync legacy, legacy GPU H.264, CPU software H.264. hardware HEVC: No "
              "hardware HEVC Media Foundation encoder is registered; Intel oneVPL: Intel oneVPL "
              "dispatcher is unavailable; Intel Quick Sync legacy: Intel Media SDK legacy runtime "
              "has no hardware H.264 session; " +
                  kNoGpuH264 + "; " + kNoCpuH264);
    // requireHevc changes the leading text and lists only HEVC attempts (NVENC HEVC and hardware
    // HEVC), with no H.264 fallback.
    settings.requireHevc = true;
    EXPECT_EQ(
        failure(kVendorNvidia),
        "Receiver requires HEVC for this profile; NVENC HEVC: NVIDIA NVENC driver is "
        "unavailable; hardware HEVC: No hardware HEVC Media Foundation encoder is registered");
}

// NVENC, AMF and the Media SDK are installed, but oneVPL is not.
TEST_F(WindowsBackendsTest, TheFirstBackendThatComesUpIsChosen) {
    ASSERT_TRUE(d3d.device);
    folder.install("nvenc", L"nvEncodeAPI64.dll");
    folder.install("amf", L"amfrt64.dll");
    folder.install("mfx", L"libmfx.dll");
    struct Case {
        uint32_t vendor;
        bool preferHevc;
        const char* backend;
        uint8_t codec;
    } cases[] = {
        {kVendorNvidia, false, "NVIDIA NVENC", 2},
        {kVendorNvidia, true, "NVIDIA NVENC", 3},
        // No HEVC transform: AMF's H.264 after the hardware HEVC attempt.
        {kVendorAmd, true, "AMD AMF", 2},
        // No oneVPL dispatcher: the Media SDK runtime.
        {kVendorIntel, false, "Intel Quick Sync legacy", 2},
    };
    // The same fixture state serves every case; only preferHevc changes between them. The NVIDIA
    // rows show that preferring HEVC changes codecId from 2 to 3.
    for (const auto& c : cases) {
        settings.preferHevc = c.preferHevc;
        const auto encoder = select(c.vendor);
        EXPECT_EQ(encoder->info().backendName, c.backend) << c.vendor;
        EXPECT_EQ(encoder->info().codecId, c.codec) << c.vendor;
    }
    settings.preferHevc = false;
    // Once the oneVPL dispatcher is installed, Intel gets oneVPL ahead of the Media SDK that was
    // chosen above.
    folder.install("vpl", L"libvpl.dll");
    EXPECT_EQ(select(kVendorIntel)->info().backendName, "Intel oneVPL");
    // One default transform is enough for the legacy GPU kind. With preferHevc, the same transform
    // list yields the GPU HEVC kind instead.
    mf.transforms = {FakeTransformScript{}};
    EXPECT_EQ(select(0x1414)->info().backendName, "Legacy GPU H.264 (Media Foundation)");
    settings.preferHevc = true;
    EXPECT_EQ(select(0x1414)->info().backendName, "GPU HEVC (Media Foundation)");
}

// The NV12 texture makes both Media Foundation kinds refuse with the BGRA text, even though a
// transform is registered. Once its driver is installed, NVENC accepts the texture.
TEST_F(WindowsBackendsTest, OnlyNvencTakesAnNv12Texture) {
    ASSERT_TRUE(d3d.device);
    const D3D11_TEXTURE2D_DESC desc = texture_desc(64, 48, DXGI_FORMAT_NV12);
    ComPtr<ID3D11Texture2D> nv12;
    ASSERT_EQ(d3d.device->CreateTexture2D(&desc, nullptr, nv12.put()), S_OK);
    mf.transforms = {FakeTransformScript{}};
    const std::string refused = "Compatibility encoder requires a BGRA desktop texture";
    EXPECT_EQ(failure(kVendorNvidia, nv12.get()),
              "No compatible encoder is available; attempted: NVIDIA NVENC, legacy GPU H.264, CPU "
              "software H.264. NVIDIA NVENC: NVIDIA NVENC driver is unavailable; legacy GPU "
              "H.264: " +
                  refused + "; CPU software H.264: " + refused);
    folder.install("nvenc", L"nvEncodeAPI64.dll");
    EXPECT_EQ(select(kVendorNvidia, nv12.get())->info().backendName, "NVIDIA NVENC");
}

// The system's own search order finds a runtime in a folder added to it,
// as it finds one beside the engine or in the system folder.
TEST_F(WindowsBackendsTest, TheSystemLoaderSearchesTheUsualPlaces) {
    ASSERT_TRUE(d3d.device);
    folder.install("nvenc", L"nvEncodeAPI64.dll");
    // Adds the fake folder to the process DLL search path. The loader used here is the system one,
    // not folder.loader(), so the DLL is found only through that search.
    ASSERT_TRUE(::SetDllDirectoryW(folder.path().wstring().c_str()));
    std::pair<std::string, int> result;
    {
        WindowsEncoderRuntimes r;  // the system loader
        r.mediaFoundation = &mf;
        const auto b = windows_encoder_backends(r);
        result = failure_of([&] {
            EXPECT_EQ(b.nvenc(d3d.device.get(), texture.get(), settings)->info().backendName,
                      "NVIDIA NVENC");
        });
    }
    ::SetDllDirectoryW(nullptr);
    // A second field of -1 means the call threw nothing; the first field holds the text if it did.
    EXPECT_EQ(result.second, -1) << result.first;
    EXPECT_FALSE(folder.calls("nvEncInitializeEncoder").empty());
    // The last logged event is the unload, so destroying the encoder released the DLL.
    EXPECT_EQ(folder.names().back(), "unload");
}

// Under Wine the oneVPL dispatcher that ships beside the programs (API 2.8,
// which does not know the surface-type filters) loads, takes the filters it
// knows and brings up no session; the engine must say so, free it and move
// on.
TEST_F(WindowsBackendsTest, TheShippedDispatcherGetsToTheSessionAndFindsNoGpuUnderWine) {
    ASSERT_TRUE(d3d.device);
    // Skipped outside Wine, where a real Intel GPU could make the session succeed.
    if (!running_under_wine()) GTEST_SKIP() << "a real machine may have an Intel GPU";
    WindowsEncoderRuntimes r;  // the system loader: libvpl.dll beside this program
    r.mediaFoundation = &mf;
    r.gpuConverter = stand_in_nv12_converter();
    const auto b = windows_encoder_backends(r);
    // Only the vpl and legacyMfx slots are called directly, without the selection's ordering.
    const auto vpl = failure_of([&] { b.vpl(d3d.device.get(), texture.get(), settings); });
    EXPECT_EQ(vpl.second, 1);
    // rfind with position 0 checks that the text starts with this prefix. The status code after it
    // is left open.
    EXPECT_EQ(vpl.first.rfind("Create oneVPL hardware session failed: oneVPL -", 0), 0u)
        << vpl.first;
    EXPECT_EQ(failure_of([&] { b.legacyMfx(d3d.device.get(), texture.get(), settings); }),
              std::make_pair(
                  std::string("Intel Media SDK legacy runtime has no hardware H.264 session"), 1));
    // A null module handle means that the failed construction left the dispatcher DLL unloaded in
    // this process.
    EXPECT_EQ(::GetModuleHandleW(L"libvpl.dll"), nullptr) << "the dispatcher was freed";
}

}  // namespace
}  // namespace zel
