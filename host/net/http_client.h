#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {

inline constexpr uint16_t kReceiverApiPort = 28000;
inline constexpr const char* kHostUserAgent = "ZEL Stream Host/0.3.18";
inline constexpr int kResolveTimeoutMs = 3000;
inline constexpr int kConnectTimeoutMs = 3000;
// No receiver answer is larger (the largest real one is a few KB): beyond
// this the exchange ends as unanswered instead of growing without limit.
inline constexpr size_t kMaxAnswerBytes = 256 * 1024;
// The whole exchange ends by this deadline, however slowly the bytes keep
// coming (the send and receive time-out restarts with every piece); beyond
// it the exchange ends as unanswered.
constexpr int request_deadline_ms(int timeoutMs) {
    return kResolveTimeoutMs + kConnectTimeoutMs + 2 * timeoutMs;
}

// The result of one receiver request.
struct HttpResult {
    bool ok = false;      // status 200..299
    uint32_t status = 0;  // 0: no answer arrived
    std::string body;     // the whole response body (JSON as a rule)
    std::string error;    // text for the user; empty when ok
};

struct HttpRequest {
    std::string address;  // the receiver's host text, dotted IPv4 as a rule
    std::string token;    // the access code, or empty: no Authorization header
    std::string method;   // "GET" or "POST"
    std::string path;
    std::string body;      // UTF-8; empty: none
    int timeoutMs = 5000;  // send and receive
    uint16_t port = kReceiverApiPort;
};

// The blocking receiver request helper, for worker threads only. Never
// throws: every failure is a result with ok false and a user text.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpResult request(const HttpRequest& request) = 0;
    // The host is closing: requests in progress end soon, later ones at once,
    // all as unanswered, so no worker holds the exit up.
    virtual void cancelAll() {}
};

// What the platform's HTTP stack (WinHTTP, libcurl) reports for one exchange.
struct HttpExchange {
    enum class Outcome {
        Answered,     // status and body are valid
        SetupFailed,  // the stack could not even start (session, connection or request
                      // object); systemError says why
        NoAnswer,     // sending or receiving failed, or timed out
    };
    Outcome outcome = Outcome::NoAnswer;
    uint32_t status = 0;
    std::string body;
    std::string systemError;
};

// One exchange over the platform's HTTP stack: HTTP/1.1, no TLS, the given
// headers in order (each without its CR LF), user agent kHostUserAgent,
// resolve and connect time-outs of 3 s, send and receive request.timeoutMs,
// at most kMaxAnswerBytes of body and request_deadline_ms in all.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpExchange exchange(const HttpRequest& request,
                                  const std::vector<std::string>& headers) = 0;
    // Ends exchanges in progress (between two waits of the stack) and every
    // later one as unanswered.
    virtual void cancel() = 0;
};
std::unique_ptr<HttpTransport> make_http_transport();

// "Accept: application/json", then "Authorization: Bearer <token>" when a
// token is given, then "Content-Type: application/json" when there is a body.
std::vector<std::string> receiver_request_headers(const std::string& token,
                                                  const std::string& body);

// The helper's rules over an exchange: ok for 2xx; otherwise the user text of
// the failure (401, the receiver's error words, any other status; an exchange
// without answer; the system's text when the stack failed).
HttpResult finish_http_result(HttpExchange exchange);

// The request helper over a transport (the platform's when none is given).
class ReceiverHttpClient : public HttpClient {
  public:
    explicit ReceiverHttpClient(std::unique_ptr<HttpTransport> transport = make_http_transport());
    HttpResult request(const HttpRequest& request) override;
    void cancelAll() override { transport_->cancel(); }

  private:
    std::unique_ptr<HttpTransport> transport_;
};

}  // namespace zel
