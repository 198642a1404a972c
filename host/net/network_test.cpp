/*
 * Runs the host's network test against one receiver and turns its timings into figures and text.
 * run_network_test times GET /v1/info as the round trip, reads the receiver's own link description
 * from /v1/capabilities, then times one POST of the whole payload to /v1/network-test and accepts
 * it only when the receiver reports every byte. The upload's throughput feeds both the suggested
 * bitrate and the report that network_test_report builds with one_decimal_text, while the short
 * status message uses whole numbers. Time is read only through env.nowUs and requests go only
 * through env.http.
 */
#include "host/net/network_test.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/core/json.h"
#include "host/net/http_client.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

// The receiver's count must be exactly the payload's size, written as a
// whole number; "4194304abc" or 4194304.5 is not a count.
bool received_everything(const std::string& answer) {
    // A missing field gives an empty count and fails at once. from_chars must consume every
    // character, so "4194304abc" stops early at the letter and a value past the uint64_t range
    // sets ec.
    const std::string count = jsonString(answer, "receivedBytes");
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    return !count.empty() && ec == std::errc() && end == count.data() + count.size() &&
           n == kNetworkTestPayloadBytes;
}

std::string rounded(double v) {
    // llround rounds half away from zero, so 23.5 becomes "24" and -0.5 becomes "-1".
    return std::to_string(std::llround(v));
}

}  // namespace

double upload_throughput_mbps(double uploadSeconds) {
    // 4194304 bytes are 33554432 bits, so an upload of 1.5 s gives 33554432 / 1.5 / 1e6 ≈ 22.37
    // Mbps. A zero or negative duration is raised to 1e-6 s.
    return double(kNetworkTestPayloadBytes) * 8 / std::max(uploadSeconds, 1e-6) / 1e6;
}

int suggested_max_bitrate_mbps(double throughputMbps) {
    // For example, 33.5 Mbps × 0.7 = 23.45 truncates to 23, and 200 Mbps is capped at 100. 5 Mbps
    // gives 3.5, which truncates to 3, and every result under 4, including zero or negative input,
    // comes back as 3.
    const int suggestion = int(std::min(throughputMbps * 0.7, 100.0));
    return suggestion < 4 ? 3 : suggestion;
}

std::string one_decimal_text(double value) {
    // Whole tenths keep the sign out of the division. -1.25 becomes -13 tenths, and llabs gives
    // "1" and "3" before the sign is put back, where / and % on -13 would give -1 and -3. A value
    // that rounds to 0 tenths, such as -0.04, prints as "0.0" without a sign.
    const long long tenths = std::llround(value * 10);
    const std::string sign = tenths < 0 ? "-" : "";
    return sign + std::to_string(std::llabs(tenths) / 10) + "." +
           std::to_string(std::llabs(tenths) % 10);
}

std::string network_test_report(const NetworkFigures& f, const LocalNetworkStatus& network) {
    const char* kEnd = "\r\n";
    std::string r;
    r += "PC: " + network.adapterName + " · " + network.localAddress + "/" +
         std::to_string(network.prefixLength) + kEnd;
    r += "PC → Receiver: " + one_decimal_text(f.throughputMbps) + " Mbps" + kEnd;
    r += text("host_message_46") + one_decimal_text(f.rttMs) + " ms" + kEnd;
    r +=
        "Koneksi Receiver: " + (f.transport.empty() ? text("host_message_47") : f.transport) + kEnd;
    // Zero means the receiver gave no figure, so the line is left out. 866000 kbps prints as
    // "866.0 Mbps".
    if (f.downstreamKbps > 0) {
        r += "Link dilaporkan Android: " + one_decimal_text(f.downstreamKbps / 1000.0) + " Mbps" +
             kEnd;
    }
    r += text("host_detail_6") + std::to_string(suggested_max_bitrate_mbps(f.throughputMbps)) +
         " Mbps" + kEnd + kEnd;
    r += std::string("Port media: 48300 TCP/UDP") + kEnd + "Discovery Host: 48301 UDP" + kEnd +
         "Discovery Receiver: 48201 UDP" + kEnd + kEnd;
    r += text("host_detail_7") + network.message + kEnd;
    return r;
}

std::unique_ptr<WorkerResult> run_network_test(const NetworkTestJob& job,
                                               NetworkTestEnvironment& env) {
    auto r = make_worker_result(WorkerKind::NetworkTest);
    r->address = job.address;
    HttpClient& http = env.http;

    const int64_t infoStart = env.nowUs();
    const HttpResult info = http.request({job.address, "", "GET", "/v1/info", "", 5000});
    const int64_t infoEnd = env.nowUs();
    if (!info.ok) {
        r->message = info.error;
        return r;
    }
    r->receiverName = jsonString(info.body, "device");

    const HttpResult caps =
        http.request({job.address, job.code, "GET", "/v1/capabilities", "", 5000});
    if (!caps.ok) {
        r->message = caps.error;
        return r;
    }
    NetworkFigures f;
    const std::string link = jsonObject(caps.body, "network");
    f.transport = jsonString(link, "transport");
    f.downstreamKbps = jsonInt(link, "downstreamKbps", 0);

    // One buffer, sent as one body: the figure includes the whole exchange.
    const std::string payload(kNetworkTestPayloadBytes, 'S');
    // The payload is built before the clock starts, so only the request itself is timed.
    const int64_t uploadStart = env.nowUs();
    const HttpResult upload = http.request(
        {job.address, job.code, "POST", "/v1/network-test", payload, env.uploadTimeoutMs});
    const int64_t uploadEnd = env.nowUs();
    if (!upload.ok) {
        // A 404 answer gets its own text, and every other failure passes the client's error
        // through.
        r->message = upload.status == 404 ? text("host_message_44") : upload.error;
        return r;
    }
    if (!received_everything(upload.body)) {
        r->message = text("host_message_45");
        return r;
    }

    // Microseconds become seconds for the throughput and milliseconds for the round trip, which
    // spans the whole /v1/info request.
    f.throughputMbps = upload_throughput_mbps(double(uploadEnd - uploadStart) / 1e6);
    f.rttMs = double(infoEnd - infoStart) / 1000.0;
    r->report = network_test_report(f, job.network);
    r->message = text("host_message_48") + rounded(f.throughputMbps) + " Mbps · RTT " +
                 rounded(f.rttMs) + " ms";
    // This line is reached only when every step passed. Each earlier return leaves ok as
    // make_worker_result set it and carries the failure in message.
    r->ok = true;
    return r;
}

}  // namespace zel
