#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/core/adaptive_bitrate.h"
#include "engine/core/control_file.h"
#include "engine/core/engine_settings.h"
#include "engine/core/session_environment.h"
#include "engine/core/session_setup.h"
#include "engine/core/session_status.h"
#include "engine/protocol/receiver_connection.h"

namespace zel {

// The session's PC sound: the capture worker, its sink into the connection,
// and the rule that starts a stopped worker again at most once a second. The
// worker stops before this object (and so before the connection) goes away.
class SessionAudio {
  public:
    SessionAudio(ReceiverConnection& connection, SessionEnvironment& environment,
                 const EngineSettings& settings, const ReceiverFacts& receiver, uint8_t layout);
    ~SessionAudio();
    SessionAudio(const SessionAudio&) = delete;
    SessionAudio& operator=(const SessionAudio&) = delete;

    void restartIfStopped(uint64_t nowNs);
    void apply(const ControlValues& control);
    void stop();
    // Packets the connection accepted; read while the worker counts.
    uint64_t packetsSent() const { return packetsSent_.load(); }
    const AudioCapture& capture() const { return *capture_; }

  private:
    static constexpr uint64_t kRestartIntervalNs = 1'000'000'000;

    std::atomic<uint64_t> packetsSent_{0};  // incremented by the worker's sink
    std::unique_ptr<AudioCapture> capture_;
    bool wanted_;
    uint64_t lastAttemptNs_;
};

// One line per sent frame (sequence, capture and sent time in steady-clock
// microseconds, size, key flag) for the end-to-end benchmark, written only
// when the environment variable ZEL_ENGINE_FRAME_LOG names a file.
class FrameTimingLog {
  public:
    explicit FrameTimingLog(const SteadyClock& clock);
    ~FrameTimingLog();
    FrameTimingLog(const FrameTimingLog&) = delete;
    FrameTimingLog& operator=(const FrameTimingLog&) = delete;
    void sent(uint32_t sequence, const EncodedVideoFrame& frame);

  private:
    const SteadyClock& clock_;
    std::FILE* file_ = nullptr;
};

// The paced loop of a session: one turn per frame captures, reads the
// receiver, applies the bitrate and key-frame rules, injects input, encodes
// and sends, and writes the status every 2 seconds. Between turns it waits
// for the receiver as well as for the next frame's deadline: input is
// injected and clock pings are answered the moment they arrive, while
// reports, key-frame requests and an end request wait for the next turn.
// Session thread only.
class SessionLoop {
  public:
    SessionLoop(ReceiverConnection& connection, const EngineSettings& settings,
                const ReceiverFacts& receiver, VideoChain& video, SessionAudio& audio,
                StatusAccumulator& status, SessionEnvironment& environment, uint64_t startNs);

    // Turns while the receiver stays connected, until it asks to end or a
    // send fails. Throws what the source or encoder throws.
    void run();

    bool endedByReceiver() const { return endedByReceiver_; }
    bool impairmentStarted() const { return impairment_.started; }

  private:
    // One turn; false leaves the loop.
    bool turn();
    void applyControlFile(uint64_t nowNs);
    void runTestImpairment(uint64_t nowNs);
    void applyReports(const ReceiverEvents& events);
    void injectEvents(const ReceiverEvents& events);
    EncodedVideoFrame encode(const CapturedFrame& frame, bool keyFrameRequested);
    void writePeriodicStatus(uint64_t nowNs);
    void pace(uint64_t nowNs);
    // Until the next deadline: what the receiver sends meanwhile.
    void waitForNextFrame();

    ReceiverConnection& connection_;
    const EngineSettings& settings_;
    VideoChain& video_;
    SessionAudio& audio_;
    StatusAccumulator& status_;
    InputInjector& injector_;
    SessionEnvironment& environment_;
    const SteadyClock& clock_;

    const uint64_t startNs_;
    const uint64_t frameIntervalNs_;
    uint64_t nextDeadlineNs_;
    uint32_t frameSequence_ = 0;
    AdaptiveBitrate bitrate_;
    ControlValues control_;
    // Read between turns, for the next turn: everything but the input,
    // which was injected as it came.
    ReceiverEvents betweenTurns_;
    std::optional<uint64_t> lastControlNs_;
    // Starts true when the receiver draws its own pointer; the first pointer
    // event sets it for good.
    bool pointerHidden_;
    bool inputAnnounced_ = false;
    bool endedByReceiver_ = false;
    struct {
        bool started = false;
        bool ended = false;
    } impairment_;
    FrameTimingLog frameLog_;
};

}  // namespace zel
