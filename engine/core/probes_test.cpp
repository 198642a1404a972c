// The listings and self-tests with fake parts: their order, exit codes,
// texts and the rules each applies to its parts.
#include "engine/core/probes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "base/engine_error.h"
#include "base/text.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_session.h"

namespace zel {
namespace {

// What the fake parts answer.
struct ProbeScript {
    // One primary display by default, so probes that open the desktop with no name get this
    // display and its 1920x1080 size.
    std::vector<DisplayInfo> displays = {display(u"\\\\.\\DISPLAY1", 1920, 1080, true)};
    // Passed back unchanged by audioOutputsJson; the audio listing prints it as its one line, so
    // "[]" comes out as "[]\n".
    std::string audioJson = "[]";
    // Returned by every findApplicationWindow call; the default 0 is the "no window now" answer,
    // which makes the window probe fail with code 15.
    uint64_t applicationWindow = 0;
    // The size every window capture source reports, so a passing window probe prints 800x600
    // whatever the display is.
    uint32_t windowWidth = 800, windowHeight = 600;
    // Whether the call-th acquireFrame (from 0) brings a new picture; one
    // without waits its whole timeout.
    std::function<bool(int call)> pictureIsNew = [](int) { return true; };
    // The converter's output size; its aligned size when unset.
    std::optional<TextureSize> converterOutput;
    // When set, setBitrate refuses only the 12,000,000 request, so the bitrate probe fails on its
    // lowering step.
    bool refuseBitrate = false;
    // The encode output for a sequence; none when unset.
    std::function<std::optional<std::vector<uint8_t>>(uint32_t sequence)> output = [](uint32_t) {
        // A fixed non-empty output for every sequence, so probes that only need some output pass
        // unless a test replaces this.
        return std::vector<uint8_t>{0, 0, 0, 1, 0x26, 0x01, 0xAF};
    };
    // Parts (named as their methods) that fail with "<name> broke".
    std::set<std::string> broken;

