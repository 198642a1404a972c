/*
 * Parses a comma-separated impairment description into ImpairmentSettings, formats settings back
 * into that text, and applies them to datagrams one at a time. For each datagram,
 * Impairment::schedule uses a seeded generator to decide loss, then returns one or two departure
 * times after delay, jitter, reordering and rate limiting, or none when the datagram is dropped.
 * Burst state and the time the rate-limited link becomes free carry over between calls.
 */
#include "tools/impairment_proxy/impairment.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zel::impair {

namespace {

bool parse_number(std::string_view text, double& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Trailing text and negative values fail, so "5%" or "-1" reject the whole description.
    return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool parse_rate(std::string_view text, uint64_t& out) {
    double scale = 1;
    if (!text.empty()) {
        const char unit = text.back();
        // One unit suffix is allowed, and only k in either case, so "2.5M" gives 2,500,000 bits
        // per second while "2m" fails.
        if (unit == 'k' || unit == 'K') scale = 1e3;
        if (unit == 'M') scale = 1e6;
        if (unit == 'G') scale = 1e9;
        if (scale != 1) text.remove_suffix(1);
    }
    double value = 0;
    if (!parse_number(text, value)) return false;
    out = uint64_t(value * scale);
    return true;
}

}  // namespace

std::optional<ImpairmentSettings> parse_impairment(std::string_view text) {
    ImpairmentSettings s;
    // Empty text and off give default-constructed settings.
    if (text.empty() || text == "off") return s;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // A trailing comma ends the loop harmlessly; an empty item between two commas has no '='
        // and fails.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        double number = 0;
        if (key == "rate") {
            if (!parse_rate(value, s.rateBitsPerSecond)) return std::nullopt;
            continue;
        }
        if (!parse_number(value, number)) return std::nullopt;
        if (key == "loss") {
            s.lossPercent = number;
        } else if (key == "burst") {
            s.burstPercent = number;
        } else if (key == "burst-length") {
            s.burstLength = number;
        } else if (key == "reorder") {
            s.reorderPercent = number;
        } else if (key == "reorder-delay") {
            s.reorderDelayMs = int(number);
        } else if (key == "duplicate") {
            s.duplicatePercent = number;
        } else if (key == "delay") {
            s.delayMs = int(number);
        } else if (key == "jitter") {
            s.jitterMs = int(number);
        } else if (key == "queue") {
            s.queueLimitMs = int(number);
        } else {
            // Unknown keys fail the whole description; a repeated key keeps its last value.
            return std::nullopt;
        }
    }
    return s;
}

std::string describe(const ImpairmentSettings& s) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "loss=%g,burst=%g,burst-length=%g,reorder=%g,reorder-delay=%d,duplicate=%g,"
                  "delay=%d,jitter=%d,rate=%llu,queue=%d",
                  s.lossPercent, s.burstPercent, s.burstLength, s.reorderPercent, s.reorderDelayMs,
                  s.duplicatePercent, s.delayMs, s.jitterMs,
                  static_cast<unsigned long long>(s.rateBitsPerSecond), s.queueLimitMs);
    return buffer;
}

Impairment::Impairment(ImpairmentSettings settings, uint64_t seed)
    : settings_(settings), random_(seed) {}

void Impairment::setSettings(const ImpairmentSettings& settings) {
    settings_ = settings;
    // Turning bursts off also ends one in progress, which would otherwise keep dropping datagrams.
    if (settings_.burstPercent <= 0) inBurst_ = false;
}

bool Impairment::chance(double percent) {
    // Non-positive percentages draw nothing, so which random numbers later draws see depends on
    // which features are on; 100 or more always hits.
    if (percent <= 0) return false;
    return std::uniform_real_distribution<double>(0, 100)(random_) < percent;
}

std::vector<uint64_t> Impairment::schedule(uint64_t nowNs, size_t bytes) {
    constexpr uint64_t kMsNs = 1'000'000;
    ++counts_.datagrams;
    const ImpairmentSettings& s = settings_;

    // Bursts: a two-state chain; inside a burst every datagram is lost and
    // each one ends the burst with 1 / burstLength.
    if (inBurst_) {
        ++counts_.burstLost;
        // With burstLength 4, each datagram inside a burst ends it with 25% chance, so bursts
        // average 4 losses counting the one that started it.
        inBurst_ = !chance(100.0 / std::max(1.0, s.burstLength));
        return {};
    }
    if (chance(s.burstPercent)) {
        ++counts_.burstLost;
        // A burstLength of 1 or less makes every burst a single loss.
        inBurst_ = s.burstLength > 1 && !chance(100.0 / s.burstLength);
        return {};
    }
    if (chance(s.lossPercent)) {
        ++counts_.lost;
        return {};
    }

    int64_t delay = int64_t(s.delayMs) * int64_t(kMsNs);
    if (s.jitterMs > 0) {
        delay += std::uniform_int_distribution<int64_t>(
            -int64_t(s.jitterMs) * int64_t(kMsNs), int64_t(s.jitterMs) * int64_t(kMsNs))(random_);
    }
    if (chance(s.reorderPercent)) {
        ++counts_.reordered;
        delay += int64_t(s.reorderDelayMs) * int64_t(kMsNs);
    }
    // Negative jitter can make the delay negative; clamping to 0 keeps the departure no earlier
    // than nowNs.
    uint64_t departure = nowNs + uint64_t(std::max<int64_t>(0, delay));

    // The rate limit: datagrams leave one after the other at the rate; one
    // that would wait longer than the queue allows is dropped.
    if (s.rateBitsPerSecond > 0) {
        const uint64_t start = std::max(departure, rateFreeNs_);
        // The wait is how long the link stays busy past the intended departure; queueLimitMs 0
        // drops on any wait.
        if (start - departure > uint64_t(s.queueLimitMs) * kMsNs) {
            ++counts_.rateDropped;
            return {};
        }
        // Transmission time at the rate: 1250 bytes at 1,000,000 bit/s keeps the link busy
        // 10,000,000 ns, and the datagram departs when it has been fully sent.
        rateFreeNs_ = start + uint64_t(bytes) * 8 * 1'000'000'000 / s.rateBitsPerSecond;
        departure = rateFreeNs_;
    }

    std::vector<uint64_t> copies{departure};
    if (chance(s.duplicatePercent)) {
        ++counts_.duplicated;
        copies.push_back(departure + 100'000);  // 0.1 ms behind the first
    }
    // Each copy counts as sent, so a duplicated datagram counts twice.
    counts_.sent += copies.size();
    counts_.bytesSent += copies.size() * bytes;
    return copies;
}

}  // namespace zel::impair
