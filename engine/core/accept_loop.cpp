/*
 * Runs the engine process: it initialises COM, runs any requested one-off job, opens the listening
 * socket, then serves receivers handed over by the HandshakeGate one at a time through
 * stream_client. Each session's end becomes a SessionStatus, through status_after_return or
 * status_after_engine_error, and StatusWrites decides whether that status reaches the status file.
 * The test impairment is shared across sessions by impairmentUsed: once any session reports that
 * it applied it, every later session runs with testDropEvery set to 0. A socket refused for failed
 * authentication goes to the gate to close later; every other socket is closed as soon as its
 * session ends.
 */
#include "engine/core/accept_loop.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>

#include "base/engine_error.h"
#include "engine/core/console.h"
#include "engine/core/platform.h"
#include "engine/core/probes.h"
#include "engine/core/status_file.h"
#include "engine/input/gamepad_manager.h"
#include "engine/protocol/handshake_gate.h"

namespace zel {

namespace {

constexpr const char* kReadyMessage = "ZEL Engine siap menerima receiver";
constexpr const char* kReconnectingMessage =
    "Sumber berubah atau belum tersedia; mencoba menyambung ulang";

// Each text is matched as a case-sensitive substring anywhere in the message, so "Desktop
// resolution changed" matches through "resolution changed".
constexpr std::array<std::string_view, 6> kSourceChangeTexts = {
    "size changed",      "resolution changed",   "Primary display changed",
    "window was closed", "no capturable window", "display is no longer attached",
};

}  // namespace

// Only SourceChanged errors can become "reconnecting", and they then carry the one fixed
// reconnecting message instead of their own text. A SourceChanged message that matches none of the
// texts is kept unchanged under "error", as is any message of another category.
SessionStatus status_after_engine_error(ErrorCategory category, const std::string& message) {
    if (category == ErrorCategory::SourceChanged) {
        for (const auto text : kSourceChangeTexts) {
            if (message.find(text) != std::string::npos)
                return {"reconnecting", kReconnectingMessage};
        }
    }
    return {"error", message};
}

// Both outcomes leave the engine "ready"; only the message tells whether the receiver ended the
// stream.
SessionStatus status_after_return(const StreamClientResult& result) {
    if (result.endedByReceiver)
        return {"ready", "Streaming dihentikan dari TV; ZEL Engine tetap siap"};
    return {"ready", "Receiver terputus; ZEL Engine tetap siap"};
}

void prepare_receiver_socket(net::Socket& socket) {
    net::set_tcp_nodelay(socket, true);
    net::set_send_buffer(socket, 65536);
    net::set_keepalive(socket, 5, 1, 5);
    net::set_send_timeout(socket, kReceiverSendTimeoutMs);
}

StatusWrites::StatusWrites(std::filesystem::path file, const SteadyClock& clock)
    : file_(std::move(file)), clock_(clock) {}

// A write is skipped only when all of these hold: it is a connection failure, an earlier status
// exists, state and message both match it, and less than kRepeatGapNs has passed since the last
// actual write. A skipped write does not move lastNs_. For example, identical failures at 0, 10
// and 990 ms are written only at 0, and the next identical one at 1000 ms is written again. Every
// written status becomes last_, including statuses that are not failures, so a different status in
// between lets the next failure through.
bool StatusWrites::write(const SessionStatus& status, bool connectionFailure) {
    const uint64_t now = clock_.nowNs();
    const bool repeated = connectionFailure && last_ && last_->state == status.state &&
                          last_->message == status.message && now - lastNs_ < kRepeatGapNs;
    if (repeated) return false;
    writeStatus(file_, idle_status(status.state, status.message));
    last_ = status;
    lastNs_ = now;
    return true;
}

// Exit codes: 13 when COM fails, the job's own code, 1, 2 or 3 when network start-up, socket
// creation or bind/listen fails, and 0 once the gate yields no more arrivals.
int run_engine(const EngineSettings& settings, SessionEnvironment& environment) {
    long hresult = 0;
    if (!engine_initialise_com(hresult)) {
        const std::string text =
            "COM MTA initialization failed: HRESULT " + std::to_string(int32_t(hresult));
        console_err(text);
        writeStatus(settings.statusFile, idle_status("error", text));
        return 13;
    }
    engine_set_dpi_awareness();

    // A requested job, such as a listing or a probe, ends the process with its code before any
    // networking starts.
    if (auto code = run_requested_job(settings)) {
        engine_uninitialise_com();
        return *code;
    }

    if (!net::startup()) return 1;
    net::Socket listener = net::tcp_socket();
    if (!listener.valid()) return 2;
    // Lets a restarted engine listen again while old connections linger in
    // TIME_WAIT, as Windows allows; a second live listener is still refused.
    net::allow_rebind_while_lingering(listener);
    // The backlog of 2 applies to connections the kernel has queued; the gate drains them.
    if (!net::bind(listener, {net::kAnyAddress, kEnginePort}) || !net::listen(listener, 2))
        return 3;
    // The gate waits for many new connections at once and must never block
    // on one of them.
    net::set_nonblocking(listener, true);
    HandshakeGate gate(listener);
    console_out("ZEL Engine listening on " + std::to_string(kEnginePort));

    // Gamepads are initialised once per process, before the first session, and are shared by every
    // session.
    GamepadManager::instance().initialise();
    writeStatus(settings.statusFile, idle_status("ready", kReadyMessage));

    // This stays set for the rest of the process, so the impairment runs in at most one session.
    bool impairmentUsed = false;
    StatusWrites statusWrites(settings.statusFile);
    // Sessions run strictly one after another; the next arrival is not taken until stream_client
    // returns or throws.
    for (;;) {
        std::optional<HandshakeGate::Arrival> arrival = gate.next();
        // An empty arrival shuts down in the reverse order of start-up: listener, network, then
        // COM.
        if (!arrival) {
            listener.close();
            net::cleanup();
            engine_uninitialise_com();
            return 0;
        }
        net::Socket& client = arrival->socket;
        prepare_receiver_socket(client);

        // This is a per-session copy, so disabling the impairment never changes the settings that
        // later sessions start from.
        EngineSettings sessionSettings = settings;
        if (impairmentUsed) sessionSettings.testDropEvery = 0;
        SessionStatus after;
        // Only the EngineError path sets these two flags, so results and other exceptions always
        // reach the status file.
        bool connectionFailure = false;
        bool refused = false;
        try {
            const StreamClientResult result =
                stream_client(client, arrival->capability, sessionSettings, environment);
            if (result.testImpairmentApplied) impairmentUsed = true;
            after = status_after_return(result);
        } catch (const EngineError& e) {
            console_err("Engine error " + std::to_string(e.code()) + ": " + e.what());
            after = status_after_engine_error(e.category(), e.what());
            connectionFailure = e.category() == ErrorCategory::Connection;
            // A refusal needs both the Connection category and a message exactly equal to
            // kAuthenticationFailedText.
            refused = connectionFailure && std::string_view(e.what()) == kAuthenticationFailedText;
        } catch (const std::exception& e) {
            console_err(e.what());
            after = {"error", e.what()};
        }
        // The session's input injector has already released what the
        // receiver held, gamepads included, however the session ended; a
        // second reset here would send every pad a second neutral report.
        statusWrites.write(after, connectionFailure);
        if (refused) {
            // The socket is moved, so the gate owns it from here and client no longer holds it.
            gate.closeLater(std::move(client));
        } else {
            client.close();
        }
    }
}

}  // namespace zel
