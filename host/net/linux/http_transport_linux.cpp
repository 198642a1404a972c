// The receiver request helper's transport over libcurl. The multi interface
// drives one transfer so the send and receive time-out can be enforced the
// way WinHTTP does: it runs from the moment the connection stands and starts
// again whenever bytes move, separate from the 3 s connect time-out. The
// whole exchange also has its deadline, and the body its size limit.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "host/net/http_client.h"

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

// Taking less than offered makes libcurl end the transfer with a write error.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * count > kMaxAnswerBytes) return 0;
    body->append(data, size * count);
    return size * count;
}

// Host texts that cannot change the URL's meaning (no user part, path or
// query smuggled in through the address).
bool plain_host(const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

HttpExchange setup_failed(CURLcode code) {
    HttpExchange e;
    e.outcome = HttpExchange::Outcome::SetupFailed;
    e.systemError = curl_easy_strerror(code);
    return e;
}

// Bytes moved so far in either direction (headers included).
curl_off_t moved(CURL* easy) {
    curl_off_t up = 0, down = 0;
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return up + down + headers;
}

class CurlTransport : public HttpTransport {
  public:
    CurlTransport() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    void cancel() override { cancelled_ = true; }

    HttpExchange exchange(const HttpRequest& r, const std::vector<std::string>& headers) override {
        if (!plain_host(r.address) || cancelled_) return {};  // as a name that does not resolve
        CURL* easy = curl_easy_init();
        if (!easy) return setup_failed(CURLE_FAILED_INIT);
        curl_slist* list = nullptr;
        for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
        // No "Expect: 100-continue" pause before a large body, and no form
        // content type for a POST without one.
        list = curl_slist_append(list, "Expect:");
        if (r.body.empty()) list = curl_slist_append(list, "Content-Type:");

        HttpExchange e;
        const std::string url = "http://" + r.address + ":" + std::to_string(r.port) + r.path;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kHostUserAgent);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Receivers live on the local network: never through a proxy.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(kConnectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &e.body);
        if (r.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        } else if (r.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }

        const CURLcode result = run(easy, r.timeoutMs);
        if (result != CURLE_OK) e.body.clear();
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        curl_slist_free_all(list);

        switch (result) {
            case CURLE_OK:
                break;
            case CURLE_FAILED_INIT:
            case CURLE_OUT_OF_MEMORY:
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
                return setup_failed(result);
            default:
                return {};  // sending or receiving failed or timed out
        }
        if (status <= 0) return {};
        e.outcome = HttpExchange::Outcome::Answered;
        e.status = uint32_t(status);
        return e;
    }

  private:
    // Runs the transfer; CURLE_OPERATION_TIMEDOUT when no byte moved for
    // timeoutMs once connected, when the deadline passed, or once cancelled.
    CURLcode run(CURL* easy, int timeoutMs) {
        CURLM* multi = curl_multi_init();
        if (!multi) return CURLE_OUT_OF_MEMORY;
        curl_multi_add_handle(multi, easy);
        CURLcode result = CURLE_OPERATION_TIMEDOUT;
        bool connected = false;
        curl_off_t lastMoved = 0;
        Clock::time_point lastActivity = Clock::now();
        const Clock::time_point deadline =
            lastActivity + std::chrono::milliseconds(request_deadline_ms(timeoutMs));
        for (;;) {
            if (cancelled_) break;
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (CURLMsg* m = curl_multi_info_read(multi, &left))
                    if (m->msg == CURLMSG_DONE) result = m->data.result;
                break;
            }
            const Clock::time_point now = Clock::now();
            if (!connected) {
                curl_off_t connectUs = 0;
                curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs);
                if (connectUs > 0) {
                    connected = true;
                    lastActivity = now;
                }
            }
            if (const curl_off_t m = moved(easy); m != lastMoved) {
                lastMoved = m;
                lastActivity = now;
            }
            if (connected && now - lastActivity >= std::chrono::milliseconds(timeoutMs)) break;
            if (now >= deadline) break;
            curl_multi_poll(multi, nullptr, 0, 20, nullptr);
        }
        curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
        return result;
    }

    std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport() {
    return std::make_unique<CurlTransport>();
}

}  // namespace zel
