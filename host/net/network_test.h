#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/net/discovery.h"
#include "host/net/worker_result.h"

namespace zel {

class HttpClient;

// Every byte the ASCII letter "S"; its bits over the upload's duration give
// the throughput.
inline constexpr size_t kNetworkTestPayloadBytes = 4194304;
inline constexpr int kNetworkTestUploadTimeoutMs = 15000;

// Copied on the window thread.
struct NetworkTestJob {
    std::string address;
    std::string code;  // the four code boxes
    LocalNetworkStatus network;
};

// What the worker reaches beyond the receiver.
struct NetworkTestEnvironment {
    HttpClient& http;
    std::function<int64_t()> nowUs;  // monotonic, microseconds
    int uploadTimeoutMs = kNetworkTestUploadTimeoutMs;
};

// The figures of a passed test.
struct NetworkFigures {
    double throughputMbps = 0;
    double rttMs = 0;
    std::string transport;   // the receiver's own word for its link; may be empty
    int downstreamKbps = 0;  // what the receiver says its link carries; 0: not said
};

// The payload's bits over the upload, in decimal megabits a second. A
// duration of zero is read as one microsecond, so the figure stays finite.
double upload_throughput_mbps(double uploadSeconds);
// 70 % of the throughput, at most 100, truncated; below 4 it is shown as 3,
// the lowest bitrate worth suggesting.
int suggested_max_bitrate_mbps(double throughputMbps);
// "33.6": one decimal, rounded half away from zero.
std::string one_decimal_text(double value);
// The report box's lines, each ended by CR LF.
std::string network_test_report(const NetworkFigures& figures, const LocalNetworkStatus& network);

// The network test worker (result kind 6): the control round trip of
// GET /v1/info, the receiver's link from its capabilities, then the timed
// 4 MiB upload.
std::unique_ptr<WorkerResult> run_network_test(const NetworkTestJob& job,
                                               NetworkTestEnvironment& env);

}  // namespace zel
