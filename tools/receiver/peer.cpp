/*
 * Runs the receiver as a TV. It binds a discovery responder and an HTTP server whose handler is
 * ReceiverApi, can ask a host to cast, and then waits until stop is set or enough sessions have
 * ended. TvSessions is the SessionRunner the API drives: each cast joins any running session
 * thread and starts a new one, which runs ReceiverClient, prints its summary and reports back
 * through sessionStreaming and sessionEnded. The API and TvSessions point at each other, so attach
 * must run before the server can deliver a request. A counter of ended sessions, guarded by a
 * condition variable, lets run_tv wait in 100 ms slices.
 */
#include "tools/receiver/peer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/access_code.h"
#include "base/fs.h"
#include "tools/receiver/peer_discovery.h"
#include "tools/receiver/summary.h"

namespace zel::receiver {

namespace {

// The TV's player: one streaming session at a time on its own thread.
class TvSessions : public SessionRunner {
  public:
    TvSessions(ReceiverOptions stream, std::string jsonPath)
        : stream_(std::move(stream)), jsonPath_(std::move(jsonPath)) {}
    ~TvSessions() override { stopSession(); }

    void attach(ReceiverApi& api) { api_ = &api; }

    void startSession(const CastTarget& target, uint64_t id) override {
        std::lock_guard<std::mutex> g(control_);
        // The old thread is joined before thread_ is reassigned, because assigning over a joinable
        // std::thread calls std::terminate.
        endRunning();
        ReceiverOptions o = stream_;
        o.engine = target.engine;
        o.token = sessionToken(api_->options().accessCode);
        // This is reset only after the join, so the new session does not inherit the previous stop
        // request.
        stop_ = false;
        o.stopRequested = [this] { return stop_.load(); };
        o.onMetadata = [this, id] { api_->sessionStreaming(id); };
        // The options are captured by value, so each session thread keeps its own copy while a
        // later cast builds a new one.
        thread_ = std::thread([this, o, id] {
            const ReceiverSummary summary = ReceiverClient(o).run();
            const std::string json = summary_json(summary);
            {
                std::lock_guard<std::mutex> out(outputLock_);
                std::cout << json << std::endl;
                if (!jsonPath_.empty()) atomic_replace_file(path_from_utf8(jsonPath_), json + "\n");
                if (!summary.ok) std::fprintf(stderr, "zel-receiver: %s\n", summary.error.c_str());
            }
            // The API ignores this when a newer cast or a stop has already replaced the id, so a
            // late end cannot reset a newer session's state.
            api_->sessionEnded(id);
            {
                std::lock_guard<std::mutex> d(doneLock_);
                ++done_;
            }
            doneChanged_.notify_all();
        });
    }

    void stopSession() override {
        std::lock_guard<std::mutex> g(control_);
        endRunning();
    }

    // Waits up to waitMs for the count of ended sessions to change; the count.
    uint64_t waitDone(uint64_t seen, int waitMs) {
        std::unique_lock<std::mutex> d(doneLock_);
        // The predicate returns as soon as the count differs from seen; on timeout the unchanged
        // count comes back.
        doneChanged_.wait_for(d, std::chrono::milliseconds(waitMs), [&] { return done_ != seen; });
        return done_;
    }

  private:
    void endRunning() {
        // This is set before the join so that stopRequested makes ReceiverClient::run return;
        // otherwise the join would block until the stream ends by itself.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    const ReceiverOptions stream_;
    const std::string jsonPath_;
    ReceiverApi* api_ = nullptr;
    std::mutex control_;  // thread_: starts and stops one at a time
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex outputLock_;
    std::mutex doneLock_;
    std::condition_variable doneChanged_;
    uint64_t done_ = 0;
};

}  // namespace

int run_tv(const TvOptions& o, const ReceiverOptions& stream, const std::atomic<bool>& stop) {
    auto server = make_api_http_server();
    if (!server) {
        std::fprintf(stderr,
                     "zel-receiver: this build has no HTTP server; --tv needs the Linux build\n");
        return 1;
    }
    TvSessions sessions(stream, o.jsonPath);
    ReceiverApi api(o.api, sessions);
    // This must precede server->start: a cast arriving earlier would call through a null api_.
    sessions.attach(api);

    std::string error;
    DiscoveryResponder discovery;
    if (!discovery.start({o.listenAddress, o.discoveryPort}, discovery_answer(o.api), error) ||
        !server->start(
            {o.listenAddress, o.httpPort}, [&api](const ApiRequest& r) { return api.handle(r); },
            error)) {
        std::fprintf(stderr, "zel-receiver: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "zel-receiver: serving as \"%s\" (id \"%s\"), code %s, HTTP %s:%u, discovery UDP "
                 "%u\n",
                 o.api.name.c_str(), o.api.deviceId.c_str(), o.api.accessCode.c_str(),
                 net::format_ipv4(o.listenAddress).c_str(), unsigned(o.httpPort),
                 unsigned(o.discoveryPort));
    std::fflush(stderr);

    int code = 0;
    if (o.requestCastTo) {
        // The host confirms the code with /v1/pair/automatic while it decides.
        api.allowAutomaticPairingUntil(ReceiverApi::Clock::now() + std::chrono::seconds(30));
        std::string reply;
        if (!request_cast(*o.requestCastTo, {o.listenAddress, 0},
                          start_cast_request(o.api, o.launchMode), 10000, reply, error)) {
            std::fprintf(stderr, "zel-receiver: start request failed: %s\n", error.c_str());
            code = 4;
        } else {
            std::fprintf(stderr, "zel-receiver: start request answered %s\n", reply.c_str());
            // Acceptance is judged by the substring "accepted" in the reply text; any other reply
            // still yields exit code 4.
            if (reply.find("\"accepted\"") == std::string::npos) code = 4;
        }
        std::fflush(stderr);
    }

    uint64_t done = 0;
    // With o.sessions set to 2, the loop ends once the second session reports its end; with 0 it
    // runs until stop or a failed request.
    while (code == 0 && !stop && (o.sessions == 0 || done < o.sessions)) {
        done = sessions.waitDone(done, 100);
    }
    // The server stops first so no new cast can start a session after stopSession has joined the
    // last one.
    server->stop();
    discovery.stop();
    sessions.stopSession();
    return code;
}

}  // namespace zel::receiver