    // Every display gets the same GPU name and vendor id, and only name, size and primary flag
    // vary; the listing test overwrites gpuName afterwards to check escaping.
    static DisplayInfo display(const std::u16string& name, uint32_t width, uint32_t height,
                               bool primary) {
        DisplayInfo d;
        d.displayName = name;
        d.gpuName = u"Fake GPU";
        d.vendorId = 0x10DE;
        d.primary = primary;
        d.width = width;
        d.height = height;
        return d;
    }
};

// One Encoder::encode call, kept so tests can check sequence numbers, which calls forced a key
// frame, and whether the frame carried the texture the encoder was created with.
struct EncodeRecord {
    uint32_t sequence;
    bool keyFrame;
    bool rightTexture;
};

// What the probes did.
struct ProbeRecord {
    std::vector<std::string> opened;  // "desktop <name> <region>" or "window <handle> <pointer>"
    std::vector<std::string> lookups;
    std::vector<uint32_t> acquireTimeouts;
    std::vector<std::string> scalers;     // "<w>x<h>@<fps>"
    std::vector<std::string> converters;  // "<w>x<h>@<fps> aligned <aw>x<ah>"
    // converts counts convert calls; acquiresAtFirstConvert holds how many acquireFrame calls had
    // been made when the first convert ran, and stays -1 if none ran.
    int scales = 0, converts = 0, acquiresAtFirstConvert = -1;
    std::optional<EncoderSettings> encoderSettings;
    std::string encoderKind;
    // Written only by createEncoder, the vendor-selection path, so it stays 0 for the software and
    // HEVC factories.
    uint32_t vendor = 0;
    std::vector<uint32_t> bitrates;
    std::vector<EncodeRecord> encodes;
    std::string out, err;
};

// Each factory logs what it was asked for into record, answers from script, and throws through
// fail() for parts named in script.broken. Textures are told apart by pointer, which lets
// textureSize answer only for the converter's output.
class FakeProbeEnvironment final : public ProbeEnvironment {
  public:
    // fail runs before the answer, so a broken listing throws before anything is printed and out
    // stays empty.
    std::vector<DisplayInfo> listDisplays() override {
        fail("listDisplays");
        return script.displays;
    }
    std::string audioOutputsJson() override {
        fail("audioOutputsJson");
        return script.audioJson;
    }
    DisplaySelection selectDisplay(const std::u16string& name) override {
        // Empty names go to selectPrimaryDisplay before fail("selectDisplay") runs, so a probe
        // without a display name opens the primary display, as the converter test's "no name" case
        // expects.
        if (name.empty()) return selectPrimaryDisplay();
        fail("selectDisplay");
        for (const auto& d : script.displays)
            if (d.displayName == name) return {d};
        // The converter probe turns this into "Requested display is no longer attached: <name>"
        // and exit code 4.
        throw DisplayNotFound(name);
    }
    DisplaySelection selectPrimaryDisplay() override {
        fail("selectPrimaryDisplay");
        for (const auto& d : script.displays)
            if (d.primary) return {d};
        // Reached only when no scripted display is marked primary.
        throw EngineError(ErrorCategory::SourceChanged, "No desktop-attached GPU output was found");
    }
    uint64_t findApplicationWindow(const std::u16string& application,
                                   const std::u16string& title) override {
        // Each lookup is logged as "<application> <title>" in UTF-8, so tests can check it
        // happened exactly once.
        record.lookups.push_back(utf16_to_utf8(application) + " " + utf16_to_utf8(title));
        return script.applicationWindow;
    }
    std::unique_ptr<VideoCaptureSource> createDesktopCapture(const DisplaySelection& display,
                                                             bool drawPointer,
                                                             const CaptureRegion& r) override {
        fail("createDesktopCapture");
        // A region with zero width or zero height means the whole display: the default region {}
        // gives a 1920x1080 source, while {100,200,1366,768} gives 1366x768.
        const bool whole = r.width == 0 || r.height == 0;
        // The record keeps the region as asked, not the resolved size, so the primary-display case
        // logs "0,0 1366x768".
        record.opened.push_back("desktop " + utf16_to_utf8(display.info.displayName) + " " +
                                std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                                std::to_string(r.width) + "x" + std::to_string(r.height) +
                                (drawPointer ? " pointer" : ""));
        return source(whole ? display.info.width : r.width, whole ? display.info.height : r.height);
    }
    std::unique_ptr<VideoCaptureSource> createWindowCapture(const DisplaySelection& display,
                                                            uint64_t window,
                                                            bool drawPointer) override {
        fail("createWindowCapture");
        // Only whether the display name is empty is logged, which tells a default selection apart
        // from a named one.
        record.opened.push_back("window " + std::to_string(window) +
                                (display.info.displayName.empty() ? " default" : " named") +
                                (drawPointer ? " pointer" : ""));
        // Window sources ignore the display's size and always use the scripted window size.
        return source(script.windowWidth, script.windowHeight);
    }
    std::unique_ptr<VideoScaler> createScaler(VideoDevice*, VideoTexture*, uint32_t width,
                                              uint32_t height, uint32_t fps) override {
        // Logged as "<w>x<h>@<fps>"; the software and HEVC tests compare these strings to check
        // the target size each probe chose.
        record.scalers.push_back(std::to_string(width) + "x" + std::to_string(height) + "@" +
                                 std::to_string(fps));
        auto scaler = std::make_unique<Scaler>(record);
        scalerOutput_ = scaler->outputTexture();
        return scaler;
    }
    std::unique_ptr<ColorConverter> createColorConverter(VideoDevice*, VideoTexture*,
                                                         uint32_t width, uint32_t height,
                                                         uint32_t fps, uint32_t alignedWidth,
                                                         uint32_t alignedHeight) override {
        record.converters.push_back(
            std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps) +
            " aligned " + std::to_string(alignedWidth) + "x" + std::to_string(alignedHeight));
        auto converter = std::make_unique<Converter>(record);
        converterOutput_ = converter->outputTexture();
        // The reported size defaults to the aligned size the converter was given, so the probe's
        // size check passes; setting converterOutput to the unaligned 1366x768 makes it fail with
        // code 4.
        converterSize_ = script.converterOutput.value_or(TextureSize{alignedWidth, alignedHeight});
        return converter;
    }
    TextureSize textureSize(VideoTexture* texture) override {
        // Only the latest converter's output texture has a known size; any other texture reports a
        // default TextureSize.
        return texture == converterOutput_ ? converterSize_ : TextureSize{};
    }
    std::unique_ptr<VideoEncoder> createEncoder(VideoDevice*, VideoTexture* input,
                                                const EncoderSettings& settings,
                                                uint32_t vendorId) override {
        // Kept so the bitrate test can check that the probe passed the display's vendor id
        // through.
        record.vendor = vendorId;
        return encoder("selection", input, settings);
    }
    std::unique_ptr<VideoEncoder> createSoftwareH264Encoder(
        VideoDevice*, VideoTexture* input, const EncoderSettings& settings) override {
        fail("createSoftwareH264Encoder");
        return encoder("software H.264", input, settings);
    }
    std::unique_ptr<VideoEncoder> createHardwareHevcEncoder(
        VideoDevice*, VideoTexture* input, const EncoderSettings& settings) override {
        fail("createHardwareHevcEncoder");
        return encoder("hardware HEVC", input, settings);
    }
    // Shared with every capture source, so their timeouts and the probes' deadlines read the same
    // clock; 30 waits of 100 ms add up to the window probe's 3 seconds.
    const SteadyClock& clock() override { return clock_; }
    // Each printed line is stored with a trailing newline, so expected texts end in "\n".
    void printLine(std::string_view line) override { record.out += std::string(line) + "\n"; }
    void printError(std::string_view line) override { record.err += std::string(line) + "\n"; }

