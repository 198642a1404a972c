#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "host/net/control_service.h"
#include "host/net/worker_result.h"

namespace zel {

// The Linux front end's stand-in for the window's message queue: workers
// post results (as with WM_APP + 1) and the control service asks for start
// decisions (as with WM_APP + 4, waiting at most kStartDecisionTimeoutMs);
// the thread that pumps it is the window thread.
class WindowQueue : public ResultSink, public StartRequestDecider {
  public:
    // False once closed (the result is left to the caller, who frees it).
    bool post(std::unique_ptr<WorkerResult>& result) override;
    // Blocks until the window thread decided, or kStartUnavailable after the
    // time-out or once closed.
    int decide(const ReceiverStartRequest& request) override;

    struct Handlers {
        std::function<void(std::unique_ptr<WorkerResult>)> result;
        std::function<int(const ReceiverStartRequest&)> startRequest;
    };
    // Window thread: waits up to timeoutMs for one event and handles it.
    // False when nothing came.
    bool pump(int timeoutMs, const Handlers& handlers);
    // Posts and decisions fail from now on; queued results are dropped.
    void close();
    // Nothing is waiting to be handled.
    bool empty();

    void setDecisionTimeoutMs(int ms) { decisionTimeoutMs_ = ms; }

  private:
    struct Pending {
        ReceiverStartRequest request;
        bool answered = false;
        int decision = kStartUnavailable;
    };
    struct Event {
        std::unique_ptr<WorkerResult> result;
        std::shared_ptr<Pending> startRequest;
    };

    std::mutex lock_;  // everything below
    std::condition_variable changed_;
    std::deque<Event> events_;
    bool closed_ = false;
    int decisionTimeoutMs_ = kStartDecisionTimeoutMs;
};

}  // namespace zel
