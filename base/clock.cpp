/*
 * Backs the injectable clock and sleeper with the real steady clock and thread sleeps; sleep_until
 * keeps sleeping until the clock reaches the deadline.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace zel {

namespace {
class RealClock final : public SteadyClock {
  public:
    uint64_t nowNs() const override { return steady_now_ns(); }
};

class RealSleeper final : public Sleeper {
  public:
    void sleepMs(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};
}  // namespace

const SteadyClock& system_steady_clock() {
    static const RealClock clock;
    return clock;
}

Sleeper& system_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

void sleep_until(const SteadyClock& clock, Sleeper& sleeper, uint64_t deadlineNs) {
    constexpr uint64_t kMs = 1'000'000;
    for (;;) {
        const uint64_t now = clock.nowNs();
        if (now >= deadlineNs) return;
        // Since now < deadline the rounded-up count is at least 1: 1.5 ms left gives (1500000 +
        // 999999) / 1000000 = 2, so the loop never sleeps 0 and spins.
        sleeper.sleepMs(uint32_t((deadlineNs - now + kMs - 1) / kMs));
    }
}

}  // namespace zel
