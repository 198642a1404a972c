/*
 * Gives worker results and start-decision requests a single queue that one thread drains, like a
 * window's message queue. post and decide may be called from any thread, and pump runs the
 * handlers outside the lock. A start request is shared between the waiting decide and pump, and
 * its answered flag settles which of them ends it.
 */
#include "host/net/window_queue.h"

namespace zel {

bool WindowQueue::post(std::unique_ptr<WorkerResult>& result) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_) return false;
        events_.push_back({std::move(result), nullptr});
    }
    // Notifying after the lock is released lets the woken pump take the mutex at once.
    changed_.notify_all();
    return true;
}

int WindowQueue::decide(const ReceiverStartRequest& request) {
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    std::unique_lock<std::mutex> g(lock_);
    if (closed_) return kStartUnavailable;
    events_.push_back({nullptr, pending});
    changed_.notify_all();
    // A decision that comes after the time-out is dropped: the receiver was
    // already told "unavailable".
    changed_.wait_for(g, std::chrono::milliseconds(decisionTimeoutMs_),
                      [&] { return pending->answered || closed_; });
    const int decision = pending->answered ? pending->decision : kStartUnavailable;
    // The lock is still held here. Marking the request answered makes a later pump drop it, or
    // keeps a pump that is running its handler from writing a late decision.
    pending->answered = true;
    return decision;
}

bool WindowQueue::pump(int timeoutMs, const Handlers& handlers) {
    Event event;
    {
        std::unique_lock<std::mutex> g(lock_);
        if (!changed_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return !events_.empty() || closed_; }) ||
            events_.empty()) {
            return false;
        }
        event = std::move(events_.front());
        events_.pop_front();
        // A request whose decide already timed out is dropped without calling the handler.
        if (event.startRequest && event.startRequest->answered) return true;  // given up
    }
    if (event.result) {
        // With no result handler the result is freed here when the event goes out of scope.
        if (handlers.result) handlers.result(std::move(event.result));
        return true;
    }
    const int decision = handlers.startRequest ? handlers.startRequest(event.startRequest->request)
                                               : kStartUnavailable;
    {
        std::lock_guard<std::mutex> g(lock_);
        // decide may have timed out while the handler ran unlocked; its kStartUnavailable then
        // stands.
        if (!event.startRequest->answered) {
            event.startRequest->decision = decision;
            event.startRequest->answered = true;
        }
    }
    changed_.notify_all();
    return true;
}

void WindowQueue::close() {
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        // Dropping the queued events frees their results. Waiting decide calls wake on closed_ and
        // return kStartUnavailable.
        events_.clear();
    }
    changed_.notify_all();
}

bool WindowQueue::empty() {
    std::lock_guard<std::mutex> g(lock_);
    return events_.empty();
}

}  // namespace zel
