/*
 * Builds a SessionEnvironment whose parts are fakes that read one SessionScript and write one
 * SessionRecord, both owned by FakeSessionEnvironment together with a fake clock and sleeper.
 * Every part made holds references to these members, so the environment must outlive them, and
 * script edits reach parts already made. Time moves only when the fakes move it: a capture call
 * without a new picture advances the clock by its timeout, an encode by its scripted cost, and a
 * socket wait by one millisecond. Handles are distinct addresses, so the record can tell which
 * texture flowed where.
 */
#pragma once

// A session environment made of fakes: capture source, scaler, colour
// converter, encoder, audio capture, input injector, clock and sleeper. What
// the session asks of them is written to one SessionRecord that outlives the
// session's objects; what they answer is set in a SessionScript first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "base/text.h"
#include "engine/core/session_environment.h"
#include "tests/support/fake_clock.h"

namespace zel {

// A texture or device that no fake ever looks into: only its address counts.
struct FakeHandle {
    // Zeroed and aligned so the address can stand behind either pointer type. Each handle has its
    // own address, which is what the fakes compare.
    alignas(16) unsigned char bytes[16] = {};
    VideoTexture* texture() { return reinterpret_cast<VideoTexture*>(bytes); }
    VideoDevice* device() { return reinterpret_cast<VideoDevice*>(bytes); }
};

struct EncodeCall {
    uint32_t sequence = 0;
    bool forceKeyFrame = false;
    // Kept even for a foreign texture, in which case it is false.
    bool rightTexture = false;  // the texture the encoder was built with
    uint64_t atNs = 0;          // the fake clock when encode began
};

// What the session did with its parts.
struct SessionRecord {
    // Filled before the broken-stack check, so a failed selection is listed too.
    std::vector<std::string> displaysSelected;  // the name, or "primary"
    std::vector<std::string>
        sourcesOpened;  // "desktop <display> <x>,<y> <w>x<h>" or "window <handle>"
    // One entry per source opened, desktop or window, in the same order as sourcesOpened.
    std::vector<bool> drawPointerAtOpen;
    int applicationLookups = 0;
    int acquireCalls = 0;
    // One entry per acquireFrame call, including calls whose beforeAcquire hook throws.
    std::vector<uint32_t> acquireTimeouts;
    std::vector<bool> cursorRequests;  // every setCursorVisible
    int scales = 0;
    int converts = 0;
    // Stays empty until createEncoder runs.
    std::optional<EncoderSettings> encoderSettings;
    uint32_t encoderVendor = 0;
    // True only when a colour converter existed before the encoder and the encoder's input is that
    // converter's output.
    bool encoderGotConverterOutput = false;
    std::vector<EncodeCall> encodes;
    // Each setBitrate request is kept, whether or not it was refused.
    std::vector<uint32_t> bitrateRequests;
    int flushes = 0;
    int audioStarts = 0;
    int audioStops = 0;
    uint8_t audioChannels = 0;
    std::vector<float> volumes;
    std::vector<bool> mutes;
    std::vector<RemoteInputEvent> injected;
    std::vector<uint64_t> injectedAtNs;  // the fake clock at each injection
    int releases = 0;
};

// What the parts answer.
struct SessionScript {
    // By default there is one primary display of 1280x720.
    std::vector<DisplayInfo> displays = {default_display()};
    // Names that selectDisplay finds but whose desktop capture cannot find
    // its display when it opens (unplugged in between).
    std::set<std::u16string> vanishingDisplays;
    // Fails every selection and opening (a broken graphics stack).
    std::optional<std::string> displayFailure;
    uint64_t applicationWindow = 0;  // 0: the application has no window
    uint64_t processWindow = 0;
    uint32_t windowWidth = 800, windowHeight = 600;
    // Together with drawPointer, this decides whether a capture source supports the cursor.
    bool cursorCapable = true;
    // Whether the call-th acquireFrame (from 0) brings a new picture; a call
    // without one waits its whole timeout.
    std::function<bool(int call)> pictureIsNew = [](int) { return true; };
    // Runs before the call-th acquireFrame; may throw the source's errors.
    std::function<void(int call)> beforeAcquire;
    // Nanoseconds the encode of a sequence takes.
    std::function<uint64_t(uint32_t sequence)> encodeCostNs;
    // setBitrate still records the request but returns false.
    bool refuseBitrate = false;
    bool audioFailsAfterStart = false;  // each run ends at once
    std::function<bool(const RemoteInputEvent&)> injectResult = [](const RemoteInputEvent&) {
        return true;
    };
    // Runs at the start of each environment call, named as the method is.
    std::function<void(const std::string& method)> onCall;

