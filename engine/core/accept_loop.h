#pragma once

#include <string>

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

// Start-up from COM to the listening socket, then the accept loop, which runs
// one session per receiver with the environment's parts. Returns the process
// exit code (only when accept fails, or start-up is refused).
int run_engine(const EngineSettings& settings, SessionEnvironment& environment);

}  // namespace zel
