/*
 * Turns a session's receiver reports, per-frame timings and running traffic totals into its
 * periodic streaming status reports. onEvents keeps the latest receiver values and onFrame adds to
 * the interval's frame count and timing sums. takeReport then builds a report on top of
 * first_streaming_status, divides the interval figures by the interval's length and differences
 * the totals against the previous report's. After that it restarts the interval. The session's
 * fixed facts are copied once, at construction.
 */
#include "engine/core/session_status.h"

namespace zel {

namespace {
constexpr char kStreamingMessage[] = "Streaming desktop aktif";
}

// The first interval starts at the session's start, and previous_ starts at zero, so the first
// report counts all traffic since the connection opened.
StatusAccumulator::StatusAccumulator(SessionFacts facts, uint64_t sessionStartNs)
    : facts_(std::move(facts)), intervalStartNs_(sessionStartNs) {}

StatusReport first_streaming_status(const SessionFacts& facts) {
    // Idle fields come from idle_status; only the fixed facts are layered on, with fps still the
    // configured rate rather than a measured one.
    StatusReport s = idle_status("streaming", kStreamingMessage);
    s.backend = facts.backend;
    s.gpu = facts.gpu;
    s.display = facts.display;
    s.width = facts.width;
    s.height = facts.height;
    s.fps = facts.fps;
    return s;
}

void StatusAccumulator::onEvents(const ReceiverEvents& events) {
    if (events.transport) {
        const auto& t = *events.transport;
        // Microsecond figures are kept in milliseconds, e.g. an rttUs of 12500 gives 12.5 ms.
        rttMs_ = t.rttUs / 1000.0;
        decoderQueue_ = t.decoderQueue;
        mediaQueue_ = t.mediaQueue;
    }
    if (events.health) health_ = events.health;
    if (events.audio) {
        const auto& a = *events.audio;
        avSyncMs_ = a.avSyncUs / 1000.0;
        audioUnderruns_ = a.underruns;
        // Buffered samples become milliseconds at 48 kHz: 4800 samples give 100 ms.
        audioBufferedMs_ = a.samplesBuffered * 1000.0 / 48000.0;
        // The rate is measured between two reports; a report that does not
        // move the receiver's clock forward, or plays nothing, says nothing.
        if (lastAudioReport_ && a.timestampUs > lastAudioReport_->timestampUs &&
            a.samplesPlayed != lastAudioReport_->samplesPlayed) {
            // Worked example: 48000 then 96000 samples played at receiver times 1,000,000 and
            // 2,000,000 µs give 48000 × 1e6 / 1e6 = 48000 samples per second.
            receiverAudioSampleRate_ =
                double(uint32_t(a.samplesPlayed - lastAudioReport_->samplesPlayed)) * 1'000'000.0 /
                double(a.timestampUs - lastAudioReport_->timestampUs);
        }
        lastAudioReport_ = a;
    }
    // Once set, startupMs_ is never cleared, so decoderStarted() stays true for the rest of the
    // session.
    if (events.decoderStartedUs) startupMs_ = *events.decoderStartedUs / 1000.0;
    if (events.referenceRecoveredUs) referenceRecoveryMs_ = *events.referenceRecoveredUs / 1000.0;
}

void StatusAccumulator::onFrame(uint64_t captureNs, uint64_t encodeNs) {
    ++frames_;
    captureSumMs_ += double(captureNs) / 1e6;
    encodeSumMs_ += double(encodeNs) / 1e6;
}

StatusReport StatusAccumulator::takeReport(uint64_t nowNs, const TrafficTotals& totals,
                                           const LiveValues& live) {
    // With 100 frames over 2.5 s, fps becomes 40 and each average is the sum divided by 100.
    const double seconds = double(nowNs - intervalStartNs_) / 1e9;
    const uint64_t sent = totals.videoDatagrams - previous_.videoDatagrams;
    const uint64_t withheld = totals.withheldDatagrams - previous_.withheldDatagrams;

    StatusReport s = first_streaming_status(facts_);
    s.fps = seconds > 0 ? frames_ / seconds : 0;
    s.captureMs = frames_ ? captureSumMs_ / frames_ : 0;
    s.encodeMs = frames_ ? encodeSumMs_ / frames_ : 0;
    s.bitrateMbps = s.targetBitrateMbps = live.bitrateMbps;
    // Bytes include headers: 2,500,000 bytes × 8 over 2.5 s give 8 Mbps.
    s.mediaBitrateMbps =
        seconds > 0 ? double(totals.bytes - previous_.bytes) * 8 / seconds / 1e6 : 0;
    // Withheld datagrams as a share of all video datagrams, e.g. 100 withheld and 900 sent give 10
    // %; zero when neither moved.
    s.injectedPacketLossPercent =
        withheld + sent == 0 ? 0 : double(withheld) * 100 / double(withheld + sent);
    s.rttMs = rttMs_;
    s.packetLossPercent = live.maxLossPercent;
    s.decoderQueue = decoderQueue_;
    s.mediaQueue = mediaQueue_;
    s.avSyncMs = avSyncMs_;
    s.audioUnderruns = audioUnderruns_;
    s.audioBufferedMs = audioBufferedMs_;
    s.hostAudioPacketsPerSecond =
        seconds > 0 ? double(totals.audioPackets - previous_.audioPackets) / seconds : 0;
    s.receiverAudioSampleRate = receiverAudioSampleRate_;
    s.audioDevice = live.audioDevice;
    s.audioError = live.audioError;
    s.audioVolumePercent = live.volume * 100;
    s.audioMuted = live.muted;
    s.cursorVisible = live.cursorVisible;
    s.cursorCapable = live.cursorCapable;
    s.startupMs = startupMs_;
    s.referenceRecoveryMs = referenceRecoveryMs_;
    // Without any health report yet, these fields keep the values first_streaming_status gave
    // them.
    if (health_) {
        s.receiverFps = health_->fps;
        s.receiverTargetFps = health_->targetFps;
        s.receiverMaxDecoderQueue = health_->maxDecoderQueue;
        s.receiverThermalStatus = health_->thermalStatus;
        s.receiverAvailableMemoryMb = health_->availableMemoryMb;
    }
    s.receiverHevcCapable = facts_.receiverHevcCapable;
    s.codec = facts_.codec;
    s.audioChannels = facts_.audioChannels;

    // The totals and the interval start are stored before returning, so the next report measures
    // only what happens after this one.
    previous_ = totals;
    intervalStartNs_ = nowNs;
    frames_ = 0;
    captureSumMs_ = encodeSumMs_ = 0;
    return s;
}

}  // namespace zel
