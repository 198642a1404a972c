#pragma once

#include <cstdint>

namespace zel {

// The engine's steady clock: monotonic, unaffected by wall-clock changes.
// Protocol, frame and audio timestamps use microseconds; pacing nanoseconds.
uint64_t steady_now_ns();
inline uint64_t steady_now_us() {
    return steady_now_ns() / 1000;
}

// Injectable time source for rules that depend on elapsed time, so tests can
// drive them without sleeping.
class SteadyClock {
  public:
    virtual ~SteadyClock() = default;
    virtual uint64_t nowNs() const = 0;
    uint64_t nowUs() const { return nowNs() / 1000; }
};

// The process-wide real clock.
const SteadyClock& system_steady_clock();

// Injectable waiting, paired with a SteadyClock: the real one blocks the
// thread; a test's advances its fake clock instead, so pacing and retry rules
// run without real time passing.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleepMs(uint32_t milliseconds) = 0;
};

// Blocks the calling thread; safe to share between threads.
Sleeper& system_sleeper();

// Sleeps until the clock reaches deadlineNs, in whole milliseconds rounded up,
// repeated until the deadline has passed (an early wake-up sleeps again).
void sleep_until(const SteadyClock& clock, Sleeper& sleeper, uint64_t deadlineNs);

}  // namespace zel