    static DisplayInfo default_display() {
        DisplayInfo d;
        d.displayName = u"FAKE-1";
        d.gpuName = u"Fake GPU";
        d.vendorId = 0x1AB8;
        d.deviceId = 0x42;
        d.primary = true;
        d.width = 1280;
        d.height = 720;
        return d;
    }
};

// The acquireFrame call index comes from the shared record, so numbering continues across sources
// reopened in one session.
class FakeCaptureSource : public VideoCaptureSource {
  public:
    FakeCaptureSource(const SessionScript& script, SessionRecord& record, FakeClock& clock,
                      uint32_t width, uint32_t height, bool drawPointer)
        : script_(script),
          record_(record),
          clock_(clock),
          width_(width),
          height_(height),
          capable_(drawPointer && script.cursorCapable),
          visible_(capable_) {}
    CapturedFrame acquireFrame(uint32_t timeoutMs) override {
        // The call is counted and its timeout recorded before the hook runs, so a call that throws
        // still shows in the record.
        const int call = record_.acquireCalls++;
        record_.acquireTimeouts.push_back(timeoutMs);
        if (script_.beforeAcquire) script_.beforeAcquire(call);
        const bool isNew = script_.pictureIsNew(call);
        // A call without a new picture uses up its whole timeout on the fake clock, and the
        // returned timestamp is taken after that advance.
        if (!isNew) clock_.advanceMs(timeoutMs);
        return {texture_.texture(), clock_.nowUs(), isNew};
    }
    VideoDevice* device() override { return device_.device(); }
    VideoTexture* texture() override { return texture_.texture(); }
    uint32_t width() override { return width_; }
    uint32_t height() override { return height_; }
    bool setCursorVisible(bool visible) override {
        record_.cursorRequests.push_back(visible);
        // Hiding is always accepted; showing is refused without a state change when the source
        // cannot draw the pointer.
        if (visible && !capable_) return false;
        visible_ = visible;
        return true;
    }
    bool cursorVisible() override { return visible_; }
    bool cursorSupported() override { return capable_; }

  private:
    const SessionScript& script_;
    SessionRecord& record_;
    FakeClock& clock_;
    FakeHandle device_, texture_;
    uint32_t width_, height_;
    bool capable_, visible_;
};

class FakeScaler : public VideoScaler {
  public:
    explicit FakeScaler(SessionRecord& record) : record_(record) {}
    void scale() override { ++record_.scales; }
    VideoTexture* outputTexture() override { return output_.texture(); }

  private:
    SessionRecord& record_;
    FakeHandle output_;
};

class FakeColorConverter : public ColorConverter {
  public:
    explicit FakeColorConverter(SessionRecord& record) : record_(record) {}
    void convert() override { ++record_.converts; }
    VideoTexture* outputTexture() override { return output_.texture(); }

  private:
    SessionRecord& record_;
    FakeHandle output_;
};

// Every encode gives one access unit: a start code, an IDR or non-IDR slice
// header byte and the sequence; the key flag is the request.
class FakeEncoder : public VideoEncoder {
  public:
    FakeEncoder(const SessionScript& script, SessionRecord& record, FakeClock& clock,
                VideoTexture* input, const EncoderSettings& settings)
        : script_(script), record_(record), clock_(clock), input_(input) {
        info_.backendName = "Fake encoder";
        info_.bitstreamFormat = settings.preferHevc ? "HEVC Annex-B" : "H.264 Annex-B";
        info_.codecId = settings.preferHevc ? kCodecHevc : kCodecH264;
    }
    const EncoderInfo& info() const override { return info_; }
    EncodedVideoFrame encode(const CapturedFrame& frame, uint32_t sequence,
                             bool forceKeyFrame) override {
        // Recorded before the texture check, with the clock read before the scripted cost is
        // added.
        record_.encodes.push_back({sequence, forceKeyFrame, frame.texture == input_, clock_.ns});
        if (frame.texture != input_) {
            throw EngineError(ErrorCategory::Unsupported, "Fake encoder got a foreign texture");
        }
        // The cost moves the shared clock, so later frames and injections see the time the encode
        // took.
        if (script_.encodeCostNs) clock_.ns += script_.encodeCostNs(sequence);
        EncodedVideoFrame out;
        // The last two bytes are the sequence's low 16 bits, high byte first; for example,
        // sequence 300 gives 01 2C.
        out.data = {0,
                    0,
                    0,
                    1,
                    uint8_t(forceKeyFrame ? 0x65 : 0x41),
                    uint8_t(sequence >> 8),
                    uint8_t(sequence)};
        out.sequence = sequence;
        out.timestampUs = frame.timestampUs;
        // The key flag follows the request only, so a first frame not forced is not marked as a
        // key frame.
        out.keyFrame = forceKeyFrame;
        out.hasOutput = true;
        return out;
    }
    bool setBitrate(uint32_t bitsPerSecond) override {
        record_.bitrateRequests.push_back(bitsPerSecond);
        return !script_.refuseBitrate;
    }
    void flush() override { ++record_.flushes; }

