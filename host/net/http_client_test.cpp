/*
 * Checks finish_http_result against a table of answered exchanges and the two unanswered outcomes,
 * and checks receiver_request_headers for header order and presence. The fixture forces English so
 * that localised error texts compare literally. answered() builds an Answered exchange from a
 * status and a body.
 */
#include "host/net/http_client.h"

#include <gtest/gtest.h>

#include "host/ui/localisation.h"

namespace zel {
namespace {

class HttpRules : public ::testing::Test {
  protected:
    HttpRules() { set_language_mode(kLanguageEnglish); }
    ~HttpRules() override { set_language_mode(kLanguageAutomatic); }
};

HttpExchange answered(uint32_t status, std::string body) {
    HttpExchange e;
    e.outcome = HttpExchange::Outcome::Answered;
    e.status = status;
    e.body = std::move(body);
    return e;
}

TEST_F(HttpRules, ErrorTextsOfEveryAnswer) {
    // Each case maps a status and body to the expected error text, where an empty text means
    // success.
    struct Case {
        uint32_t status;
        const char* body;
        const char* error;
    } cases[] = {
        {200, "{}", ""},
        {204, "", ""},
        {401, R"({"error":"receiver_busy"})", "Device code does not match"},
        {409, R"({"error":"receiver_busy","activeHost":""})", "Receiver is being used by PC lain."},
        {409, R"({"error":"receiver_busy","activeHost":"Office PC"})",
         "Receiver is being used by Office PC."},
        {403, R"({"error":"takeover_denied"})", "Permintaan mengambil alih ditolak di Receiver."},
        {409, R"({"error":"takeover_unavailable"})",
         "Takeover confirmation is unavailable or timed out."},
        {403, R"({"error":"not_session_owner"})",
         "Streaming dimiliki oleh PC lain. Hanya pemilik sesi yang dapat menghentikannya."},
        {403, R"({"error":"not_session_owner","activeHost":"Office PC"})",
         "Streaming dimiliki oleh Office PC. Hanya pemilik sesi yang dapat menghentikannya."},
        {503, "Service Unavailable", "Receiver menolak perintah (HTTP 503)"},
        {404, R"({"error":"not_found"})", "Receiver menolak perintah (HTTP 404)"},
        {302, "", "Receiver menolak perintah (HTTP 302)"},
    };
    for (const Case& c : cases) {
        const HttpResult r = finish_http_result(answered(c.status, c.body));
        // ok must hold exactly for 2xx, and status and body must pass through unchanged in every
        // case.
        EXPECT_EQ(r.ok, c.status / 100 == 2) << c.status;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.error, c.error) << c.status << " " << c.body;
    }

    // A default exchange has outcome NoAnswer, so it yields status 0, not ok, and the unreachable
    // text.
    const HttpResult silent = finish_http_result(HttpExchange{});
    EXPECT_EQ(silent.status, 0u);
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.error,
              "Unable to reach the receiver. Open ZEL Stream on the receiver and check its IP "
              "address.");
    // When setup fails, the system's own text is passed through as is.
    HttpExchange setup;
    setup.outcome = HttpExchange::Outcome::SetupFailed;
    setup.systemError = "The parameter is incorrect.";
    EXPECT_EQ(finish_http_result(setup).error, "The parameter is incorrect.");
}

TEST(HttpHeaders, InTheirOrderAndOnlyWhenNeeded) {
    EXPECT_EQ(receiver_request_headers("", ""),
              (std::vector<std::string>{"Accept: application/json"}));
    EXPECT_EQ(receiver_request_headers("ABCD", "{}"),
              (std::vector<std::string>{"Accept: application/json", "Authorization: Bearer ABCD",
                                        "Content-Type: application/json"}));
    // A body without a token adds Content-Type but no Authorization.
    EXPECT_EQ(
        receiver_request_headers("", "{}"),
        (std::vector<std::string>{"Accept: application/json", "Content-Type: application/json"}));
}

}  // namespace
}  // namespace zel
