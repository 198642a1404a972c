/*
 * Wraps one PulseAudio client connection that runs on a private, non-threaded main loop, which the
 * caller pumps on its own thread. The constructor connects and blocks until the context is ready
 * or fails. Each later query starts an asynchronous operation whose callback writes into a local
 * result. The query then pumps the loop with runUntil until the operation leaves the running state
 * or the context breaks. Each failure becomes an EngineError whose text names the step and the
 * context's error code, or "Timeout" when the server set none. The loop and the context are
 * created together and freed together.
 */
#include "engine/audio/linux/pulse_connection.h"

#include <chrono>

#include "base/engine_error.h"

namespace zel {

namespace {

// Upper bound for connecting and for each query. runUntil turns it into a steady-clock deadline,
// so 5000 means five seconds of wall time however many loop passes it takes.
constexpr int kServerTimeoutMs = 5000;

// Copies the fields callers keep out of server-owned info, which is only read inside the callback.
// Null strings become empty, and a missing description falls back to the sink name.
PulseSink copy_sink(const pa_sink_info* info) {
    PulseSink s;
    s.name = info->name ? info->name : "";
    s.description = info->description ? info->description : s.name;
    s.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
    s.sampleSpec = info->sample_spec;
    s.channelMap = info->channel_map;
    return s;
}

}  // namespace

PulseConnection::PulseConnection(const char* clientName) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr)
        throw EngineError(ErrorCategory::SourceChanged,
                          "Connect to PulseAudio failed: out of memory");
    // The context is built on the loop's API, so every exit path frees the context before the
    // loop.
    context_ = pa_context_new(pa_mainloop_get_api(loop_), clientName);
    if (context_ == nullptr) {
        pa_mainloop_free(loop_);
        throw EngineError(ErrorCategory::SourceChanged,
                          "Connect to PulseAudio failed: out of memory");
    }
    // Never start a sound server on the user's behalf: an engine without one
    // reports it.
    bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
              runUntil(
                  [&] {
                      // Stops on READY or on any terminal state. Intermediate states such as
                      // connecting or authorizing keep the loop pumping, and the READY check after
                      // the wait separates success from a terminal failure.
                      const pa_context_state_t s = pa_context_get_state(context_);
                      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                  },
                  kServerTimeoutMs) &&
              pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!ok) {
        // The message is built before the context is released, because failure() reads the
        // context's error code.
        const std::string text = failure("Connect to PulseAudio");
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
        throw EngineError(ErrorCategory::SourceChanged, text);
    }
}

// Tears down in the reverse order of construction: it disconnects and drops the context before
// freeing the loop whose API it uses.
PulseConnection::~PulseConnection() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
}

// Example: with error code 0 after a deadline ran out, step "Connect to PulseAudio" gives "Connect
// to PulseAudio failed: Timeout". A nonzero code puts the library's text in place of "Timeout".
std::string PulseConnection::failure(const std::string& step) const {
    const int error = pa_context_errno(context_);
    return step + " failed: " + (error != 0 ? pa_strerror(error) : "Timeout");
}

// One prepare/poll/dispatch cycle. prepare takes microseconds, hence the factor 1000, so 5000 ms
// becomes a 5 000 000 µs poll ceiling. A timeout of 0 lets the poll return at once when nothing is
// pending. Any negative step ends with false.
bool PulseConnection::runOnce(int timeoutMs) {
    if (pa_mainloop_prepare(loop_, timeoutMs * 1000) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
}

// Non-blocking pump for the capture thread. It processes whatever is ready, then returns false if
// the context has dropped out of a good state, so the caller can raise the step's error.
bool PulseConnection::dispatch() {
    if (!runOnce(0)) return false;
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

// Pumps the loop until done() holds or the deadline passes. The remaining time is recomputed on
// each pass and handed to the poll, so a quiet server blocks for at most what is left. On timeout
// or a loop error it returns the predicate's final value, so a condition met by the last dispatch
// still counts.
bool PulseConnection::runUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !runOnce(static_cast<int>(left))) return done();
    }
    return true;
}

// Waits for a query the caller started, then releases the operation reference on every path. A
// null operation means the request could not be sent. An operation that is still running or that
// did not end DONE is cancelled first, so its callback cannot later write into the caller's local
// result, and the step fails.
void PulseConnection::finish(pa_operation* op, const std::string& step) {
    if (op == nullptr) throw EngineError(ErrorCategory::SourceChanged, failure(step));
    const bool done = runUntil(
        [&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        },
        kServerTimeoutMs);
    const bool completed = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!completed) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!completed) throw EngineError(ErrorCategory::SourceChanged, failure(step));
}

// Returns an empty string when the server reports no default sink; callers treat empty as no
// default.
std::string PulseConnection::defaultSinkName(const std::string& step) {
    std::string name;
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* user) {
            if (info != nullptr && info->default_sink_name != nullptr) {
                *static_cast<std::string*>(user) = info->default_sink_name;
            }
        },
        &name);
    finish(op, step);
    return name;
}

// Differs from finish: an operation that ends in a non-DONE state while the context is still
// healthy is not an error here. In that case found stays false and the method returns false. `out`
// is written only when a sink was found.
bool PulseConnection::sink(const std::string& name, PulseSink& out, const std::string& step) {
    struct Result {
        bool found = false;
        PulseSink sink;
    } result;
    pa_operation* op = pa_context_get_sink_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            // The callback also runs once more with eol set after the entries; only a real entry
            // is copied.
            if (eol == 0 && info != nullptr) {
                auto* r = static_cast<Result*>(user);
                r->found = true;
                r->sink = copy_sink(info);
            }
        },
        &result);
    // A missing sink completes the operation with an error; only a broken
    // connection is a failure of the step.
    if (op == nullptr) throw EngineError(ErrorCategory::SourceChanged, failure(step));
    runUntil(
        [&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
        },
        kServerTimeoutMs);
    // Checked whether or not runUntil met its condition. Still running means the deadline passed,
    // and the operation is cancelled before unref so the callback cannot write into `result` after
    // return.
    const bool running = pa_operation_get_state(op) == PA_OPERATION_RUNNING;
    if (running) pa_operation_cancel(op);
    pa_operation_unref(op);
    // A broken context fails the step even when the operation has stopped running, so a lost
    // connection is never reported as a missing sink.
    if (running || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        throw EngineError(ErrorCategory::SourceChanged, failure(step));
    }
    if (result.found) out = result.sink;
    return result.found;
}

// Collects every sink in the order the server reports them. A server with no sinks gives an empty
// vector, not an error.
std::vector<PulseSink> PulseConnection::sinks(const std::string& step) {
    std::vector<PulseSink> list;
    pa_operation* op = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            if (eol == 0 && info != nullptr) {
                static_cast<std::vector<PulseSink>*>(user)->push_back(copy_sink(info));
            }
        },
        &list);
    finish(op, step);
    return list;
}

}  // namespace zel
