/*
 * Runs each operation on a short-lived thread made by the spawn function. The operation counts as
 * running from before the spawn until after its result was posted to the sink. launch reaps
 * finished threads and wraps the work so that a typed operation that throws, or cannot be spawned,
 * posts a failed result through fail. The destructor closes and joins whatever is left.
 */
#include "host/net/worker_result.h"

#include <system_error>

#include "host/ui/localisation.h"

namespace zel {

WorkerThreads::WorkerThreads(ResultSink& sink, Spawn spawn)
    : sink_(sink), spawn_(std::move(spawn)) {
    if (!spawn_) spawn_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerThreads::~WorkerThreads() {
    beginClose();
    // The threads are joined outside lock_, because each body takes lock_ at its end and would
    // block for ever against a join made under it.
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> g(lock_);
        workers.swap(workers_);
    }
    for (Worker& w : workers) w.thread.join();
}

bool WorkerThreads::start(Work work) {
    return launch(std::nullopt, std::move(work));
}

bool WorkerThreads::start(WorkerKind kind, Work work) {
    return launch(kind, std::move(work));
}

void WorkerThreads::fail(WorkerKind kind, const std::string& reason) {
    auto r = make_worker_result(kind);
    r->message = reason.empty() ? text("host_message_75") : text("host_message_74") + reason;
    sink_.post(r);
}

bool WorkerThreads::launch(std::optional<WorkerKind> kind, Work work) {
    if (closing_) return false;
    // Counted before the spawn, so waitIdle cannot report idle while a thread is about to start.
    ++running_;
    std::lock_guard<std::mutex> g(lock_);
    for (auto w = workers_.begin(); w != workers_.end();) {
        if (*w->finished) {
            w->thread.join();
            w = workers_.erase(w);
        } else {
            ++w;
        }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto body = [this, kind, finished, work = std::move(work)] {
        std::unique_ptr<WorkerResult> result;
        try {
            result = work();
        } catch (const std::exception& e) {
            if (!kind) throw;
            fail(*kind, e.what());
        } catch (...) {
            if (!kind) throw;
            fail(*kind, "");
        }
        // Posted before the count drops, so when waitIdle returns true every result has already
        // reached the sink.
        if (result) sink_.post(result);
        std::lock_guard<std::mutex> done(lock_);
        --running_;
        *finished = true;
        idle_.notify_all();
    };
    try {
        workers_.push_back({spawn_(std::move(body)), finished});
    } catch (const std::system_error& e) {
        // No thread: nothing runs, so nothing counts as running, and the
        // window learns why instead of waiting for a result.
        --running_;
        idle_.notify_all();
        if (kind) fail(*kind, e.what());
        return false;
    }
    return true;
}

bool WorkerThreads::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return running_ == 0; });
}

}  // namespace zel
