/*
 * Implements the per-session bitrate controller and the key-frame rule. onTurn folds each turn's
 * transport reports into good and bad streaks. Health reports can only push those streaks toward
 * congestion. At most one bitrate step per turn is requested through the SetBitrate callback,
 * after a 5 s warm-up and 3 s after the last change. The lossReport and bitrateChanged flags that
 * a turn leaves are the inputs decide_key_frame expects for the same turn. maxLossPercent_ keeps
 * the worst loss seen since resetIntervalLoss.
 */
#include "engine/core/adaptive_bitrate.h"

#include <algorithm>

#include "base/text.h"

namespace zel {

namespace {
constexpr uint64_t kSecond = 1'000'000'000ull;

// For example, 3355443 prints as "3.35544".
std::string mbps(uint32_t bitsPerSecond) {
    return format_number(bitsPerSecond / 1'000'000.0);
}
}  // namespace

// max_ is the configured bitrate and the ceiling for increases; lastChangeNs_ starts at session
// start, so the spacing guard also counts from there.
AdaptiveBitrate::AdaptiveBitrate(uint32_t configuredBitrate, bool adaptive, uint64_t sessionStartNs)
    : current_(configuredBitrate),
      max_(configuredBitrate),
      adaptive_(adaptive),
      sessionStartNs_(sessionStartNs),
      lastChangeNs_(sessionStartNs) {}

void AdaptiveBitrate::onTurn(const TurnFeedback& feedback, uint64_t nowNs,
                             const SetBitrate& setBitrate, std::vector<std::string>& log) {
    // Cleared first so that both flags describe only this turn, including turns with no transport
    // report.
    lossReport_ = false;
    bitrateChanged_ = false;
    if (feedback.transport) {
        const TransportFeedback& t = *feedback.transport;
        const uint64_t total = uint64_t(t.lost) + t.received;
        // A report with nothing received and nothing lost counts as 0 % loss.
        const double lossPercent = total == 0 ? 0.0 : double(t.lost) * 100.0 / double(total);
        // The maximum lasts until resetIntervalLoss. One report of 1 lost in 100 therefore keeps
        // every later report congested, however clean, until the interval is reset.
        maxLossPercent_ = std::max(maxLossPercent_, lossPercent);
        lossReport_ = t.lost > 0;
        const bool congested = maxLossPercent_ >= 1.0 || t.mediaQueue >= 8 || t.decoderQueue > 2;
        if (congested) {
            ++badStreak_;
            goodStreak_ = 0;
        } else {
            ++goodStreak_;
            badStreak_ = 0;
        }
        // Streaks keep growing while the guards hold, so a step can fire on the first report after
        // a guard lapses.
        if (adaptive_ && nowNs >= sessionStartNs_ + 5 * kSecond &&
            nowNs >= lastChangeNs_ + 3 * kSecond) {
            if (badStreak_ >= 2 && current_ > kFloorBitrate) {
                // Four fifths, computed in 64 bits and raised to the floor. 20 000 000 becomes 16
                // 000 000, and 3 355 443 would give 2 684 354, so the result is 3 000 000.
                const uint32_t next =
                    std::max<uint32_t>(kFloorBitrate, uint32_t(uint64_t(current_) * 4 / 5));
                // On refusal nothing changes, streaks included, so the next congested report asks
                // again.
                if (setBitrate(next)) {
                    current_ = next;
                    bitrateChanged_ = true;
                    lastChangeNs_ = nowNs;
                    badStreak_ = 0;
                    // Both streaks restart, so another step needs a fresh streak.
                    goodStreak_ = 0;
                    log.push_back("Adaptive bitrate reduced to " + mbps(next) + " Mbps");
                }
            } else if (goodStreak_ >= 15 && current_ < max_) {
                // Adds 2 Mbps capped at max_: 10 240 000 becomes 12 240 000, and 19 240 000 would
                // become 20 000 000 for a 20 Mbps configuration.
                const uint32_t next =
                    uint32_t(std::min<uint64_t>(uint64_t(current_) + 2'000'000, max_));
                if (setBitrate(next)) {
                    current_ = next;
                    bitrateChanged_ = true;
                    lastChangeNs_ = nowNs;
                    goodStreak_ = 0;
                    log.push_back("Adaptive bitrate increased to " + mbps(next) + " Mbps");
                }
            }
        }
    }
    // Health is handled after the transport decision, so it affects only later turns. Thermal
    // status 2 or more, or 1 to 127 MB of free memory (0 counts as unreported), sets badStreak_ to
    // at least 2. One congested transport report then steps down.
    if (feedback.health) {
        const HealthFeedback& h = *feedback.health;
        maxLossPercent_ = std::max(maxLossPercent_, h.lossPercent);
        if (h.thermalStatus >= 2 || (h.availableMemoryMb >= 1 && h.availableMemoryMb <= 127)) {
            badStreak_ = std::max<uint32_t>(badStreak_, 2);
            goodStreak_ = 0;
        }
    }
}

KeyFrameDecision decide_key_frame(uint32_t frameSequence, bool udpTransport, uint32_t fps,
                                  uint8_t visualProfile, bool lossReport, bool bitrateChanged,
                                  bool keyFrameRequested) {
    // UDP forces only the first frame; other transports force the first three.
    const bool startupKey = udpTransport ? frameSequence == 0 : frameSequence < 3;
    bool periodicKey = false;
    // With fps 60, profile 6 keys frames 0, 600, 1200 and so on; profiles 1 to 5 key every 60th
    // frame. Other profiles get no periodic key. fps 0 disables periodic keys instead of taking a
    // modulo by zero.
    if (visualProfile == 6) {
        periodicKey = fps != 0 && frameSequence % (fps * 10) == 0;
    } else if (visualProfile >= 1 && visualProfile <= 5) {
        periodicKey = fps != 0 && frameSequence % fps == 0;
    }
    const bool feedback = lossReport || bitrateChanged || keyFrameRequested;
    // Startup and periodic keys are forced without an announcement; only feedback sets announce.
    return {startupKey || periodicKey || feedback, feedback};
}

std::string forced_idr_line(uint32_t sequence, bool keyFrameRequested, bool lossReport,
                            bool bitrateChanged, size_t encodedBytes, bool keyFlag) {
    // The "feedback" field carries keyFrameRequested.
    auto flag = [](bool b) { return b ? "1" : "0"; };
    return "Forced IDR sequence=" + std::to_string(sequence) +
           " feedback=" + flag(keyFrameRequested) + " lossReport=" + flag(lossReport) +
           " bitrateChange=" + flag(bitrateChanged) +
           " encodedBytes=" + std::to_string(encodedBytes) + " keyFlag=" + flag(keyFlag);
}

}  // namespace zel
