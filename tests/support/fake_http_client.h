#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/net/http_client.h"

namespace zel {

// Answers receiver requests from a script, by method and path, and records
// every request. An endpoint without a script gets no answer (status 0 and
// the helper's unreachable text), like a receiver that is not there.
class FakeHttpClient : public HttpClient {
  public:
    // Answers "METHOD /path" from now on (replacing an earlier answer).
    void answer(const std::string& methodAndPath, uint32_t status, std::string body = "{}") {
        std::lock_guard<std::mutex> g(lock_);
        HttpExchange e;
        e.outcome = status == 0 ? HttpExchange::Outcome::NoAnswer : HttpExchange::Outcome::Answered;
        e.status = status;
        e.body = std::move(body);
        scripts_[methodAndPath] = finish_http_result(e);
    }

    HttpResult request(const HttpRequest& r) override {
        std::lock_guard<std::mutex> g(lock_);
        requests.push_back(r);
        auto it = scripts_.find(r.method + " " + r.path);
        if (it == scripts_.end()) return finish_http_result(HttpExchange{});
        return it->second;
    }

    // Forgets every script and recorded request.
    void reset() {
        std::lock_guard<std::mutex> g(lock_);
        scripts_.clear();
        requests.clear();
    }

    // The requests made to one endpoint.
    std::vector<HttpRequest> to(const std::string& methodAndPath) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<HttpRequest> out;
        for (const HttpRequest& r : requests)
            if (r.method + " " + r.path == methodAndPath) out.push_back(r);
        return out;
    }

    std::vector<HttpRequest> requests;

  private:
    std::mutex lock_;
    std::map<std::string, HttpResult> scripts_;
};

}  // namespace zel
