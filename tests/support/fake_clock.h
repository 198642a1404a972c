#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

namespace zel {

// Time that moves only when a test (or a FakeSleeper) moves it.
class FakeClock : public SteadyClock {
  public:
    uint64_t nowNs() const override { return ns; }
    void advanceMs(uint64_t ms) { ns += ms * 1'000'000; }
    uint64_t ns = 5'000'000'000'000ull;
};

// A sleeper that returns at once after moving its clock by the requested
// time, so paced loops and retry waits run in an instant. onSleep, when set,
// runs after each sleep: the place where a test plays the other side.
class FakeSleeper : public Sleeper {
  public:
    explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}
    void sleepMs(uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        clock_.advanceMs(milliseconds);
        if (onSleep) onSleep();
    }
    std::vector<uint32_t> sleeps;  // every request, in order
    std::function<void()> onSleep;

  private:
    FakeClock& clock_;
};

}  // namespace zel
