/*
 * Starts the host's background jobs, each start method giving env_.workers one WorkerKind and a
 * lambda that captures this and a copy of the job, and returning what the start call returns. The
 * lambdas run the matching run_* routine with env_.http and return its WorkerResult. A cast's
 * engine start records the receiver in sessionReceiver_ under sessionLock_, and endEngineSession
 * later reads it to send that receiver a short stop request.
 */
#include "host/ui/host_jobs.h"

#include <chrono>
#include <thread>

#include "host/core/engine_supervisor.h"
#include "host/core/json.h"
#include "host/net/adapters.h"
#include "host/net/http_client.h"

namespace zel {

bool HostJobs::startSearch(const SearchJob& job) {
    return env_.workers.start(WorkerKind::Search, [this, job] {
        // If the adapters cannot be listed, the search runs with no broadcast targets rather than
        // failing.
        const auto adapters = list_network_adapters();
        auto r = make_worker_result(WorkerKind::Search);
        r->discovery = run_search(
            job, adapters ? broadcast_targets(*adapters) : std::vector<net::Ipv4Endpoint>{},
            env_.http);
        // The result is ok only when the search found something, and its message is the search's
        // own.
        r->ok = r->discovery.found;
        r->message = r->discovery.message;
        return r;
    });
}

bool HostJobs::startPairing(const PairingJob& job) {
    return env_.workers.start(WorkerKind::Pairing,
                              [this, job] { return run_pairing_check(job, env_.http); });
}

bool HostJobs::startCast(const CastJob& job) {
    // A quality change runs the same cast routine and differs only in the kind its result is
    // posted under.
    const WorkerKind kind = job.isQualityChange ? WorkerKind::QualityChange : WorkerKind::Cast;
    return env_.workers.start(kind, [this, job] {
        CastEnvironment cast{
            env_.http,
            [this, address = job.address](const StreamProfile& profile, bool force,
                                          const std::string& code, std::string& error) {
                // The engine choices are prepared for this code just before the start that passes
                // the same code.
                env_.prepareEngineChoices(code);
                // The code goes with the start itself: another cast may
                // change the choices before this start reads them.
                if (env_.supervisor.startEngine(profile, force, code)) {
                    // The lock is needed because this runs on a worker thread while
                    // endEngineSession may read the record elsewhere.
                    std::lock_guard<std::mutex> g(sessionLock_);
                    sessionReceiver_ = {address, code, env_.hostClientId};
                    return true;
                }
                // On failure the supervisor's last error goes back through the out-parameter.
                error = env_.supervisor.lastError();
                return false;
            },
            env_.askTakeover,
            [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
            [](const std::string& receiver) { return route_local_address(receiver); },
            env_.hostClientId,
            env_.computerName};
        return run_cast(job, cast);
    });
}

bool HostJobs::startStop(const StopJob& job) {
    return env_.workers.start(WorkerKind::Stop, [this, job] { return run_stop(job, env_.http); });
}

bool HostJobs::startAudioDeviceListing() {
    return env_.workers.start(WorkerKind::AudioDevices, [this] {
        auto r = make_worker_result(WorkerKind::AudioDevices);
        for (AudioDeviceEntry& d : env_.supervisor.listEngineAudioDevices()) {
            r->audioDevices.emplace_back(std::move(d.id), std::move(d.name));
        }
        // Listing succeeds only when at least one device comes back.
        r->ok = !r->audioDevices.empty();
        return r;
    });
}

bool HostJobs::startNetworkTest(const NetworkTestJob& job) {
    return env_.workers.start(WorkerKind::NetworkTest, [this, job] {
        NetworkTestEnvironment env{
            env_.http, [] {
                // The test's clock is steady_clock time in microseconds.
                return int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
            }};
        return run_network_test(job, env);
    });
}

bool HostJobs::startAudioAnalysis(const AudioAnalysisJob& job) {
    return env_.workers.start(WorkerKind::AudioAnalysis,
                              [this, job] { return run_audio_analysis(job, env_.http); });
}

bool HostJobs::startSpeakerTest(const SpeakerTestJob& job) {
    return env_.workers.start(WorkerKind::SpeakerTest,
                              [this, job] { return run_speaker_test(job, env_.http); });
}

void HostJobs::endEngineSession() {
    StopJob receiver;
    {
        std::lock_guard<std::mutex> g(sessionLock_);
        // The record is copied under the lock so the HTTP request below runs without holding it.
        receiver = sessionReceiver_;
    }
    // Nothing is sent when no engine start has recorded a receiver.
    if (receiver.address.empty()) return;
    // Short: this runs while the host stops, and the engine is ended anyway.
    constexpr int kEndSessionRequestMs = 1500;
    // The stop request names this host by its escaped client id in a JSON body.
    env_.http.request({receiver.address, receiver.code, "POST", "/v1/stop",
                       "{\"clientId\":\"" + jsonEscape(receiver.hostClientId) + "\"}",
                       kEndSessionRequestMs});
}

}  // namespace zel