    ProbeScript script;
    ProbeRecord record;
    VideoTexture* scalerOutput() const { return scalerOutput_; }

  private:
    // Logs each acquireFrame timeout, then hands the call to FakeCaptureSource, whose picture
    // answers come from the environment's script.
    class Source final : public FakeCaptureSource {
      public:
        Source(FakeProbeEnvironment& env, uint32_t width, uint32_t height)
            : FakeCaptureSource(sessionScript_, sessionRecord_, env.clock_, width, height, false),
              env_(env) {
            // The session script asks the environment on every call, so the pictureIsNew a test
            // sets on env.script before running the job is the one used.
            sessionScript_.pictureIsNew = [this](int call) {
                return env_.script.pictureIsNew(call);
            };
        }
        // The logged timeouts show how a probe polls, e.g. the window probe's 100 ms steps.
        CapturedFrame acquireFrame(uint32_t timeoutMs) override {
            env_.record.acquireTimeouts.push_back(timeoutMs);
            return FakeCaptureSource::acquireFrame(timeoutMs);
        }

      private:
        FakeProbeEnvironment& env_;
        SessionScript sessionScript_;
        SessionRecord sessionRecord_;
    };
    class Scaler final : public VideoScaler {
      public:
        explicit Scaler(ProbeRecord& r) : r_(r) {}
        // The software test expects one call per encoded picture, whether or not the picture was
        // new.
        void scale() override { ++r_.scales; }
        VideoTexture* outputTexture() override { return output_.texture(); }

      private:
        ProbeRecord& r_;
        FakeHandle output_;
    };
    class Converter final : public ColorConverter {
      public:
        explicit Converter(ProbeRecord& r) : r_(r) {}
        void convert() override {
            // Post-increment makes the condition true only on the first call, which stores how
            // many acquires had happened by then.
            if (r_.converts++ == 0) r_.acquiresAtFirstConvert = int(r_.acquireTimeouts.size());
        }
        VideoTexture* outputTexture() override { return output_.texture(); }

