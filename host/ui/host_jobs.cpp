#include "host/ui/host_jobs.h"

#include <chrono>
#include <exception>
#include <thread>

#include "host/core/engine_supervisor.h"
#include "host/net/adapters.h"
#include "host/ui/localisation.h"

namespace zel {

std::function<std::unique_ptr<WorkerResult>()> guarded_job(
    WorkerKind kind, std::function<std::unique_ptr<WorkerResult>()> work) {
    return [kind, work = std::move(work)]() -> std::unique_ptr<WorkerResult> {
        std::string failure;
        try {
            return work();
        } catch (const std::exception& e) {
            failure = text("host_message_74") + e.what();
        } catch (...) {
            failure = text("host_message_75");
        }
        auto r = make_worker_result(kind);
        r->ok = false;
        r->message = failure;
        return r;
    };
}

bool HostJobs::startSearch(const SearchJob& job) {
    return env_.workers.start(guarded_job(WorkerKind::Search, [this, job] {
        const auto adapters = list_network_adapters();
        auto r = make_worker_result(WorkerKind::Search);
        r->discovery = run_search(
            job, adapters ? broadcast_targets(*adapters) : std::vector<net::Ipv4Endpoint>{},
            env_.http);
        r->ok = r->discovery.found;
        r->message = r->discovery.message;
        return r;
    }));
}

bool HostJobs::startPairing(const PairingJob& job) {
    return env_.workers.start(guarded_job(
        WorkerKind::Pairing, [this, job] { return run_pairing_check(job, env_.http); }));
}

bool HostJobs::startCast(const CastJob& job) {
    const WorkerKind kind = job.isQualityChange ? WorkerKind::QualityChange : WorkerKind::Cast;
    return env_.workers.start(guarded_job(kind, [this, job] {
        CastEnvironment cast{
            env_.http,
            [this](const StreamProfile& profile, bool force, const std::string& code,
                   std::string& error) {
                env_.prepareEngineChoices(code);
                if (env_.supervisor.startEngine(profile, force)) return true;
                error = env_.supervisor.lastError();
                return false;
            },
            env_.askTakeover,
            [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
            [](const std::string& receiver) { return route_local_address(receiver); },
            env_.hostClientId,
            env_.computerName};
        return run_cast(job, cast);
    }));
}

bool HostJobs::startStop(const StopJob& job) {
    return env_.workers.start(
        guarded_job(WorkerKind::Stop, [this, job] { return run_stop(job, env_.http); }));
}

bool HostJobs::startAudioDeviceListing() {
    return env_.workers.start(guarded_job(WorkerKind::AudioDevices, [this] {
        auto r = make_worker_result(WorkerKind::AudioDevices);
        for (AudioDeviceEntry& d : env_.supervisor.listEngineAudioDevices()) {
            r->audioDevices.emplace_back(std::move(d.id), std::move(d.name));
        }
        r->ok = !r->audioDevices.empty();
        return r;
    }));
}

}  // namespace zel
