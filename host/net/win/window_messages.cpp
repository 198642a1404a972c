/*
 * Carries worker results and start requests from other threads to a window as messages, with raw
 * pointers in the long parameter.
 */
#include "host/net/win/window_messages.h"

#include <windows.h>

namespace zel {

bool WindowResultSink::post(std::unique_ptr<WorkerResult>& result) {
    if (!::PostMessageW(static_cast<HWND>(window_), kWorkerResultMessage, 0,
                        reinterpret_cast<LPARAM>(result.get()))) {
        return false;
    }
    // The result is released only after a successful post; on failure it still owns the object and
    // frees it.
    result.release();  // the window frees it now
    return true;
}

std::unique_ptr<WorkerResult> take_worker_result(intptr_t lParam) {
    return std::unique_ptr<WorkerResult>(reinterpret_cast<WorkerResult*>(lParam));
}

int WindowStartRequestDecider::decide(const ReceiverStartRequest& request) {
    DWORD_PTR answer = kStartUnavailable;
    // This blocks until the window procedure returns, so the request on the caller's stack stays
    // valid. A hung window, a time-out or a failure gives kStartUnavailable.
    if (!::SendMessageTimeoutW(static_cast<HWND>(window_), kStartRequestMessage, 0,
                               reinterpret_cast<LPARAM>(&request), SMTO_ABORTIFHUNG,
                               kStartDecisionTimeoutMs, &answer)) {
        return kStartUnavailable;
    }
    return int(answer);
}

const ReceiverStartRequest* start_request_of(intptr_t lParam) {
    return reinterpret_cast<const ReceiverStartRequest*>(lParam);
}

}  // namespace zel