      private:
        ProbeRecord& r_;
        FakeHandle output_;
    };
    // Output comes from script.output per sequence; the backend name "Fake encoder" is what the
    // bitrate probe's texts quote.
    class Encoder final : public VideoEncoder {
      public:
        Encoder(FakeProbeEnvironment& env, VideoTexture* input) : env_(env), input_(input) {
            info_.backendName = "Fake encoder";
        }
        const EncoderInfo& info() const override { return info_; }
        EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                                 bool forceKeyFrame) override {
            // rightTexture checks that the probe fed the encoder the same texture it was created
            // with, e.g. the scaler's output when scaling happens.
            env_.record.encodes.push_back({sequence, forceKeyFrame, frame.texture == input_});
            EncodedVideoFrame out;
            // No output for a sequence leaves hasOutput false, like an encoder that queues
            // pictures; an empty vector still counts as output, with empty data.
            if (auto data = env_.script.output(sequence)) {
                out.data = *data;
                out.hasOutput = true;
                out.sequence = sequence;
            }
            return out;
        }
        bool setBitrate(uint32_t bitsPerSecond) override {
            env_.record.bitrates.push_back(bitsPerSecond);
            // Every request is accepted unless refuseBitrate is set and the request is 12,000,000.
            return !(env_.script.refuseBitrate && bitsPerSecond == 12'000'000);
        }
        void flush() override {}

      private:
        FakeProbeEnvironment& env_;
        VideoTexture* input_;
        EncoderInfo info_;
    };

    std::unique_ptr<VideoCaptureSource> source(uint32_t width, uint32_t height) {
        return std::make_unique<Source>(*this, width, height);
    }
    // Shared by all three encoder factories; kind names which one ran and the settings are kept
    // for the tests to inspect.
    std::unique_ptr<VideoEncoder> encoder(const std::string& kind, VideoTexture* input,
                                          const EncoderSettings& settings) {
        record.encoderKind = kind;
        record.encoderSettings = settings;
        return std::make_unique<Encoder>(*this, input);
    }
    // Parts are named by method; a listed name throws category Unavailable with "<name> broke",
    // the text the probes then print on error output.
    void fail(const std::string& method) const {
        if (script.broken.count(method))
            throw EngineError(ErrorCategory::Unavailable, method + " broke");
    }

    FakeClock clock_;
    VideoTexture* scalerOutput_ = nullptr;
    VideoTexture* converterOutput_ = nullptr;
    // The size textureSize reports for converterOutput_, replaced at each createColorConverter
    // call.
    TextureSize converterSize_;
};

using Flag = bool EngineSettings::*;

// Starts from default settings and turns on each listed flag, so with({}) equals EngineSettings{}.
EngineSettings with(std::initializer_list<Flag> flags) {
    EngineSettings s;
    for (const Flag f : flags) s.*f = true;
    return s;
}

// Listed in the order the job runner picks them: the window probe first, the HEVC probe last.
constexpr Flag kWindow = &EngineSettings::probeWindowCapture;
constexpr Flag kDisplays = &EngineSettings::listDisplays;
constexpr Flag kAudio = &EngineSettings::listAudioDevices;
constexpr Flag kConverter = &EngineSettings::probeColorConverter;
constexpr Flag kBitrate = &EngineSettings::probeBitrateReconfigure;
constexpr Flag kSoftware = &EngineSettings::probeSoftwareEncoder;
constexpr Flag kHevc = &EngineSettings::probeHevcEncoder;

// All flags are set, and each case drops the job that ran before, so each checks that only the
// first still requested job runs, with its own exit code: window 15, displays 14, audio 7,
// converter 4, bitrate 5, software 6, HEVC 12.
TEST(Probes, TheFirstRequestedJobRunsAndFailsWithItsOwnCode) {
    struct Case {
        std::initializer_list<Flag> flags;
        int code;
        std::string err;
    } cases[] = {
        {{kHevc, kSoftware, kBitrate, kConverter, kAudio, kDisplays, kWindow},
         15,
         "Window capture probe requires a live --capture-window or --capture-application\n"},
        {{kHevc, kSoftware, kBitrate, kConverter, kAudio, kDisplays}, 14, "listDisplays broke\n"},
        {{kHevc, kSoftware, kBitrate, kConverter, kAudio}, 7, "audioOutputsJson broke\n"},
        {{kHevc, kSoftware, kBitrate, kConverter}, 4, "createDesktopCapture broke\n"},
        {{kHevc, kSoftware, kBitrate}, 5, "createDesktopCapture broke\n"},
        {{kHevc, kSoftware}, 6, "createDesktopCapture broke\n"},
        {{kHevc}, 12, "createDesktopCapture broke\n"},
    };
    // A fresh environment per case, so no record carries over between cases.
    for (const auto& c : cases) {
        FakeProbeEnvironment env;
        // Breaking the listings and desktop capture makes each later job fail on its first part;
        // the window probe fails even before that, since captureWindow is unset.
        env.script.broken = {"listDisplays", "audioOutputsJson", "createDesktopCapture"};
        EXPECT_EQ(run_requested_job(with(c.flags), env), c.code) << c.err;
        EXPECT_EQ(env.record.err, c.err);
        EXPECT_EQ(env.record.out, "");
    }
    // One environment reused: no flags give nullopt and print nothing, then the audio listing
    // prints the scripted "[]".
    FakeProbeEnvironment env;
    EXPECT_EQ(run_requested_job(EngineSettings{}, env), std::nullopt);
    EXPECT_EQ(run_requested_job(with({kAudio}), env), 0);
    EXPECT_EQ(env.record.out, "[]\n");
}

