#include "host/net/window_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zel {
namespace {

TEST(WindowQueue, ResultsAndStartRequestsReachTheWindowThread) {
    WindowQueue queue;
    WorkerThreads workers(queue);
    ASSERT_TRUE(workers.start([] {
        auto r = make_worker_result(WorkerKind::Stop);
        r->message = "done";
        return r;
    }));
    int decided = 0;
    std::thread service([&] {
        ReceiverStartRequest request;
        request.receiverId = "tv-1";
        decided = queue.decide(request);
    });
    std::vector<std::string> seen;
    WindowQueue::Handlers handlers{
        [&](std::unique_ptr<WorkerResult> r) { seen.push_back(r->message); },
        [&](const ReceiverStartRequest& r) {
            seen.push_back("start " + r.receiverId);
            return kStartBusy;
        }};
    for (int i = 0; i < 50 && seen.size() < 2; ++i) queue.pump(100, handlers);
    service.join();
    EXPECT_TRUE(workers.waitIdle(1000));
    EXPECT_EQ(decided, kStartBusy);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"done", "start tv-1"}));
}

TEST(WindowQueue, AnUnansweredStartRequestIsUnavailable) {
    WindowQueue queue;
    queue.setDecisionTimeoutMs(100);
    EXPECT_EQ(queue.decide({}), kStartUnavailable);
    // The window thread reaches it late: it is not handled any more.
    bool handled = false;
    queue.pump(10, {nullptr, [&](const ReceiverStartRequest&) {
                        handled = true;
                        return kStartAccepted;
                    }});
    EXPECT_FALSE(handled);
    queue.close();
    EXPECT_EQ(queue.decide({}), kStartUnavailable);
    auto r = make_worker_result(WorkerKind::Cast);
    EXPECT_FALSE(queue.post(r));
    EXPECT_TRUE(r);  // left with the worker, which frees it
}

TEST(WorkerThreads, NoneStartsOnceClosing) {
    WindowQueue queue;
    WorkerThreads workers(queue);
    workers.beginClose();
    bool ran = false;
    EXPECT_FALSE(workers.start([&] {
        ran = true;
        return std::unique_ptr<WorkerResult>();
    }));
    EXPECT_EQ(workers.running(), 0);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zel
