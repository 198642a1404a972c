/*
 * Drives one streaming session frame by frame. SessionAudio owns the PC-sound capture, whose sink
 * forwards each packet to the connection and counts the ones it accepts. SessionLoop::run repeats
 * turn until the connection dies or a turn returns false. Each turn rereads the control file,
 * steps the test impairment and restarts stopped audio. It then acquires a picture, merges the
 * events gathered between turns with a fresh poll, feeds reports to the bitrate controller,
 * injects input, and encodes and sends. Last it writes status and paces to the next deadline,
 * injecting input that arrives during that wait. FrameTimingLog appends one line per sent frame.
 */
#include "engine/core/session_loop.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/console.h"

namespace zel {

namespace {
constexpr uint64_t kMsNs = 1'000'000ull;
constexpr uint64_t kSecondNs = 1'000'000'000ull;
// The control file is reread at most once every 50 ms.
constexpr uint64_t kControlIntervalNs = 50 * kMsNs;
}  // namespace

SessionAudio::SessionAudio(ReceiverConnection& connection, SessionEnvironment& environment,
                           const EngineSettings& settings, const ReceiverFacts& receiver,
                           uint8_t layout)
    : capture_(environment.createAudioCapture(
          [&connection, this](const EncodedAudioFrame& packet) {
              // The send result goes back to the capture worker, and only accepted packets are
              // counted.
              const bool sent = connection.sendAudioPacket(packet);
              if (sent) ++packetsSent_;
              return sent;
          },
          settings.audioDevice, settings.audioVolume, settings.audioMuted, layout)),
      wanted_(receiver.wantsAudio),
      lastAttemptNs_(environment.clock().nowNs()) {
    // When the receiver does not want audio, the worker is never started, and restartIfStopped
    // also returns at once.
    if (wanted_) capture_->start();
}

SessionAudio::~SessionAudio() {
    stop();
}

void SessionAudio::restartIfStopped(uint64_t nowNs) {
    // Example: the last attempt was at 5.0 s and the worker has stopped. Turns up to 5.999 s
    // return here; the turn at 6.0 s restarts it and records 6.0 s.
    if (!wanted_ || capture_->isActive() || nowNs - lastAttemptNs_ < kRestartIntervalNs) return;
    lastAttemptNs_ = nowNs;
    capture_->start();
}

void SessionAudio::apply(const ControlValues& control) {
    // Both values are pushed on every control read, even when they have not changed.
    capture_->setVolume(control.volume);
    capture_->setMuted(control.muted);
}

void SessionAudio::stop() {
    capture_->stop();
}

FrameTimingLog::FrameTimingLog(const SteadyClock& clock) : clock_(clock) {
    const char* path = std::getenv("ZEL_ENGINE_FRAME_LOG");
    // An unset or empty variable leaves file_ null, and sent then does nothing. Opening in append
    // mode keeps lines from earlier runs.
    if (path != nullptr && *path != 0) file_ = std::fopen(path, "a");
}

FrameTimingLog::~FrameTimingLog() {
    if (file_) std::fclose(file_);
}

void FrameTimingLog::sent(uint32_t sequence, const EncodedVideoFrame& frame) {
    if (!file_) return;
    // The fields are the sequence, the frame's capture timestamp, the current steady-clock time in
    // microseconds, the payload size, and 1 or 0 for a key frame.
    std::fprintf(file_, "%u %llu %llu %zu %d\n", sequence,
                 static_cast<unsigned long long>(frame.timestampUs),
                 static_cast<unsigned long long>(clock_.nowUs()), frame.data.size(),
                 frame.keyFrame ? 1 : 0);
}

// frameIntervalNs_ is 1e9 / fps, truncated; at 60 fps that gives 16,666,666 ns. The first deadline
// is startNs, so the first pace moves it to startNs plus one interval.
SessionLoop::SessionLoop(ReceiverConnection& connection, const EngineSettings& settings,
                         const ReceiverFacts& receiver, VideoChain& video, SessionAudio& audio,
                         StatusAccumulator& status, SessionEnvironment& environment,
                         uint64_t startNs)
    : connection_(connection),
      settings_(settings),
      video_(video),
      audio_(audio),
      status_(status),
      injector_(environment.inputInjector()),
      environment_(environment),
      clock_(environment.clock()),
      startNs_(startNs),
      frameIntervalNs_(kSecondNs / settings.fps),
      nextDeadlineNs_(startNs),
      bitrate_(settings.bitrate, settings.adaptiveBitrate, startNs),
      control_{settings.audioVolume, settings.audioMuted, settings.showCursor},
      pointerHidden_(receiver.drawsPointer),
      frameLog_(environment.clock()) {}

void SessionLoop::run() {
    while (connection_.isAlive() && turn()) {
    }
    // The seconds are truncated: a limit of 7.5e9 ns is printed as 7.
    if (connection_.receiverWentSilent()) {
        console_out("Receiver sent nothing for " +
                    std::to_string(connection_.silenceLimitNs() / 1'000'000'000) +
                    " seconds; session ended");
    }
}

bool SessionLoop::turn() {
    const uint64_t now = clock_.nowNs();
    applyControlFile(now);
    runTestImpairment(now);
    audio_.restartIfStopped(now);

    // The span t0 to t1 times picture acquisition. The span t2 to t3 covers polling, reports,
    // injection and encoding. Both spans go to status_.onFrame.
    const uint64_t t0 = clock_.nowNs();
    CapturedFrame frame = video_.source->acquireFrame(0);
    const uint64_t t1 = clock_.nowNs();
    // A repeated picture is encoded again from the unchanged textures.
    if (frame.isNew) video_.processNewPicture();
    // The encoder reads the chain's last stage (scaler or converter output), not the raw capture
    // texture. A turn always encodes, even when no new picture arrived.
    frame.texture = video_.encoderInput;

    const uint64_t t2 = clock_.nowNs();
    // This takes the events stored while waiting and leaves betweenTurns_ empty, so a key-frame or
    // end request that arrived during the wait is acted on now, exactly once.
    ReceiverEvents events = std::exchange(betweenTurns_, {});
    events.add(connection_.pollReceiver());
    // The end request is checked before reports and input, so none of this turn's input is
    // injected.
    if (events.endRequested) {
        console_out("Authenticated session end requested by receiver");
        endedByReceiver_ = true;
        return false;
    }
    applyReports(events);
    injectEvents(events);

    const EncodedVideoFrame encoded = encode(frame, events.keyFrameRequested);
    const uint64_t t3 = clock_.nowNs();
    if (encoded.hasOutput) {
        // A failed send ends the session. The frame is logged only after a successful send.
        if (!connection_.sendVideoFrame(encoded)) return false;
        frameLog_.sent(frameSequence_, encoded);
    }

    status_.onFrame(t1 - t0, t3 - t2);
    const uint64_t afterNs = clock_.nowNs();
    writePeriodicStatus(afterNs);
    pace(afterNs);
    // The sequence advances on every completed turn, even when the encoder produced no output.
    ++frameSequence_;
    return true;
}

void SessionLoop::applyControlFile(uint64_t nowNs) {
    // The first call always reads, because lastControlNs_ starts empty. Example: after a read at
    // 100 ms, a turn at 140 ms skips and a turn at 150 ms reads again.
    if (lastControlNs_ && nowNs - *lastControlNs_ < kControlIntervalNs) return;
    lastControlNs_ = nowNs;
    control_ = readControl(settings_.controlFile, control_);
    audio_.apply(control_);
    // Turning the cursor off always hides it. Turning it on shows it only while the receiver is
    // not drawing its own pointer, which avoids drawing two.
    if (!control_.showCursor) {
        video_.source->setCursorVisible(false);
    } else if (!pointerHidden_) {
        video_.source->setCursorVisible(true);
    }
}

void SessionLoop::runTestImpairment(uint64_t nowNs) {
    if (settings_.testDropEvery == 0) return;
    // Example: with a delay of 10 s and a duration of 5 s, drops begin on the first turn at or
    // after startNs + 10 s and stop on the first turn at or after +15 s. The started and ended
    // flags make each transition happen once.
    const uint64_t start = startNs_ + uint64_t(settings_.testDropDelaySeconds) * kSecondNs;
    const uint64_t end = start + uint64_t(settings_.testDropDurationSeconds) * kSecondNs;
    if (!impairment_.started && nowNs >= start) {
        impairment_.started = true;
        connection_.setDropInterval(settings_.testDropEvery);
        console_out("Test video impairment started");
    }
    if (impairment_.started && !impairment_.ended && nowNs >= end) {
        impairment_.ended = true;
        connection_.setDropInterval(0);
        console_out("Test video impairment ended");
    }
}

void SessionLoop::applyReports(const ReceiverEvents& events) {
    // Transport and health reports are optional, and only the ones present in this turn's events
    // are passed on.
    TurnFeedback feedback;
    feedback.keyFrameRequested = events.keyFrameRequested;
    if (events.transport) {
        const auto& t = *events.transport;
        feedback.transport = TransportFeedback{t.received, t.lost, t.decoderQueue, t.mediaQueue};
    }
    if (events.health) {
        feedback.health = HealthFeedback{events.health->lossPercent, events.health->thermalStatus,
                                         events.health->availableMemoryMb};
    }
    status_.onEvents(events);
    std::vector<std::string> lines;
    // The controller applies a new rate through the encoder's setBitrate. Its log lines are
    // printed after it returns.
    bitrate_.onTurn(
        feedback, clock_.nowNs(),
        [this](uint32_t bitsPerSecond) { return video_.encoder->setBitrate(bitsPerSecond); },
        lines);
    for (const auto& line : lines) console_out(line);
}

void SessionLoop::injectEvents(const ReceiverEvents& events) {
    for (const RemoteInputEvent& event : events.inputEvents) {
        // The receiver now shows its own pointer: drawing it into the picture
        // too would show two.
        if (is_pointer_kind(event.kind) && !pointerHidden_) {
            video_.source->setCursorVisible(false);
            pointerHidden_ = true;
        }
        // The announcement is made once per session, on the first event the injector accepts.
        if (injector_.inject(event) && !inputAnnounced_) {
            inputAnnounced_ = true;
            console_out("Remote input channel active");
        }
    }
}

EncodedVideoFrame SessionLoop::encode(const CapturedFrame& frame, bool keyFrameRequested) {
    const KeyFrameDecision key = decide_key_frame(
        frameSequence_, connection_.udpActive(), settings_.fps, settings_.visualProfile,
        bitrate_.lossReport(), bitrate_.bitrateChanged(), keyFrameRequested);
    // key.force makes the encoder produce a key frame. key.announce only decides whether the
    // decision is logged.
    EncodedVideoFrame encoded = video_.encoder->encode(frame, frameSequence_, key.force);
    if (key.announce) {
        console_out(forced_idr_line(
            frameSequence_, keyFrameRequested, bitrate_.lossReport(), bitrate_.bitrateChanged(),
            encoded.hasOutput ? encoded.data.size() : 0, encoded.hasOutput && encoded.keyFrame));
    }
    return encoded;
}

void SessionLoop::writePeriodicStatus(uint64_t nowNs) {
    if (!status_.due(nowNs)) return;
    // Video and audio bytes are added into a single byte total.
    const TrafficTotals totals{connection_.videoBytes() + connection_.audioBytes(),
                               connection_.videoDatagrams(), connection_.droppedDatagrams(),
                               audio_.packetsSent()};
    LiveValues live;
    // Converts bits per second to Mbps: 8,000,000 becomes 8.0.
    live.bitrateMbps = bitrate_.currentBitrate() / 1e6;
    live.maxLossPercent = bitrate_.maxLossPercent();
    live.audioDevice = audio_.capture().deviceName();
    live.audioError = audio_.capture().lastError();
    live.volume = control_.volume;
    live.muted = control_.muted;
    live.cursorVisible = video_.source->cursorVisible();
    live.cursorCapable = video_.source->cursorSupported();
    writeStatus(settings_.statusFile, status_.takeReport(nowNs, totals, live));
    // Clearing the interval loss after each report means the next report's maximum loss covers
    // only its own interval.
    bitrate_.resetIntervalLoss();
}

// Deadline pacing: a turn that ran late shortens the next sleep, but a
// deadline more than one frame behind restarts from now, so a slow turn never
// turns into a burst of frames.
void SessionLoop::pace(uint64_t nowNs) {
    // Example at a 16.67 ms interval with the deadline at D. A turn ending at D+5 ms moves the
    // deadline to D+16.67 and waits about 11.7 ms. A turn ending at D+40 finds D+33.3 behind it,
    // so the deadline becomes now and no wait happens.
    nextDeadlineNs_ += frameIntervalNs_;
    if (nextDeadlineNs_ + frameIntervalNs_ < nowNs) nextDeadlineNs_ = nowNs;
    waitForNextFrame();
}

// Waits in whole milliseconds, rounded up, until the deadline has passed. A
// flood cannot hold the frame back: each wake-up reads at most one batch of
// datagrams and the deadline is checked after each.
void SessionLoop::waitForNextFrame() {
    constexpr uint64_t kMs = 1'000'000;
    const auto sockets = connection_.inputSockets();
    for (;;) {
        const uint64_t now = clock_.nowNs();
        if (now >= nextDeadlineNs_) return;
        // Rounding up stops the wait from ending just short of the deadline. Example: 2.3 ms left
        // gives a 3 ms wait.
        const auto ms = uint32_t((nextDeadlineNs_ - now + kMs - 1) / kMs);
        // When nothing is readable, the clock is checked again; after a full-length wait that
        // normally ends the loop.
        if (!environment_.waitReadable(sockets, ms)) continue;
        ReceiverEvents arrived = connection_.pollReceiver();
        injectEvents(arrived);
        // Input has already been injected, so it is cleared to keep the next turn from injecting
        // it a second time.
        arrived.inputEvents.clear();
        betweenTurns_.add(std::move(arrived));
    }
}

}  // namespace zel