TEST(Probes, TheDisplayListIsOneEscapedJsonLine) {
    FakeProbeEnvironment env;
    env.script.displays = {ProbeScript::display(u"\\\\.\\DISPLAY1", 1920, 1080, false),
                           ProbeScript::display(u"\\\\.\\DISPLAY2", 1280, 720, true)};
    // A quote and a non-ASCII letter check that the listing escapes quotes and backslashes and
    // writes UTF-8.
    env.script.displays[1].gpuName = u"GPU \"n\u00e9\"";
    EXPECT_EQ(run_requested_job(with({kDisplays}), env), 0);
    EXPECT_EQ(env.record.out,
              "[{\"id\":\"\\\\\\\\.\\\\DISPLAY1\",\"gpu\":\"Fake GPU\",\"primary\":false},"
              "{\"id\":\"\\\\\\\\.\\\\DISPLAY2\",\"gpu\":\"GPU \\\"n\xC3\xA9\\\"\","
              "\"primary\":true}]\n");
    // An empty display list still prints "[]" and exits 0.
    env.script.displays.clear();
    env.record.out.clear();
    EXPECT_EQ(run_requested_job(with({kDisplays}), env), 0);
    EXPECT_EQ(env.record.out, "[]\n");
}

TEST(Probes, WindowCaptureWaitsUpToThreeSecondsForAPicture) {
    EngineSettings s = with({kWindow});
    // A window handle given directly, so no application lookup is made.
    s.captureWindow = 77;
    {
        FakeProbeEnvironment env;
        // Only the third acquire brings a picture, so the probe waits 100, 100 and 100 ms and then
        // reports the window's size.
        env.script.pictureIsNew = [](int call) { return call == 2; };
        EXPECT_EQ(run_requested_job(s, env), 0);
        EXPECT_EQ(env.record.out, "Window capture probe passed: 800x600\n");
        EXPECT_EQ(env.record.opened, std::vector<std::string>{"window 77 default pointer"});
        EXPECT_EQ(env.record.acquireTimeouts, (std::vector<uint32_t>{100, 100, 100}));
        EXPECT_TRUE(env.record.lookups.empty());
    }
    {
        FakeProbeEnvironment env;
        // Never a new picture: the probe stops after 30 waits of 100 ms, 3 seconds on the fake
        // clock, and exits with 15.
        env.script.pictureIsNew = [](int) { return false; };
        EXPECT_EQ(run_requested_job(s, env), 15);
        EXPECT_EQ(env.record.err, "Window capture probe received no frame\n");
        EXPECT_EQ(env.record.acquireTimeouts.size(), 30u) << "3 seconds of 100 ms waits";
    }
    // An application is looked for once, with its title; the handle is
    // then not used.
    s.captureApplication = u"C:\\Games\\Game.exe";
    s.captureWindowTitle = u"Main";
    {
        FakeProbeEnvironment env;
        // With an application set, its lookup result 91 replaces the handle 77 in the opened
        // window.
        env.script.applicationWindow = 91;
        EXPECT_EQ(run_requested_job(s, env), 0);
        EXPECT_EQ(env.record.lookups, std::vector<std::string>{"C:\\Games\\Game.exe Main"});
        EXPECT_EQ(env.record.opened, std::vector<std::string>{"window 91 default pointer"});
    }
    {
        // The lookup answers 0 here, so the probe fails before opening any capture.
        FakeProbeEnvironment env;
        EXPECT_EQ(run_requested_job(s, env), 15);
        EXPECT_EQ(env.record.err,
                  "Window capture probe requires a live --capture-window or "
                  "--capture-application\n");
        EXPECT_TRUE(env.record.opened.empty());
    }
}

