#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/status_file.h"
#include "engine/protocol/receiver_connection.h"

namespace zel {

// What the status file shows of a session that does not change once its
// chain is built.
struct SessionFacts {
    std::string backend;  // the encoder's backend name
    std::string gpu;
    std::string display;
    std::string codec;  // the encoder's bitstream format
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;  // the configured rate
    bool receiverHevcCapable = false;
    uint8_t audioChannels = 2;  // the stream's audio layout
};

// Running totals of the connection and the audio sink; each report shows the
// increase since the previous one.
struct TrafficTotals {
    uint64_t bytes = 0;  // video and audio, headers included
    uint64_t videoDatagrams = 0;
    uint64_t withheldDatagrams = 0;  // kept back by the test impairment
    uint64_t audioPackets = 0;
};

// Values the session reads at report time from its other parts.
struct LiveValues {
    double bitrateMbps = 0;
    double maxLossPercent = 0;  // since the previous report
    std::string audioDevice;
    std::string audioError;
    float volume = 1.0f;
    bool muted = false;
    bool cursorVisible = false;
    bool cursorCapable = false;
};

// The write when streaming begins: the configured rate, everything else as
// outside a session.
StatusReport first_streaming_status(const SessionFacts& facts);

// Collects a session's figures turn by turn and builds the periodic
// "streaming" report every 2 seconds: the interval counters (frames, capture
// and encode time) restart with each report, the traffic totals are
// differenced against the previous report's, and the receiver's latest
// report values are kept. Session thread only.
class StatusAccumulator {
  public:
    static constexpr uint64_t kIntervalNs = 2'000'000'000;

    StatusAccumulator(SessionFacts facts, uint64_t sessionStartNs);

    // Keeps what this turn's receiver reports say.
    void onEvents(const ReceiverEvents& events);
    // One frame of the loop: capture took captureNs, the receiver poll and
    // encode encodeNs.
    void onFrame(uint64_t captureNs, uint64_t encodeNs);

    bool decoderStarted() const { return startupMs_.has_value(); }
    // True once a report is due.
    bool due(uint64_t nowNs) const { return nowNs - intervalStartNs_ >= kIntervalNs; }
    // The report for the interval that ends now; the next interval starts.
    StatusReport takeReport(uint64_t nowNs, const TrafficTotals& totals, const LiveValues& live);

  private:
    SessionFacts facts_;
    uint64_t intervalStartNs_;
    uint32_t frames_ = 0;
    double captureSumMs_ = 0;
    double encodeSumMs_ = 0;
    TrafficTotals previous_;

    double rttMs_ = 0;
    int64_t decoderQueue_ = 0;
    int64_t mediaQueue_ = 0;
    double avSyncMs_ = 0;
    int64_t audioUnderruns_ = 0;
    double audioBufferedMs_ = 0;
    double receiverAudioSampleRate_ = 0;
    std::optional<protocol::AudioReport> lastAudioReport_;
    std::optional<double> startupMs_;
    std::optional<double> referenceRecoveryMs_;
    std::optional<ReceiverEvents::Health> health_;
};

}  // namespace zel
