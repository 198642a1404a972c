/*
 * Tests the hand-off between worker threads and the window thread. Worker results and receiver
 * start requests posted to a WindowQueue reach the handlers given to pump, a start request the
 * window thread does not answer in time gets kStartUnavailable, and a closed queue refuses both.
 * The WorkerThreads tests check that no worker starts after beginClose. They also check that a
 * thread that cannot be spawned, or work that throws, leaves the running count at zero and, for a
 * typed start, posts a failed result carrying the reason.
 */
#include "host/net/window_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "host/ui/localisation.h"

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
    // decide blocks its caller until the window thread's handler answers, so it runs on its own
    // thread while the test thread pumps.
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
    // Up to 50 pumps of at most 100 ms each, stopping as soon as both the result and the start
    // request were handled.
    for (int i = 0; i < 50 && seen.size() < 2; ++i) queue.pump(100, handlers);
    service.join();
    EXPECT_TRUE(workers.waitIdle(1000));
    EXPECT_EQ(decided, kStartBusy);
    // The result and the request arrive in no fixed order, so they are sorted before comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"done", "start tv-1"}));
}

TEST(WindowQueue, AnUnansweredStartRequestIsUnavailable) {
    WindowQueue queue;
    queue.setDecisionTimeoutMs(100);
    // With a 100 ms decision timeout and nothing pumping, decide gives up and returns
    // kStartUnavailable.
    EXPECT_EQ(queue.decide({}), kStartUnavailable);
    // The window thread reaches it late: it is not handled any more.
    bool handled = false;
    queue.pump(10, {nullptr, [&](const ReceiverStartRequest&) {
                        handled = true;
                        return kStartAccepted;
                    }});
    EXPECT_FALSE(handled);
    // After close, decide answers kStartUnavailable straight away and post refuses by returning
    // false.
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

// The system has no thread to give, or the work throws: nothing stays
// counted as running and the window gets a failed result of the kind it
// waits for, with the reason.
TEST(WorkerThreads, AThreadThatCannotStartOrWorkThatThrowsEndsInAFailedResult) {
    set_language_mode(kLanguageEnglish);
    WindowQueue queue;
    bool spawnFails = true;
    // While spawnFails is set, the spawn seam throws the same std::system_error that a failed
    // std::thread construction throws.
    WorkerThreads workers(queue, [&](std::function<void()> body) {
        if (spawnFails) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread");
        }
        return std::thread(std::move(body));
    });
    bool ran = false;
    EXPECT_FALSE(workers.start(WorkerKind::Cast, [&] {
        ran = true;
        return make_worker_result(WorkerKind::Cast);
    }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(workers.running(), 0);
    EXPECT_TRUE(workers.waitIdle(0));
    // Without a kind, a failed spawn posts nothing, which is why only three results are seen
    // below.
    EXPECT_FALSE(workers.start([] { return std::unique_ptr<WorkerResult>(); }));
    EXPECT_EQ(workers.running(), 0);

    spawnFails = false;
    ASSERT_TRUE(workers.start(WorkerKind::Search, []() -> std::unique_ptr<WorkerResult> {
        throw std::runtime_error("out of sockets");
    }));
    ASSERT_TRUE(
        workers.start(WorkerKind::Stop, []() -> std::unique_ptr<WorkerResult> { throw 7; }));
    EXPECT_TRUE(workers.waitIdle(5000));

    std::vector<std::pair<WorkerKind, std::string>> seen;
    const WindowQueue::Handlers handlers{[&](std::unique_ptr<WorkerResult> r) {
                                             EXPECT_FALSE(r->ok);
                                             seen.emplace_back(r->kind, r->message);
                                         },
                                         nullptr};
    // pump with a zero timeout is called until it returns false, draining the results already
    // posted.
    while (queue.pump(0, handlers)) {
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, WorkerKind::Cast);
    EXPECT_EQ(seen[0].second.rfind("Host operation failed: ", 0), 0u) << seen[0].second;
    EXPECT_NE(seen[0].second.find("no thread"), std::string::npos) << seen[0].second;
    // The Cast failure was posted on this thread inside start, so it comes first. The other two
    // race on their own threads and are sorted, which puts Stop (3) before Search (4).
    std::sort(seen.begin() + 1, seen.end());
    EXPECT_EQ(seen[1], std::make_pair(WorkerKind::Stop,
                                      std::string("Host operation failed without details")));
    EXPECT_EQ(seen[2], std::make_pair(WorkerKind::Search,
                                      std::string("Host operation failed: out of sockets")));
    set_language_mode(kLanguageAutomatic);
}

}  // namespace
}  // namespace zel