// Width and height are rounded up to multiples of 16: 1366 becomes 1376 (86 x 16), 1080 becomes
// 1088 (68 x 16), and 720 (45 x 16) stays.
TEST(Probes, ColourConverterExpectsA16AlignedSurface) {
    struct Case {
        CaptureRegion region;
        std::string converter;
        std::string out;
    } cases[] = {
        {{100, 200, 1366, 768},
         "1366x768@60 aligned 1376x768",
         "D3D11 BGRA-to-NV12 aligned-surface probe passed on Fake GPU surface=1376x768 "
         "crop=1366x768\n"},
        {{},
         "1920x1080@60 aligned 1920x1088",
         "D3D11 BGRA-to-NV12 aligned-surface probe passed on Fake GPU surface=1920x1088 "
         "crop=1920x1080\n"},
        {{0, 0, 1280, 720},
         "1280x720@60 aligned 1280x720",
         "D3D11 BGRA-to-NV12 aligned-surface probe passed on Fake GPU surface=1280x720 "
         "crop=1280x720\n"},
    };
    for (const auto& c : cases) {
        FakeProbeEnvironment env;
        // Two acquires without a picture come first, so the single convert must wait for the third
        // acquire.
        env.script.pictureIsNew = [](int call) { return call >= 2; };
        EngineSettings s = with({kConverter});
        s.captureOutput = u"\\\\.\\DISPLAY1";
        s.region = c.region;
        EXPECT_EQ(run_requested_job(s, env), 0) << env.record.err;
        EXPECT_EQ(env.record.out, c.out);
        EXPECT_EQ(env.record.converters, std::vector<std::string>{c.converter});
        EXPECT_EQ(env.record.converts, 1);
        EXPECT_EQ(env.record.acquiresAtFirstConvert, 3) << "converted after the first new picture";
    }

    FakeProbeEnvironment env;
    // The converter reports the unaligned size, which the probe rejects against its aligned
    // 1376x768 and exits with 4.
    env.script.converterOutput = TextureSize{1366, 768};
    EngineSettings s = with({kConverter});
    s.region = {0, 0, 1366, 768};
    EXPECT_EQ(run_requested_job(s, env), 4);
    EXPECT_EQ(env.record.err, "D3D11 NV12 probe returned an unexpected aligned surface size\n");
    EXPECT_EQ(env.record.opened, std::vector<std::string>{"desktop \\\\.\\DISPLAY1 0,0 1366x768"})
        << "no name: the primary display";

    // No picture ever: the converter probe gives up with its 10-second message and never converts.
    FakeProbeEnvironment silent;
    silent.script.pictureIsNew = [](int) { return false; };
    EXPECT_EQ(run_requested_job(with({kConverter}), silent), 4);
    EXPECT_EQ(silent.record.err, "Capture source delivered no picture within 10 seconds\n");
    EXPECT_EQ(silent.record.converts, 0);

    // s keeps the region from above; the unmatched name appears in the error text.
    FakeProbeEnvironment missing;
    s.captureOutput = u"\\\\.\\DISPLAY5";
    EXPECT_EQ(run_requested_job(s, missing), 4);
    EXPECT_EQ(missing.record.err, "Requested display is no longer attached: \\\\.\\DISPLAY5\n");
}

