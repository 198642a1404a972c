#pragma once

#include "base/net.h"
#include "engine/core/engine_settings.h"
#include "engine/core/session_environment.h"
#include "engine/protocol/receiver_connection.h"

namespace zel {

struct StreamClientResult {
    bool testImpairmentApplied = false;  // the test impairment started in this session
    bool endedByReceiver = false;        // the receiver asked to end the session
};

// Runs one receiver session on an accepted connection, from the handshake to
// its end, with the OS-facing parts the environment makes. Throws EngineError
// when the session fails. The socket stays owned by the caller, which closes
// it afterwards. Whatever the receiver's input pressed is released however
// the session ends.
StreamClientResult stream_client(net::Socket& socket, const EngineSettings& settings,
                                 SessionEnvironment& environment);
// The same for a connection whose capability packet was read already.
StreamClientResult stream_client(net::Socket& socket, const CapabilityBytes& capability,
                                 const EngineSettings& settings, SessionEnvironment& environment);

}  // namespace zel
