/*
 * Drives the Win32 message helpers through a real message-only window whose procedure imitates the
 * main window's two handlers. Worker and service threads post or send to it, while the test
 * thread, which created the window, pumps its messages. Closed windows check the failure paths.
 */
#include "host/net/win/window_messages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

namespace zel {
namespace {

// A message-only window that plays the main window's two handlers.
class TestWindow {
  public:
    TestWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &TestWindow::procedure;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZelWindowMessagesTest";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    }
    ~TestWindow() { ::DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }
    // Pumps messages until pred holds or timeoutMs passed.
    template <typename Pred>
    bool pumpUntil(Pred pred, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred() && std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

    // These are static because the static procedure records into them; they keep their values
    // across tests.
    static inline std::string lastMessage;
    static inline std::string lastReceiver;

  private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        if (message == kWorkerResultMessage) {
            // Ownership is taken back here, and the result is freed at the end of this statement.
            lastMessage = take_worker_result(l)->message;
            return 0;
        }
        if (message == kStartRequestMessage) {
            const ReceiverStartRequest* r = start_request_of(l);
            lastReceiver = r ? r->receiverId : "";
            return r ? kStartCodeRequired : kStartUnavailable;
        }
        return ::DefWindowProcW(hwnd, message, w, l);
    }
    HWND hwnd_ = nullptr;
};

TEST(WindowMessages, WorkerResultsArePostedAndTakenOver) {
    TestWindow window;
    ASSERT_TRUE(window.hwnd());
    WindowResultSink sink(window.hwnd());
    std::thread worker([&] {
        auto r = make_worker_result(WorkerKind::Stop);
        r->message = "from the worker";
        EXPECT_TRUE(sink.post(r));
        EXPECT_FALSE(r);  // the window owns it now
    });
    // Joining first is possible because posting does not wait for the window; the message waits in
    // the queue until pumped.
    worker.join();
    EXPECT_TRUE(
        window.pumpUntil([] { return TestWindow::lastMessage == "from the worker"; }, 2000));

    // A window that is gone refuses the post.
    HWND closed = nullptr;
    {
        TestWindow old;
        closed = old.hwnd();
    }
    WindowResultSink gone(closed);
    auto r = make_worker_result(WorkerKind::Stop);
    // The window was destroyed, so PostMessageW fails.
    EXPECT_FALSE(gone.post(r));
    EXPECT_TRUE(r);  // still the worker's, freed by it
}

TEST(WindowMessages, StartRequestsAreAnsweredByTheWindowThread) {
    TestWindow window;
    WindowStartRequestDecider decider(window.hwnd());
    int answer = 0;
    std::thread service([&] {
        ReceiverStartRequest request;
        request.receiverId = "tv-1";
        answer = decider.decide(request);
    });
    // The service thread stays blocked until this pump handles its message, so joining before
    // pumping would stall until the 4000 ms time-out.
    window.pumpUntil([&] { return TestWindow::lastReceiver == "tv-1"; }, 3000);
    service.join();
    EXPECT_EQ(answer, kStartCodeRequired);

    HWND closed = nullptr;
    {
        TestWindow old;
        closed = old.hwnd();
    }
    WindowStartRequestDecider nobody(closed);
    // Sending to a destroyed window fails at once rather than waiting.
    EXPECT_EQ(nobody.decide({}), kStartUnavailable);
}

}  // namespace
}  // namespace zel
