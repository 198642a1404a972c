#include "host/net/worker_result.h"

namespace zel {

WorkerThreads::~WorkerThreads() {
    beginClose();
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> g(lock_);
        workers.swap(workers_);
    }
    for (Worker& w : workers) w.thread.join();
}

bool WorkerThreads::start(std::function<std::unique_ptr<WorkerResult>()> work) {
    if (closing_) return false;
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
    workers_.push_back({std::thread([this, finished, work = std::move(work)] {
                            std::unique_ptr<WorkerResult> result = work();
                            if (result) sink_.post(result);
                            std::lock_guard<std::mutex> done(lock_);
                            --running_;
                            *finished = true;
                            idle_.notify_all();
                        }),
                        finished});
    return true;
}

bool WorkerThreads::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return running_ == 0; });
}

}  // namespace zel