  private:
    const SessionScript& script_;
    SessionRecord& record_;
    FakeClock& clock_;
    VideoTexture* input_;
    EncoderInfo info_;
};

class FakeAudioCapture : public AudioCapture {
  public:
    FakeAudioCapture(const SessionScript& script, SessionRecord& record)
        : script_(script), record_(record) {}
    void start() override {
        ++record_.audioStarts;
        // A failing audio start sets an error and never becomes active; the error is kept after
        // stop.
        active_ = !script_.audioFailsAfterStart;
        if (script_.audioFailsAfterStart) error_ = "Fake audio output failed";
    }
    void stop() override {
        ++record_.audioStops;
        active_ = false;
    }
    void setVolume(float volume) override { record_.volumes.push_back(volume); }
    void setMuted(bool muted) override { record_.mutes.push_back(muted); }
    bool isActive() const override { return active_; }
    std::string lastError() const override { return error_; }
    std::string deviceName() const override { return "Fake speakers"; }

  private:
    const SessionScript& script_;
    SessionRecord& record_;
    bool active_ = false;
    std::string error_;
};

class FakeInputInjector : public InputInjector {
  public:
    FakeInputInjector(const SessionScript& script, SessionRecord& record, const FakeClock& clock)
        : script_(script), record_(record), clock_(clock) {}
    bool inject(const RemoteInputEvent& event) override {
        // Refused events are still recorded, because the scripted answer is asked only after
        // recording.
        record_.injected.push_back(event);
        record_.injectedAtNs.push_back(clock_.nowNs());
        return script_.injectResult(event);
    }
    void releaseAll() override { ++record_.releases; }

  private:
    const SessionScript& script_;
    SessionRecord& record_;
    const FakeClock& clock_;
};

class FakeSessionEnvironment : public SessionEnvironment {
  public:
    // fakeClock is declared before fakeSleeper, and script, record and fakeClock before injector_,
    // so each is built before the member that keeps a reference to it; reordering the declarations
    // would break that.
    FakeSessionEnvironment() : fakeSleeper(fakeClock), injector_(script, record, fakeClock) {}