// A 2560x1440 display: the bitrate probe's vendor-selected encoder gets the full display size at
// 60 fps and 20,000,000 bits per second.
TEST(Probes, BitrateProbeLowersAndRestoresTheRate) {
    FakeProbeEnvironment env;
    env.script.displays = {ProbeScript::display(u"\\\\.\\DISPLAY1", 2560, 1440, true)};
    EXPECT_EQ(run_requested_job(with({kBitrate}), env), 0);
    EXPECT_EQ(env.record.out, "Bitrate reconfigure probe passed on Fake encoder\n");
    EXPECT_EQ(env.record.encoderKind, "selection");
    EXPECT_EQ(env.record.vendor, 0x10DEu);
    ASSERT_TRUE(env.record.encoderSettings);
    const EncoderSettings& e = *env.record.encoderSettings;
    EXPECT_EQ(e.width, 2560u);
    EXPECT_EQ(e.height, 1440u);
    EXPECT_EQ(e.fps, 60u);
    EXPECT_EQ(e.bitrate, 20'000'000u);
    EXPECT_EQ(e.visualProfile, 7);
    EXPECT_FALSE(e.preferHevc || e.requireHevc);
    // Lowered to 12,000,000 first, then restored to 20,000,000, in that order.
    EXPECT_EQ(env.record.bitrates, (std::vector<uint32_t>{12'000'000, 20'000'000}));

    // Refusing the lowering step fails with code 5 and prints nothing on out.
    FakeProbeEnvironment refusing;
    refusing.script.refuseBitrate = true;
    EXPECT_EQ(run_requested_job(with({kBitrate}), refusing), 5);
    EXPECT_EQ(refusing.record.err, "Bitrate reconfigure was rejected by Fake encoder\n");
    EXPECT_EQ(refusing.record.out, "");
}

// Scaler targets are capped at 1280x720 and rounded down to even: 1279x719 becomes 1278x718,
// 1024x768 becomes 1024x720, and 1280x720 needs no scaler.
TEST(Probes, SoftwareEncoderProbeEncodesThirtyScaledPictures) {
    struct Case {
        uint32_t width, height;
        std::vector<std::string> scalers;
    } cases[] = {
        {1920, 1080, {"1280x720@30"}},
        {1279, 719, {"1278x718@30"}},
        {1280, 720, {}},
        {1024, 768, {"1024x720@30"}},
    };
    for (const auto& c : cases) {
        FakeProbeEnvironment env;
        env.script.displays = {ProbeScript::display(u"D", c.width, c.height, true)};
        // A queueing encoder: each output two pictures late.
        env.script.output = [](uint32_t sequence) -> std::optional<std::vector<uint8_t>> {
            // No output for sequences 0 and 1, so 28 of 30 encodes produce output and the first is
            // sequence 2, as the passed line reports.
            if (sequence < 2) return std::nullopt;
            return std::vector<uint8_t>{0, 0, 1, 0x65};
        };
        // Only every third acquire brings a new picture, yet the probe still encodes 30 times.
        env.script.pictureIsNew = [](int call) { return call % 3 == 0; };
        EXPECT_EQ(run_requested_job(with({kSoftware}), env), 0) << env.record.err;
        EXPECT_EQ(env.record.out,
                  "CPU H.264 compatibility probe passed: 28 frames, first output sequence 2\n");
        EXPECT_EQ(env.record.scalers, c.scalers);
        EXPECT_EQ(env.record.encoderKind, "software H.264");
        ASSERT_TRUE(env.record.encoderSettings);
        EXPECT_EQ(env.record.encoderSettings->fps, 30u);
        EXPECT_EQ(env.record.encoderSettings->bitrate, 5'000'000u);
        ASSERT_EQ(env.record.encodes.size(), 30u);
        EXPECT_EQ(env.record.scales, c.scalers.empty() ? 0 : 30) << "new picture or not";
        // Sequences run 0 to 29, a key frame is forced only on the first, and each frame carries
        // the encoder's input texture.
        for (uint32_t i = 0; i < 30; ++i) {
            EXPECT_EQ(env.record.encodes[i].sequence, i);
            EXPECT_EQ(env.record.encodes[i].keyFrame, i == 0);
            EXPECT_TRUE(env.record.encodes[i].rightTexture);
        }
    }
}

