// The receiver request helper's transport over WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/text.h"
#include "host/net/http_client.h"

namespace zel {

namespace {

std::wstring wide(std::string_view text) {
    const std::u16string u = utf8_to_utf16(text);
    return std::wstring(u.begin(), u.end());
}

// The system's text for an error (WinHTTP's own codes live in winhttp.dll's
// message table), without the trailing line break.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    DWORD n = 0;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        n = ::FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    if (n == 0) {
        n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                             nullptr);
    }
    std::string text;
    if (n > 0 && buffer) {
        text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    }
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "Windows error" : text;
}

HttpExchange setup_failed() {
    HttpExchange e;
    e.outcome = HttpExchange::Outcome::SetupFailed;
    e.systemError = system_message(::GetLastError());
    return e;
}

// Closes a WinHTTP handle at the end of its scope.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) ::WinHttpCloseHandle(h);
    }
};

// Milliseconds left until deadline, at least 1 (0 would mean no limit to
// WinHTTP); 0 once it has passed.
DWORD left_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left <= 0 ? 0 : DWORD(left);
}

class WinHttpTransport : public HttpTransport {
  public:
    void cancel() override { cancelled_ = true; }

    HttpExchange exchange(const HttpRequest& r, const std::vector<std::string>& headers) override {
        if (cancelled_) return {};
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(request_deadline_ms(r.timeoutMs));
        // Declared in this order so they close in reverse: request,
        // connection, session.
        Handle session, connection, request;
        const std::wstring agent = wide(kHostUserAgent);
        session.h = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        // Systems before Windows 8.1 know no automatic proxy: their default then.
        if (!session.h && ::GetLastError() == ERROR_INVALID_PARAMETER) {
            session.h = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        }
        if (!session.h) return setup_failed();
        ::WinHttpSetTimeouts(session.h, kResolveTimeoutMs, kConnectTimeoutMs, r.timeoutMs,
                             r.timeoutMs);
        const std::wstring host = wide(r.address);
        connection.h = ::WinHttpConnect(session.h, host.c_str(), r.port, 0);
        if (!connection.h) return setup_failed();
        const std::wstring method = wide(r.method), path = wide(r.path);
        request.h = ::WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        if (!request.h) return setup_failed();
        // Waiting for the response headers has its own limit (90 s by
        // default); a receiver that never answers must run into timeoutMs.
        DWORD responseTimeout = DWORD(r.timeoutMs);
        ::WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                           sizeof responseTimeout);

        std::wstring headerText;
        for (const std::string& h : headers) headerText += wide(h) + L"\r\n";
        const DWORD bodySize = DWORD(r.body.size());
        if (!::WinHttpSendRequest(request.h, headerText.c_str(), DWORD(headerText.size()),
                                  bodySize ? const_cast<char*>(r.body.data()) : nullptr, bodySize,
                                  bodySize, 0) ||
            !::WinHttpReceiveResponse(request.h, nullptr)) {
            return {};
        }
        HttpExchange e;
        DWORD status = 0, size = sizeof status;
        if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX) ||
            cancelled_) {
            return {};
        }
        // Each wait for more of the body ends by the deadline at the latest:
        // a trickle of bytes would restart the receive time-out for ever.
        for (;;) {
            DWORD wait = std::min<DWORD>(DWORD(r.timeoutMs), left_until(deadline));
            if (wait == 0 || cancelled_) return {};
            ::WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(request.h, &available)) return {};
            if (available == 0) break;
            const size_t at = e.body.size();
            if (at + available > kMaxAnswerBytes) return {};
            e.body.resize(at + available);
            DWORD read = 0;
            if (!::WinHttpReadData(request.h, e.body.data() + at, available, &read)) return {};
            e.body.resize(at + read);
        }
        e.outcome = HttpExchange::Outcome::Answered;
        e.status = status;
        return e;
    }

  private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport() {
    return std::make_unique<WinHttpTransport>();
}

}  // namespace zel
