#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/net/receivers.h"
#include "host/net/worker_result.h"

namespace zel {

class HttpClient;
struct HttpResult;

// The code a receiver hands out in its answer to POST /v1/pair/automatic:
// the normalised accessCode of a successful answer, else empty. Only four
// characters make a usable code.
std::string offered_access_code(const HttpResult& pair);

// A pairing check ("Reading capabilities"), copied on the window thread.
struct PairingJob {
    ReceiverEntry entry;
    std::string codeBoxes;  // the four code boxes read in order
    uint64_t counter = 0;   // the window's request counter when it started
    std::string launchMode = "desktop";
    bool castAfter = false;  // a cast follows a success
};

// The worker: GET /v1/info (protocol 2), POST /v1/pair/automatic for the
// receiver's own code, then GET /v1/capabilities with that code or the typed
// one, which proves it. Result kind 5 with the code that worked.
std::unique_ptr<WorkerResult> run_pairing_check(const PairingJob& job, HttpClient& http);

}  // namespace zel