    DisplaySelection selectDisplay(const std::u16string& name) override {
        // The hook and the record entry come before the failure check, so a broken stack still
        // shows the attempt.
        called("selectDisplay");
        record.displaysSelected.push_back(utf16_to_utf8(name));
        failIfBroken();
        // The first display with the exact name wins; none gives DisplayNotFound.
        for (const auto& d : script.displays) {
            if (d.displayName == name) return {d};
        }
        throw DisplayNotFound(name);
    }
    DisplaySelection selectPrimaryDisplay() override {
        called("selectPrimaryDisplay");
        record.displaysSelected.push_back("primary");
        failIfBroken();
        // The first display marked primary wins.
        for (const auto& d : script.displays) {
            if (d.primary) return {d};
        }
        throw EngineError(ErrorCategory::SourceChanged, "No desktop-attached GPU output was found");
    }
    uint64_t findApplicationWindow(const std::u16string&, const std::u16string&) override {
        // Only application lookups are counted; process lookups go through neither the hook nor
        // the record.
        ++record.applicationLookups;
        return script.applicationWindow;
    }
    uint64_t findProcessWindow(uint32_t) override { return script.processWindow; }
    std::unique_ptr<VideoCaptureSource> createDesktopCapture(const DisplaySelection& display,
                                                             bool drawPointer,
                                                             const CaptureRegion& region) override {
        called("createDesktopCapture");
        failIfBroken();
        // Selection succeeded earlier, and the display vanishes only now, when the capture opens.
        if (script.vanishingDisplays.count(display.info.displayName)) {
            throw DisplayNotFound(display.info.displayName);
        }
        // A region with zero width or height means the whole display, but its x,y are still
        // logged. For example, an empty region on the default display logs "desktop FAKE-1 0,0
        // 1280x720".
        const bool whole = region.width == 0 || region.height == 0;
        const uint32_t w = whole ? display.info.width : region.width;
        const uint32_t h = whole ? display.info.height : region.height;
        record.sourcesOpened.push_back("desktop " + utf16_to_utf8(display.info.displayName) + " " +
                                       std::to_string(region.x) + "," + std::to_string(region.y) +
                                       " " + std::to_string(w) + "x" + std::to_string(h));
        record.drawPointerAtOpen.push_back(drawPointer);
        return std::make_unique<FakeCaptureSource>(script, record, fakeClock, w, h, drawPointer);
    }
    std::unique_ptr<VideoCaptureSource> createWindowCapture(const DisplaySelection&,
                                                            uint64_t window,
                                                            bool drawPointer) override {
        // Window capture passes through neither onCall nor displayFailure, and its size comes from
        // the script.
        record.sourcesOpened.push_back("window " + std::to_string(window));
        record.drawPointerAtOpen.push_back(drawPointer);
        return std::make_unique<FakeCaptureSource>(script, record, fakeClock, script.windowWidth,
                                                   script.windowHeight, drawPointer);
    }
    std::unique_ptr<VideoScaler> createScaler(VideoDevice*, VideoTexture*, uint32_t, uint32_t,
                                              uint32_t) override {
        return std::make_unique<FakeScaler>(record);
    }
    std::unique_ptr<ColorConverter> createColorConverter(VideoDevice*, VideoTexture*, uint32_t,
                                                         uint32_t, uint32_t) override {
        auto converter = std::make_unique<FakeColorConverter>(record);
        // The address is remembered so createEncoder can check what it was given.
        converterOutput_ = converter->outputTexture();
        return converter;
    }
    std::unique_ptr<VideoEncoder> createEncoder(VideoDevice*, VideoTexture* input,
                                                const EncoderSettings& settings,
                                                uint32_t vendorId) override {
        record.encoderSettings = settings;
        record.encoderVendor = vendorId;
        // If no converter has been made, the null check makes this false even when the input is
        // null.
        record.encoderGotConverterOutput = converterOutput_ && input == converterOutput_;
        return std::make_unique<FakeEncoder>(script, record, fakeClock, input, settings);
    }
    std::unique_ptr<AudioCapture> createAudioCapture(AudioFrameSink, const std::u16string&, float,
                                                     bool, uint8_t channels) override {
        // Only the channel count is recorded; the sink, device name, volume and mute arguments are
        // not kept.
        record.audioChannels = channels;
        return std::make_unique<FakeAudioCapture>(script, record);
    }
    InputInjector& inputInjector() override { return injector_; }
    const SteadyClock& clock() override { return fakeClock; }
    Sleeper& sleeper() override { return fakeSleeper; }
    // With socketWaits, a wait between frames moves the fake clock one
    // millisecond (the sleeper plays the receiver, as after every sleep) and
    // then looks at the sockets, so a test sees when the session read what
    // arrived; without, the wait sleeps through like the session's others.
    bool waitReadable(const std::vector<const net::Socket*>& sockets, uint32_t ms) override {
        // With the option off, or with nothing to watch, the base class behaviour applies.
        if (!socketWaits || sockets.empty()) return SessionEnvironment::waitReadable(sockets, ms);
        fakeSleeper.sleepMs(1);
        std::vector<bool> ready;
        // A zero timeout polls once, and the result is true when at least one socket reported
        // readable; the per-socket flags are not used.
        return net::wait_any_readable(sockets, 0, ready) > 0;
    }

    bool socketWaits = false;
    SessionScript script;
    SessionRecord record;
    FakeClock fakeClock;
    FakeSleeper fakeSleeper;

  private:
    // The hook runs only in the methods that call this, under their exact method name.
    void called(const std::string& method) {
        if (script.onCall) script.onCall(method);
    }
    // A scripted failure message turns every selection and desktop opening into a SourceChanged
    // error.
    void failIfBroken() const {
        if (script.displayFailure)
            throw EngineError(ErrorCategory::SourceChanged, *script.displayFailure);
    }
    FakeInputInjector injector_;
    // Null until createColorConverter runs, and then the address of the latest converter's output.
    VideoTexture* converterOutput_ = nullptr;
};

}  // namespace zel
