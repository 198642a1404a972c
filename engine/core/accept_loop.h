#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/engine_error.h"
#include "base/net.h"
#include "engine/core/engine_settings.h"
#include "engine/core/stream_client.h"

namespace zel {

// State and message for the status file after a session threw EngineError:
// a source that changed or went away is "reconnecting", anything else "error".
struct SessionStatus {
    std::string state;
    std::string message;
};
SessionStatus status_after_engine_error(ErrorCategory category, const std::string& message);
SessionStatus status_after_return(const StreamClientResult& result);

// The status after each connection. A connection failure (most of them fail
// their handshake) that repeats the previous state and message within a
// second is not written again: every write waits for the disk, and a flood
// of junk connections would otherwise spend the engine's time rewriting the
// same line while a real receiver waits. Every other status is written.
class StatusWrites {
  public:
    explicit StatusWrites(std::filesystem::path file,
                          const SteadyClock& clock = system_steady_clock());
    // False when the write was left out as a repeat.
    bool write(const SessionStatus& status, bool connectionFailure);

    static constexpr uint64_t kRepeatGapNs = 1'000'000'000;

  private:
    std::filesystem::path file_;
    const SteadyClock& clock_;
    std::optional<SessionStatus> last_;
    uint64_t lastNs_ = 0;
};

// Options of an accepted receiver connection: no Nagle delay and a 64 KiB
// send buffer; keepalive probes after 5 s of quiet, one a second, so a peer
// that vanished without a word (unplugged, powered off) fails the connection
// within about 10 s; and sends that give up after 10 s, so a receiver that
// stopped reading (frozen) cannot hold the session inside a send.
void prepare_receiver_socket(net::Socket& socket);
inline constexpr int kReceiverSendTimeoutMs = 10'000;

// Start-up from COM to the listening socket, then the accept loop, which runs
// one session per receiver with the environment's parts. Returns the process
// exit code (only when accept fails, or start-up is refused).
int run_engine(const EngineSettings& settings, SessionEnvironment& environment);

}  // namespace zel
