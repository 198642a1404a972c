#pragma once

// How workers and the control service reach the Win32 window: a worker's
// result is posted with WM_APP + 1 (the window takes and frees it), a start
// request is sent with WM_APP + 4 and answered with a decision code. The
// window handle is carried as void* so this header needs no Windows headers.
#include <cstdint>
#include <memory>

#include "host/net/control_service.h"
#include "host/net/worker_result.h"

namespace zel {

inline constexpr unsigned kWorkerResultMessage = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned kStartRequestMessage = 0x8000 + 4;  // WM_APP + 4

// Posts results to a window; a failed post leaves the result with the worker,
// which frees it.
class WindowResultSink : public ResultSink {
  public:
    explicit WindowResultSink(void* window) : window_(window) {}
    bool post(std::unique_ptr<WorkerResult>& result) override;

  private:
    void* window_;
};

// The window procedure's side of WM_APP + 1: takes ownership of the result
// the message carries (its long parameter).
std::unique_ptr<WorkerResult> take_worker_result(intptr_t lParam);

// Sends start requests to a window (abort-if-hung, 4 000 ms) and returns its
// answer, kStartUnavailable when none came.
class WindowStartRequestDecider : public StartRequestDecider {
  public:
    explicit WindowStartRequestDecider(void* window) : window_(window) {}
    int decide(const ReceiverStartRequest& request) override;

  private:
    void* window_;
};

// The window procedure's side of WM_APP + 4: the request the message carries,
// valid while the message is handled; nullptr for none.
const ReceiverStartRequest* start_request_of(intptr_t lParam);

}  // namespace zel
