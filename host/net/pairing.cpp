/*
 * Checks that a receiver can be paired and finds the access code that works. The receiver must
 * first answer /v1/info with protocol 2. The code it offers through POST /v1/pair/automatic is
 * preferred, with the code typed into the boxes as the fallback. Only GET /v1/capabilities carries
 * the code, and its success alone marks the result ok.
 */
#include "host/net/pairing.h"

#include "base/access_code.h"
#include "host/core/json.h"
#include "host/net/http_client.h"
#include "host/ui/localisation.h"

namespace zel {

std::string offered_access_code(const HttpResult& pair) {
    // A failed request yields an empty code, so a receiver that refuses automatic pairing falls
    // through to the typed code.
    return pair.ok ? normalise_access_code(jsonString(pair.body, "accessCode")) : "";
}

std::unique_ptr<WorkerResult> run_pairing_check(const PairingJob& job, HttpClient& http) {
    auto r = make_worker_result(WorkerKind::Pairing);
    r->address = job.entry.address;
    r->receiverName = job.entry.name;
    r->requestCounter = job.counter;
    r->launchMode = job.launchMode;
    r->castAfter = job.castAfter;

    const HttpResult info = http.request({job.entry.address, "", "GET", "/v1/info", "", 5000});
    if (!info.ok) {
        r->message = info.error;
        return r;
    }
    const ReceiverInfo about = read_receiver_info(info.body);
    if (!about.compatible) {
        r->message = text("host_message_39");
        return r;
    }
    const std::string candidate = offered_access_code(
        http.request({job.entry.address, "", "POST", "/v1/pair/automatic", "{}", 5000}));
    const std::string code =
        candidate.size() == 4 ? candidate : normalise_access_code(job.codeBoxes);
    if (code.size() != 4) {
        r->message = text("host_message_40");
        r->noCode = true;
        return r;
    }
    const HttpResult caps =
        http.request({job.entry.address, code, "GET", "/v1/capabilities", "", 5000});
    if (!caps.ok) {
        // A 401 means the code was refused, so it gets the same text as having no code at all.
        r->message = caps.status == 401 ? text("host_message_40") : caps.error;
        return r;
    }
    r->ok = true;
    r->accessCode = code;
    if (r->receiverName.empty()) r->receiverName = about.device;
    return r;
}

}  // namespace zel
