#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/net/cast.h"
#include "host/net/discovery.h"
#include "host/net/pairing.h"
#include "host/net/worker_result.h"

namespace zel {

class EngineSupervisor;
class HttpClient;

// A job's body with its exceptions turned into a failed result of its kind:
// a standard exception gives host_message_74 followed by its message, any
// other host_message_75. A job never takes the program down with it.
std::function<std::unique_ptr<WorkerResult>()> guarded_job(
    WorkerKind kind, std::function<std::unique_ptr<WorkerResult>()> work);

// The workers behind the window's buttons: each runs on a thread of its own
// with a copy of its job and posts one result. Started on the window thread;
// false when the window is closing and nothing started.
class HostJobs {
  public:
    struct Environment {
        HttpClient& http;
        EngineSupervisor& supervisor;
        WorkerThreads& workers;
        // Called on the cast worker before an engine start with the job's
        // code: the supervisor then reads the window's current choices.
        std::function<void(const std::string& code)> prepareEngineChoices;
        // The takeover question (receiver busy with another PC); on the
        // worker thread.
        std::function<bool(const std::string& question)> askTakeover;
        std::string hostClientId;
        std::string computerName;
    };

    explicit HostJobs(Environment env) : env_(std::move(env)) {}

    bool startSearch(const SearchJob& job);
    bool startPairing(const PairingJob& job);
    bool startCast(const CastJob& job);
    bool startStop(const StopJob& job);
    // The engine's audio outputs (result kind 0, in audioDevices).
    bool startAudioDeviceListing();

  private:
    Environment env_;
};

}  // namespace zel
