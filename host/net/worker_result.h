#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/net/discovery.h"

namespace zel {

// The operation a worker ran; the numbers are those the window's message
// handling switches on.
enum class WorkerKind : int32_t {
    AudioDevices = 0,
    Cast = 1,
    QualityChange = 2,
    Stop = 3,
    Search = 4,
    Pairing = 5,
    NetworkTest = 6,
    DriverInstall = 7,
    DriverRemoval = 8,
    AudioAnalysis = 9,
    SpeakerTest = 10,
};

// One line of the audio analysis table: what was checked, what was found,
// and how it is judged.
struct AudioCheckRow {
    std::string check, value, status;
    bool operator==(const AudioCheckRow&) const = default;
};

// What one worker hands to the window thread, which applies and frees it.
struct WorkerResult {
    WorkerKind kind = WorkerKind::Cast;
    bool ok = false;
    std::string message;  // the status-line text
    std::string address;  // the receiver's address
    std::string receiverName;
    std::string accessCode;  // pairing: the code that worked; cast: the code it used
    std::string launchMode;
    uint64_t requestCounter = 0;  // pairing: the check it answers
    bool castAfter = false;       // pairing: a cast follows a success
    bool noCode = false;          // pairing: neither the receiver nor the boxes gave a code
    DiscoveryResult discovery;    // search
    // Engine audio-device listing: (id, name) in the engine's order.
    std::vector<std::pair<std::string, std::string>> audioDevices;

    // Diagnostics.
    std::string report;                    // network test: the lines of the report box
    std::vector<AudioCheckRow> audioRows;  // audio analysis: the table
    std::string audioSummary, audioTips;   // audio analysis: the paragraph, numbered tips
};

inline std::unique_ptr<WorkerResult> make_worker_result(WorkerKind kind) {
    auto r = std::make_unique<WorkerResult>();
    r->kind = kind;
    return r;
}

// Hands results to the window thread: WM_APP + 1 on Windows, a queue on
// Linux. False when the window is gone; the caller's pointer then frees it.
class ResultSink {
  public:
    virtual ~ResultSink() = default;
    virtual bool post(std::unique_ptr<WorkerResult>& result) = 0;
};

// One short-lived thread per operation. The count of running workers goes up
// before a thread starts and down after it posted; once closing began no new
// worker starts. The destructor waits for every worker still running (their
// network requests and engine starts end early once the host closes).
class WorkerThreads {
  public:
    using Work = std::function<std::unique_ptr<WorkerResult>()>;
    // Starts a thread running body; throws std::system_error when the system
    // cannot start one (the seam lets tests run out of threads).
    using Spawn = std::function<std::thread(std::function<void()> body)>;

    explicit WorkerThreads(ResultSink& sink, Spawn spawn = {});
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // False (and work not run) once closing began or when no thread could be
    // started; the count of running workers is then as before.
    bool start(Work work);
    // The same for an operation of this kind: when its thread cannot start,
    // or the work throws, the window gets a failed result of the kind with
    // host_message_74 and the reason (host_message_75 without one), so what
    // waits for the result does not wait for ever.
    bool start(WorkerKind kind, Work work);
    void beginClose() { closing_ = true; }
    bool closing() const { return closing_; }
    int running() const { return running_; }
    // True once no worker runs, false after timeoutMs.
    bool waitIdle(int timeoutMs);

  private:
    bool launch(std::optional<WorkerKind> kind, Work work);
    void fail(WorkerKind kind, const std::string& reason);

    ResultSink& sink_;
    Spawn spawn_;
    std::atomic<bool> closing_{false};
    std::atomic<int> running_{0};
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex lock_;  // workers_, idle_
    std::condition_variable idle_;
    std::vector<Worker> workers_;  // finished ones are joined at the next start
};

}  // namespace zel
