#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/net/audio_analysis.h"
#include "host/net/cast.h"
#include "host/net/discovery.h"
#include "host/net/network_test.h"
#include "host/net/pairing.h"
#include "host/net/worker_result.h"

namespace zel {

class EngineSupervisor;
class HttpClient;

// The workers behind the window's buttons: each runs on a thread of its own
// with a copy of its job and posts one result; a job that throws or whose
// thread cannot start posts a failed result of its kind. Started on the
// window thread; false when the window is closing or nothing started.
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
    // The diagnostics: the speed test (kind 6), the receiver's audio path
    // (kind 9) and its speaker test (kind 10).
    bool startNetworkTest(const NetworkTestJob& job);
    bool startAudioAnalysis(const AudioAnalysisJob& job);
    bool startSpeakerTest(const SpeakerTestJob& job);

    // Asks the receiver the running engine was started for to end its
    // session (POST /v1/stop), so the engine lets go of held keys before it
    // is terminated. Called by the supervisor on whatever thread stops it.
    void endEngineSession();

  private:
    Environment env_;
    std::mutex sessionLock_;
    StopJob sessionReceiver_;  // under sessionLock_; empty address: none
};

}  // namespace zel
