#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zel::impair {

// What one direction of the proxy does to the datagrams that pass it. All
// off by default; percentages are of datagrams.
struct ImpairmentSettings {
    double lossPercent = 0;     // each datagram lost on its own
    double burstPercent = 0;    // chance that a burst of losses starts here
    double burstLength = 0;     // mean datagrams a burst loses (at least 1)
    double reorderPercent = 0;  // held back by reorderDelayMs so later ones overtake
    int reorderDelayMs = 5;
    double duplicatePercent = 0;     // sent twice
    int delayMs = 0;                 // added to every datagram
    int jitterMs = 0;                // +- around the delay, uniformly
    uint64_t rateBitsPerSecond = 0;  // 0: no limit
    int queueLimitMs = 100;          // a rate-limited datagram waiting longer is dropped

    bool operator==(const ImpairmentSettings&) const = default;
};

// "loss=10,burst=1,burst-length=8,reorder=5,reorder-delay=5,duplicate=2,
// delay=20,jitter=5,rate=8M,queue=100" with any of the keys in any order,
// "off" or "" for none. Rates take k, M and G. Nothing for a bad text.
std::optional<ImpairmentSettings> parse_impairment(std::string_view text);
std::string describe(const ImpairmentSettings& settings);

// Counts of one direction.
struct ImpairmentCounts {
    uint64_t datagrams = 0;  // offered
    uint64_t sent = 0;       // copies scheduled to leave, duplicates included
    uint64_t lost = 0;       // by lossPercent
    uint64_t burstLost = 0;  // inside bursts
    uint64_t rateDropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t bytesSent = 0;
};

// The decisions for one direction: for each datagram when its copies leave
// (none when it is lost). Deterministic for a seed; times in nanoseconds of
// any steady clock. Not thread-safe.
class Impairment {
  public:
    explicit Impairment(ImpairmentSettings settings = {}, uint64_t seed = 1);
    void setSettings(const ImpairmentSettings& settings);
    const ImpairmentSettings& settings() const { return settings_; }

    // Departure times of the copies of a datagram of `bytes` offered at nowNs.
    std::vector<uint64_t> schedule(uint64_t nowNs, size_t bytes);
    const ImpairmentCounts& counts() const { return counts_; }

  private:
    bool chance(double percent);

    ImpairmentSettings settings_;
    std::mt19937_64 random_;
    bool inBurst_ = false;
    uint64_t rateFreeNs_ = 0;  // when the rate limiter's link is free again
    ImpairmentCounts counts_;
};

}  // namespace zel::impair