// An empty vector and no output give different messages, and each probe fails with its own code.
TEST(Probes, EncoderProbesFailOnEmptyOrMissingOutput) {
    struct Case {
        Flag flag;
        std::function<std::optional<std::vector<uint8_t>>(uint32_t)> output;
        int code;
        std::string err;
    } cases[] = {
        {kSoftware, [](uint32_t) { return std::vector<uint8_t>{}; }, 6,
         "CPU H.264 probe produced an empty frame\n"},
        {kSoftware, [](uint32_t) { return std::nullopt; }, 6,
         "CPU H.264 probe produced no output\n"},
        {kHevc, [](uint32_t) { return std::vector<uint8_t>{}; }, 12,
         "HEVC probe produced an empty frame\n"},
        {kHevc, [](uint32_t) { return std::nullopt; }, 12, "HEVC probe produced no output\n"},
        {kHevc,
         [](uint32_t s) {
             // VPS and SPS, never a PPS.
             return s == 0 ? std::vector<uint8_t>{0, 0, 0, 1, 0x40, 1, 0, 0, 1, 0x42, 1}
                           : std::vector<uint8_t>{0, 0, 1, 0x02, 1};
         },
         12, "HEVC output is not Annex-B or lacks VPS/SPS/PPS parameter sets\n"},
    };
    for (const auto& c : cases) {
        FakeProbeEnvironment env;
        env.script.output = c.output;
        EXPECT_EQ(run_requested_job(with({c.flag}), env), c.code);
        EXPECT_EQ(env.record.err, c.err);
    }
}

// A 3840x2160 display is scaled to 1920x1080 at 60 fps, and the probe encodes 60 frames.
TEST(Probes, HevcProbeNeedsEveryParameterSetOverItsSixtyFrames) {
    FakeProbeEnvironment env;
    env.script.displays = {ProbeScript::display(u"D", 3840, 2160, true)};
    // The patterns the last test maps to each set arrive in separate frames, VPS and SPS at
    // sequence 0 and PPS at 1, and the probe passes, so it gathers the sets across its frames.
    env.script.output = [](uint32_t s) -> std::optional<std::vector<uint8_t>> {
        switch (s) {
            case 0:
                return std::vector<uint8_t>{0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1};
            case 1:
                return std::vector<uint8_t>{0, 0, 1, 0x44, 1, 0, 0, 1, 0x26, 1};
            default:
                return std::vector<uint8_t>{0, 0, 1, 0x02, 1};
        }
    };
    EXPECT_EQ(run_requested_job(with({kHevc}), env), 0) << env.record.err;
    EXPECT_EQ(env.record.out, "Hardware HEVC compatibility probe passed on Fake GPU: 60 frames\n");
    EXPECT_EQ(env.record.scalers, std::vector<std::string>{"1920x1080@60"});
    EXPECT_EQ(env.record.encoderKind, "hardware HEVC");
    const EncoderSettings& e = *env.record.encoderSettings;
    EXPECT_EQ(e.width, 1920u);
    EXPECT_EQ(e.fps, 60u);
    EXPECT_EQ(e.bitrate, 20'000'000u);
    EXPECT_TRUE(e.preferHevc && e.requireHevc);
    EXPECT_EQ(env.record.encodes.size(), 60u);
}

// Three- and four-byte start codes both count; bytes with no start code, or with nothing after
// one, yield no set.
TEST(Probes, HevcParameterSetsAfterEitherStartCode) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool vps, sps, pps;
    } cases[] = {
        {{0, 0, 0, 1, 0x40, 0x01}, true, false, false},
        {{0, 0, 1, 0x42, 0x01}, false, true, false},
        {{0, 0, 1, 0x45, 0x01}, false, false, true},  // the layer bit is masked off
        {{0, 0, 1, 0x26, 0, 0, 1, 0x44}, false, false, true},
        {{0, 0, 2, 0x40, 0x40, 0x42}, false, false, false},  // no start code
        {{0, 0, 1}, false, false, false},                    // nothing after it
    };
    for (const auto& c : cases) {
        const HevcParameterSets sets = hevc_parameter_sets(c.bytes);
        EXPECT_EQ(sets.vps, c.vps);
        EXPECT_EQ(sets.sps, c.sps);
        EXPECT_EQ(sets.pps, c.pps);
    }
}

}  // namespace
}  // namespace zel
