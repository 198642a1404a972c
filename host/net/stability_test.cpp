/*
 * Turns engine status JSON into a test profile and per-status samples, checks each sample against
 * fixed health thresholds, and builds the texts shown while a stability test runs. The profile is
 * read once and gives stability_sample its fallback target rate. broken_health_rules is the one
 * place the thresholds are applied; judge_sample and health_rule_names build on its list.
 */
#include "host/net/stability_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/json.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// llround rounds halves away from zero, so 59.5 gives 60 and 29.4 gives 29.
int rounded(double v) {
    return int(std::llround(v));
}

// Replaces the first occurrence of pattern in text.
void replace_first(std::string& text, std::string_view pattern, const std::string& with) {
    const size_t at = text.find(pattern);
    if (at != std::string::npos) text.replace(at, pattern.size(), with);
}

}  // namespace

StabilityProfile stability_profile(std::string_view s) {
    StabilityProfile p;
    p.width = jsonInt(s, "width", 0);
    p.height = jsonInt(s, "height", 0);
    const int engineFps = rounded(jsonDouble(s, "fps", 0));
    const int receiverTarget = jsonInt(s, "receiverTargetFps", 0);
    // A positive receiver target wins; otherwise the engine's rate is used, e.g. receiverTargetFps
    // 0 and fps 59.94 give 60.
    p.fps = receiverTarget > 0 ? receiverTarget : engineFps;
    p.targetBitrateMbps = rounded(jsonDouble(s, "targetBitrateMbps", 0));
    return p;
}

StabilitySample stability_sample(std::string_view s, const StabilityProfile& profile) {
    StabilitySample x;
    x.receiverFps = jsonDouble(s, "receiverFps", 0);
    const int target = jsonInt(s, "receiverTargetFps", 0);
    x.targetFps = target > 0 ? target : profile.fps;
    x.packetLossPercent = jsonDouble(s, "packetLossPercent", 0);
    x.maxDecoderQueue = jsonInt(s, "receiverMaxDecoderQueue", 0);
    x.thermalStatus = jsonInt(s, "receiverThermalStatus", 0);
    x.availableMemoryMb = jsonInt(s, "receiverAvailableMemoryMb", 0);
    x.encodeMs = jsonDouble(s, "encodeMs", 0);
    return x;
}

std::vector<HealthRule> broken_health_rules(const StabilitySample& x, int64_t elapsedMs) {
    std::vector<HealthRule> broken;
    if (elapsedMs >= kStabilityGraceMs) {
        // A receiverFps of 0 never counts. With target 60 the limit is 57, so 56.9 breaks the rule
        // and 57 does not.
        if (x.receiverFps > 0 && x.receiverFps < 0.95 * x.targetFps) {
            broken.push_back(HealthRule::LowFrameRate);
        }
        if (x.packetLossPercent >= 1) broken.push_back(HealthRule::PacketLoss);
        if (x.maxDecoderQueue > 4) broken.push_back(HealthRule::DecoderQueue);
        // One frame time at 60 fps is 16.67 ms, so encodeMs 17 breaks it. The max with 1 keeps a
        // target of 0 from dividing by zero and sets a 1000 ms limit.
        if (x.encodeMs > 1000.0 / std::max(x.targetFps, 1))
            broken.push_back(HealthRule::SlowEncode);
    }
    // These two are checked outside the grace block, so they count from the first sample. Rules
    // are pushed in enum order, which judge_sample relies on.
    if (x.thermalStatus > 2) broken.push_back(HealthRule::Thermal);
    if (x.availableMemoryMb >= 1 && x.availableMemoryMb <= 127) {
        broken.push_back(HealthRule::LowMemory);
    }
    return broken;
}

HealthRule judge_sample(const StabilitySample& x, int64_t elapsedMs) {
    const std::vector<HealthRule> broken = broken_health_rules(x, elapsedMs);
    // The first pushed rule wins, e.g. LowFrameRate over Thermal when both break. StaleStatus
    // never comes from here.
    return broken.empty() ? HealthRule::Healthy : broken.front();
}

const char* health_rule_name(HealthRule rule) {
    switch (rule) {
        case HealthRule::Healthy:
            return "healthy";
        case HealthRule::LowFrameRate:
            return "receiver frame rate below 95% of its target";
        case HealthRule::PacketLoss:
            return "packet loss of 1% or more";
        case HealthRule::DecoderQueue:
            return "receiver decoder queue above 4 frames";
        case HealthRule::SlowEncode:
            return "encoding slower than one frame time";
        case HealthRule::Thermal:
            return "receiver thermal status above 2";
        case HealthRule::LowMemory:
            return "receiver memory below 128 MB";
        case HealthRule::StaleStatus:
            return "engine status not rewritten for 5 s";
    }
    return "";
}

std::string health_rule_names(const std::vector<HealthRule>& rules) {
    if (rules.empty()) return health_rule_name(HealthRule::Healthy);
    std::string names;
    for (const HealthRule rule : rules) {
        if (!names.empty()) names += ", ";
        names += health_rule_name(rule);
    }
    return names;
}

std::string stability_caption(int64_t elapsedMs, int64_t testMs) {
    // Adding 999 rounds the time left up to whole seconds. With testMs 180000, elapsed 1 ms leaves
    // 180 s (3:00) and elapsed 1000 ms leaves 179 s (2:59). Past the end the result is clamped to
    // 0.
    const int64_t leftSeconds = std::max<int64_t>(0, (testMs - elapsedMs + 999) / 1000);
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02d", int(leftSeconds % 60));
    // The table's text carries printf-style places for the minutes and
    // seconds; they are filled here without handing it to printf.
    std::string caption = text("host_detail_9");
    replace_first(caption, "%d", std::to_string(leftSeconds / 60));
    replace_first(caption, "%02d", seconds);
    return caption;
}

std::string loss_text(double percent) {
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.6f", percent);
    // Four characters keep two decimals below 10 and one from 10 up: 3.14159 shows "3.14" and
    // 45.67 shows "45.6".
    return std::string(printed).substr(0, 4);
}

std::string stability_progress_line(const StabilitySample& x) {
    std::string line = text("host_detail_11") + std::to_string(rounded(x.receiverFps)) + "/" +
                       std::to_string(x.targetFps) + text("host_detail_12") +
                       std::to_string(x.maxDecoderQueue) + " · loss " +
                       loss_text(x.packetLossPercent) + "%";
    if (x.thermalStatus >= 3) line += text("host_detail_13");
    return line;
}

}  // namespace zel
