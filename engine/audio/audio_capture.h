#pragma once

#include <string>

namespace zel {

// What a session needs of its PC-sound capture: a worker that sends Opus
// packets to the session's sink while it runs. Every call comes from the
// session's thread; the sink runs on the worker's. A run ends by itself when
// capture fails (see lastError) and is started again by the session.
class AudioCapture {
  public:
    virtual ~AudioCapture() = default;
    // Starts a run unless one is running (or still starting).
    virtual void start() = 0;
    // Ends the run and waits for its worker.
    virtual void stop() = 0;
    virtual void setVolume(float volume) = 0;  // clamped to 0..1; NaN is ignored
    virtual void setMuted(bool muted) = 0;
    // True from the start of the capture stream until the run ends.
    virtual bool isActive() const = 0;
    // Why the last run ended; empty while none failed.
    virtual std::string lastError() const = 0;
    // Name of the output opened last (UTF-8).
    virtual std::string deviceName() const = 0;
};

}  // namespace zel
