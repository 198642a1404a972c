/*
 * Turns one receiver request into a result with a user text. Headers come from token and body, the
 * transport performs the exchange, and finish_http_result maps its outcome and status onto ok,
 * body and error. ReceiverHttpClient owns the transport and only composes these steps, so the
 * header and error rules stay in free functions that are testable without a network.
 */
#include "host/net/http_client.h"

#include "host/core/json.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// Reads activeHost from the body; an absent or empty value gives a fixed fallback name.
std::string active_host_or_other_pc(const std::string& body) {
    const std::string host = jsonString(body, "activeHost");
    return host.empty() ? "PC lain" : host;
}

}  // namespace

std::vector<std::string> receiver_request_headers(const std::string& token,
                                                  const std::string& body) {
    std::vector<std::string> headers{"Accept: application/json"};
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return headers;
}

HttpResult finish_http_result(HttpExchange exchange) {
    HttpResult r;
    // Setup failures keep status 0 and use the system's text, or a generic one when that is empty.
    if (exchange.outcome == HttpExchange::Outcome::SetupFailed) {
        r.error = exchange.systemError.empty() ? "Windows error" : exchange.systemError;
        return r;
    }
    if (exchange.outcome == HttpExchange::Outcome::NoAnswer) {
        r.error = text("host_message_15");
        return r;
    }
    r.status = exchange.status;
    r.body = std::move(exchange.body);
    // Any 2xx, for example 204 with an empty body, is ok and carries no error text.
    r.ok = r.status >= 200 && r.status <= 299;
    if (r.ok) return r;
    const std::string word = jsonString(r.body, "error");
    // Status 401 is checked before the error word, so a 401 carrying receiver_busy still gets the
    // 401 text.
    if (r.status == 401) {
        r.error = text("host_message_12");
    } else if (word == "receiver_busy") {
        r.error = text("host_message_13") + active_host_or_other_pc(r.body) + ".";
    } else if (word == "takeover_denied") {
        r.error = "Permintaan mengambil alih ditolak di Receiver.";
    } else if (word == "takeover_unavailable") {
        r.error = text("host_message_14");
    } else if (word == "not_session_owner") {
        r.error = "Streaming dimiliki oleh " + active_host_or_other_pc(r.body) +
                  ". Hanya pemilik sesi yang dapat menghentikannya.";
    } else {
        r.error = "Receiver menolak perintah (HTTP " + std::to_string(r.status) + ")";
    }
    return r;
}

ReceiverHttpClient::ReceiverHttpClient(std::unique_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {}

HttpResult ReceiverHttpClient::request(const HttpRequest& request) {
    return finish_http_result(
        transport_->exchange(request, receiver_request_headers(request.token, request.body)));
}

}  // namespace zel
