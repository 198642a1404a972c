#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr int64_t kStabilityTestMs = 180000;
// Frame rate, loss, queue and encode time settle only after the first seconds.
inline constexpr int64_t kStabilityGraceMs = 10000;
inline constexpr int kUnstableSamplesInARow = 5;
// A streaming engine rewrites its status every 2 s; one that has not for this
// long is stuck, and its last figures no longer describe the stream.
inline constexpr int64_t kStaleStatusMs = 5000;

// The profile under test, from the first streaming status.
struct StabilityProfile {
    int width = 0, height = 0;
    int fps = 0;  // the receiver's target, else the engine's rate
    int targetBitrateMbps = 0;
};
StabilityProfile stability_profile(std::string_view status);

// What one engine status says about the receiver.
struct StabilitySample {
    double receiverFps = 0;
    int targetFps = 0;  // the receiver's target, else the profile's fps
    double packetLossPercent = 0;
    int maxDecoderQueue = 0;
    int thermalStatus = 0;
    int availableMemoryMb = 0;  // 0: not reported
    double encodeMs = 0;
};
StabilitySample stability_sample(std::string_view status, const StabilityProfile& profile);

// The first rule a sample breaks, in the order they are checked.
enum class HealthRule {
    Healthy,
    LowFrameRate,  // receiver fps below 95 % of its target
    PacketLoss,    // 1 % or more
    DecoderQueue,  // more than 4 frames waiting
    SlowEncode,    // longer than a frame's time
    Thermal,       // thermal status above 2, at any time
    LowMemory,     // 1..127 MB left, at any time
    StaleStatus,   // the engine stopped rewriting its status
};
// Every rule the sample breaks, in the order above; empty when healthy.
// Within the grace period only temperature and memory count.
std::vector<HealthRule> broken_health_rules(const StabilitySample& sample, int64_t elapsedMs);
// The first of them, or Healthy.
HealthRule judge_sample(const StabilitySample& sample, int64_t elapsedMs);
// A short English name of the rule for logs and the console.
const char* health_rule_name(HealthRule rule);
// The names of the rules, joined by ", "; "healthy" for none.
std::string health_rule_names(const std::vector<HealthRule>& rules);

// The test button while running: "TEST 2:59", the time left of testMs.
std::string stability_caption(int64_t elapsedMs, int64_t testMs = kStabilityTestMs);
// The status line while running: frame rates, queue, loss, temperature.
std::string stability_progress_line(const StabilitySample& sample);
// The loss as shown: the first four characters of the value printed with six
// decimals ("0.50", "12.3").
std::string loss_text(double percent);

}  // namespace zel
