// The receiver API over HTTP with cpp-httplib.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/receiver/peer.h"

namespace zel::receiver {

namespace {

class HttplibApiServer : public ApiHttpServer {
  public:
    ~HttplibApiServer() override { stop(); }

    bool start(net::Ipv4Endpoint local, std::function<ApiAnswer(const ApiRequest&)> handler,
               std::string& error) override {
        handler_ = std::move(handler);
        // Routing starts once the headers are in and before the body is
        // read, so the time from there to the handler is the body's arrival.
        server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            routedAt() = std::chrono::steady_clock::now();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            ApiRequest r{req.method, req.path, req.get_header_value("Authorization"), req.body};
            r.bodyReceiveMs = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - routedAt())
                                  .count();
            const ApiAnswer a = handler_(r);
            if (a.hang) {
                hangUntilStopped();
                res.status = 503;
                return;
            }
            res.status = a.status;
            res.set_content(a.body, a.json ? "application/json" : "text/plain");
        };
        server_.Get(".*", serve);
        server_.Post(".*", serve);
        // One request per connection, as the host's client makes them.
        server_.set_keep_alive_max_count(1);
        server_.set_read_timeout(std::chrono::seconds(20));
        server_.set_payload_max_length(64u << 20);
        if (!server_.bind_to_port(net::format_ipv4(local.address), local.port)) {
            error = "cannot bind HTTP " + net::format_ipv4(local.address) + ":" +
                    std::to_string(local.port);
            return false;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // httplib's stop() does nothing until the listening loop runs, and the
        // loop then never ends: a TV that is told "code_required" a moment
        // after it started stops at once and would hang in its join.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

  private:
    // Each request is served on one thread from its headers to its answer.
    static std::chrono::steady_clock::time_point& routedAt() {
        thread_local std::chrono::steady_clock::time_point at;
        return at;
    }

    // A receiver that took the request and never answers; it gives up only
    // when the server stops, or after two minutes.
    void hangUntilStopped() {
        for (int i = 0; i < 2400 && !stopping_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    httplib::Server server_;
    std::function<ApiAnswer(const ApiRequest&)> handler_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ApiHttpServer> make_api_http_server() {
    return std::make_unique<HttplibApiServer>();
}

}  // namespace zel::receiver
