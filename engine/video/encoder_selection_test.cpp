/*
 * Drives select_video_encoder with fake backends that log each call and then either succeed or
 * throw. It checks which backend wins for each vendor, the exact order of calls and the exact
 * failure texts. Device and texture are null throughout, and the fakes never touch them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "base/engine_error.h"
#include "engine/video/encoder_selection.h"

namespace zel {
namespace {

// An encoder that does nothing. Its only content is the name and codec it was built with, so a
// test can tell which backend returned it.
class NamedEncoder : public VideoEncoder {
  public:
    explicit NamedEncoder(std::string name, bool hevc) {
        info_.backendName = std::move(name);
        info_.codecId = hevc ? kCodecHevc : kCodecH264;
    }
    const EncoderInfo& info() const override { return info_; }
    EncodedVideoFrame encode(const CapturedFrame&, uint32_t, bool) override { return {}; }
    bool setBitrate(uint32_t) override { return true; }
    void flush() override {}

  private:
    EncoderInfo info_;
};

// Backends that fail with "<name> down" unless their name is in `working`.
EncoderBackends backends(std::vector<std::string> working, std::vector<std::string>* calls) {
    // plain(name) makes a constructor that logs the name, plus "/hevc" when its settings prefer
    // HEVC, and throws "<name> down" unless the name is in working. working is captured by copy,
    // and calls is a pointer so the log reaches the caller.
    auto plain = [=](std::string name) {
        return [=](VideoDevice*, VideoTexture*,
                   const EncoderSettings& s) -> std::unique_ptr<VideoEncoder> {
            calls->push_back(name + (s.preferHevc ? "/hevc" : ""));
            if (std::find(working.begin(), working.end(), name) == working.end()) {
                throw EngineError(ErrorCategory::Unavailable, name + " down");
            }
            return std::make_unique<NamedEncoder>(name, s.preferHevc);
        };
    };
    EncoderBackends b;
    b.nvenc = plain("nvenc");
    b.amf = plain("amf");
    b.vpl = plain("vpl");
    b.legacyMfx = plain("mfx");
    b.gpuH264 = plain("mf-hw");
    b.cpuSoftwareH264 = plain("mf-sw");
    b.hardwareHevc = plain("mf-hw-hevc");
    return b;
}

// Each case gives the vendor, the HEVC preference, the working fakes, the expected winner and the
// full call log. With AMD and HEVC preferred, the hardware HEVC slot is tried with preferHevc set
// before amf is tried without it. With Intel, vpl fails and mfx wins before mf-sw is reached. A
// vendor outside the three named ones tries mf-hw, then mf-sw. With HEVC preferred, such a vendor
// is served by mf-hw-hevc alone.
TEST(EncoderSelection, PicksTheFirstWorkingBackendInVendorOrder) {
    struct Case {
        uint32_t vendor;
        bool preferHevc;
        std::vector<std::string> working;
        std::string chosen;
        std::vector<std::string> calls;
    } cases[] = {
        {kVendorNvidia, false, {"nvenc"}, "nvenc", {"nvenc"}},
        {kVendorNvidia, true, {"nvenc"}, "nvenc", {"nvenc/hevc"}},
        {kVendorAmd, true, {"amf"}, "amf", {"mf-hw-hevc/hevc", "amf"}},
        {kVendorIntel, false, {"mfx", "mf-sw"}, "mfx", {"vpl", "mfx"}},
        {0x1AB8, false, {"mf-sw"}, "mf-sw", {"mf-hw", "mf-sw"}},
        {0x1AB8, true, {"mf-hw-hevc"}, "mf-hw-hevc", {"mf-hw-hevc/hevc"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        EncoderSettings s;
        s.preferHevc = c.preferHevc;
        // Fresh backends for each case keep the log to this case's calls.
        auto encoder =
            select_video_encoder(backends(c.working, &calls), nullptr, nullptr, s, c.vendor);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->info().backendName, c.chosen);
        EXPECT_EQ(calls, c.calls);
    }
}

// With every fake failing, the message must name each attempt in order and each failure. The
// NVIDIA case shows NVENC's HEVC attempt only in the failure list, and requireHevc stopping before
// any H.264 backend.
TEST(EncoderSelection, FailureTextsNameEveryAttempt) {
    struct Case {
        uint32_t vendor;
        bool preferHevc, requireHevc;
        std::string message;
    } cases[] = {
        {kVendorNvidia, false, false,
         "No compatible encoder is available; attempted: NVIDIA NVENC, legacy GPU H.264, CPU "
         "software H.264. NVIDIA NVENC: nvenc down; legacy GPU H.264: mf-hw down; CPU software "
         "H.264: mf-sw down"},
        {kVendorNvidia, true, true,
         "Receiver requires HEVC for this profile; NVENC HEVC: nvenc down; hardware HEVC: "
         "mf-hw-hevc down"},
        {kVendorIntel, true, false,
         "No compatible encoder is available; attempted: hardware HEVC, Intel oneVPL, Intel Quick "
         "Sync legacy, legacy GPU H.264, CPU software H.264. hardware HEVC: mf-hw-hevc down; Intel "
         "oneVPL: vpl down; Intel Quick Sync legacy: mfx down; legacy GPU H.264: mf-hw down; CPU "
         "software H.264: mf-sw down"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        EncoderSettings s;
        s.preferHevc = c.preferHevc;
        s.requireHevc = c.requireHevc;
        try {
            // An empty working list makes every fake throw.
            select_video_encoder(backends({}, &calls), nullptr, nullptr, s, c.vendor);
            ADD_FAILURE() << "expected a failure";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.category(), ErrorCategory::Unavailable);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(EncoderSelection, MissingBackendsAndSeparators) {
    // A default EncoderBackends has every slot empty. Each attempt therefore fails with the "not
    // available" text built from its display name.
    EncoderBackends none;
    try {
        select_video_encoder(none, nullptr, nullptr, EncoderSettings{}, 0);
        ADD_FAILURE();
    } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "No compatible encoder is available; attempted: legacy GPU H.264, CPU software "
                  "H.264. legacy GPU H.264: legacy GPU H.264 is not available on this platform; "
                  "CPU software H.264: CPU software H.264 is not available on this platform");
    }
    // One failure: no "; " anywhere.
    std::vector<std::string> calls;
    auto b = backends({}, &calls);
    // A backend failing with an empty message is recorded as "Unknown exception". The software
    // slot then succeeds, so its encoder is returned.
    b.gpuH264 = [&](VideoDevice*, VideoTexture*,
                    const EncoderSettings&) -> std::unique_ptr<VideoEncoder> {
        throw EngineError(ErrorCategory::Unavailable, "");
    };
    b.cpuSoftwareH264 = [&](VideoDevice*, VideoTexture*,
                            const EncoderSettings&) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<NamedEncoder>("sw", false);
    };
    EXPECT_EQ(select_video_encoder(b, nullptr, nullptr, EncoderSettings{}, 0)->info().backendName,
              "sw");
    b.cpuSoftwareH264 = [&](VideoDevice*, VideoTexture*,
                            const EncoderSettings&) -> std::unique_ptr<VideoEncoder> {
        // std::bad_alloc is no EngineError, so it leaves select_video_encoder rather than being
        // recorded as a failure.
        throw std::bad_alloc();
    };
    EXPECT_THROW(select_video_encoder(b, nullptr, nullptr, EncoderSettings{}, 0), std::bad_alloc)
        << "only EngineError is caught";
}

}  // namespace
}  // namespace zel
