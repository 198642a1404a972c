#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zel {

// What kind of failure ended a session; tells the accept loop how to report
// it. The numbers appear in console texts ("Engine error 0: ...") and must
// not change.
enum class ErrorCategory : int {
    SourceChanged = 0,  // capture source or audio output changed or unavailable
    Unavailable = 1,    // runtime, device or capability missing, GPU resource not created
    EncoderFailed = 2,  // an encoder runtime step failed
    Connection = 3,     // receiver connection failed (handshake, authentication, metadata)
    Unsupported = 4,    // unsupported input or receiver capability
};

// The engine's one exception type.
class EngineError : public std::runtime_error {
  public:
    EngineError(ErrorCategory category, const std::string& message)
        : std::runtime_error(message), category_(category) {}

    ErrorCategory category() const noexcept { return category_; }
    // The category's number, as the console and status texts show it.
    int code() const noexcept { return static_cast<int>(category_); }
    std::string message() const { return what(); }

  private:
    ErrorCategory category_;
};

// "<step> failed: HRESULT <signed decimal>", the form every Windows failure takes.
std::string hresult_text(const std::string& step, long hresult);

}  // namespace zel
