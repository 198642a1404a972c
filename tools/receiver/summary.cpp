/*
 * Turns a ReceiverSummary into a one-line JSON object and supplies the nearest-rank percentile
 * used for its latency figures. summary_json appends the fields in a fixed order and works out the
 * frame rates, the video loss percentage and the hostile-input rate from the counters. Strings go
 * through json_escape inside quotes, and each latency vector becomes an object with its sample
 * count and p50, p95 and p99, or null when it holds no samples.
 */
#include "tools/receiver/summary.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace zel::receiver {

// The vector is taken by value, so sorting it leaves the caller's samples in their order.
std::optional<double> percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // With 10 values, p=95 gives ceil(9.5)=10 and so index 9, the largest; p=50 gives rank 5 and
    // so index 4.
    const double rank = std::ceil(p / 100.0 * double(values.size()));
    // A p of 0 or less makes the rank below 1 and picks the smallest value; a p above 100 is
    // clamped to the largest value.
    const size_t index = rank < 1 ? 0 : std::min(values.size() - 1, size_t(rank) - 1);
    return values[index];
}

namespace {

std::string number(double v) {
    return format_number(v);
}
std::string number(uint64_t v) {
    return std::to_string(v);
}
std::string text(const std::string& v) {
    return "\"" + json_escape(v) + "\"";
}

// After the empty check, percentile always returns a value, so each dereference below has one.
std::string latency(const std::vector<double>& values) {
    if (values.empty()) return "null";
    return "{\"samples\":" + std::to_string(values.size()) +
           ",\"p50\":" + number(*percentile(values, 50)) +
           ",\"p95\":" + number(*percentile(values, 95)) +
           ",\"p99\":" + number(*percentile(values, 99)) + "}";
}

}  // namespace

std::string summary_json(const ReceiverSummary& s) {
    // A duration of zero or less reports 0 fps rather than dividing by it.
    const double fps = s.durationSeconds > 0 ? double(s.framesDecoded) / s.durationSeconds : 0;
    const double receivedFps =
        s.durationSeconds > 0 ? double(s.framesReceived) / s.durationSeconds : 0;
    // Loss counts against all video datagrams seen: 990 received and 10 lost gives 10/1000, so 1%.
    const uint64_t videoSpan = s.videoDatagramsReceived + s.videoDatagramsLost;
    const double lossPercent =
        videoSpan ? 100.0 * double(s.videoDatagramsLost) / double(videoSpan) : 0;
    std::string j = "{";
    j += "\"ok\":" + std::string(s.ok ? "true" : "false");
    j += ",\"error\":" + text(s.error);
    j += ",\"endReason\":" + text(s.endReason);
    j += ",\"transport\":" + text(s.transport);
    j += ",\"metadataTag\":" + text(s.metadataTag);
    j += ",\"tcpVideoTag\":" + text(s.tcpVideoTag);
    // The casts pick the integer overload, because a uint16_t or uint8_t converts equally well to
    // double and to uint64_t.
    j += ",\"width\":" + number(uint64_t(s.width));
    j += ",\"height\":" + number(uint64_t(s.height));
    j += ",\"fps\":" + number(uint64_t(s.fps));
    j += ",\"audioChannels\":" + number(uint64_t(s.audioChannels));
    j += ",\"codecId\":" + number(uint64_t(s.codecId));
    j += ",\"durationSeconds\":" + number(s.durationSeconds);
    j += ",\"videoDecoding\":" + std::string(s.videoDecoding ? "true" : "false");
    j += ",\"framesReceived\":" + number(s.framesReceived);
    j += ",\"framesDecoded\":" + number(s.framesDecoded);
    j += ",\"keyFramesReceived\":" + number(s.keyFramesReceived);
    j += ",\"videoBytesReceived\":" + number(s.videoBytesReceived);
    j += ",\"receivedFps\":" + number(receivedFps);
    j += ",\"decodedFps\":" + number(fps);
    j += ",\"framesSuperseded\":" + number(s.framesSuperseded);
    j += ",\"videoDatagramsReceived\":" + number(s.videoDatagramsReceived);
    j += ",\"videoDatagramsLost\":" + number(s.videoDatagramsLost);
    j += ",\"videoLossPercent\":" + number(lossPercent);
    j += ",\"audioDatagramsReceived\":" + number(s.audioDatagramsReceived);
    j += ",\"audioDatagramsLost\":" + number(s.audioDatagramsLost);
    j += ",\"duplicateDatagrams\":" + number(s.duplicateDatagrams);
    j += ",\"audioPackets\":" + number(s.audioPackets);
    j += ",\"audioBytesReceived\":" + number(s.audioBytesReceived);
    j += ",\"audioGaps\":" + number(s.audioGaps);
    j += ",\"audioSamplesDecoded\":" + number(s.audioSamplesDecoded);
    j += ",\"keyFrameRequests\":" + number(s.keyFrameRequests);
    j += ",\"inputEventsSent\":" + number(s.inputEventsSent);
    const auto& h = s.hostile;
    // perSecond is sent divided by the span from the first to the last one sent, and 0 when that
    // span is zero.
    j += ",\"hostileInput\":{\"sent\":" + number(h.sent) + ",\"junk\":" + number(h.junk) +
         ",\"foreignToken\":" + number(h.foreignToken) + ",\"replayed\":" + number(h.replayed) +
         ",\"aged\":" + number(h.aged) + ",\"wrongSlot\":" + number(h.wrongSlot) +
         ",\"seconds\":" + number(h.seconds) +
         ",\"perSecond\":" + number(h.seconds > 0 ? double(h.sent) / h.seconds : 0.0) + "}";
    j += ",\"clockSynced\":" + std::string(s.clockSynced ? "true" : "false");
    // The offset is signed, so it uses to_string; number has no int64_t overload.
    j += ",\"clockOffsetUs\":" + std::to_string(s.clockOffsetUs);
    // An unmeasured round trip is written as JSON null.
    j += ",\"rttMs\":" + (s.rttMs ? number(*s.rttMs) : std::string("null"));
    j += ",\"arrivalLatencyMs\":" + latency(s.arrivalLatencyMs);
    j += ",\"decodeLatencyMs\":" + latency(s.decodeLatencyMs);
    j += ",\"savedFrame\":" + text(s.savedFrame);
    j += ",\"savedAudio\":" + text(s.savedAudio);
    j += "}";
    return j;
}

}  // namespace zel::receiver
