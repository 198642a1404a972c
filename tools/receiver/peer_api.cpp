/*
 * Implements the receiver's HTTP API apart from any transport. handle logs each request, applies
 * any configured fault, matches the path, checks the method and the bearer access code, then
 * dispatches to one method per endpoint that builds JSON by string concatenation. Session state
 * (state_, active client and host, sessionId_) is shared under lock_ between request threads and
 * the runner's callbacks. cast and stop change that state and then call the SessionRunner outside
 * the lock. Ids from sessionCounter_ let callbacks from a replaced session be ignored. parse_fault
 * reads fault specifications written as METHOD:PATH:STATUS[:ERROR[:TIMES]].
 */
#include "tools/receiver/peer_api.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "tools/receiver/json_value.h"

namespace zel::receiver {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + json_escape(text) + "\"";
}

ApiAnswer json_answer(int status, std::string body) {
    return {status, std::move(body), true, false};
}

// For example, (409, "receiver_busy", &host) gives
// {"error":"receiver_busy","activeHost":"<host>"}.
ApiAnswer error_answer(int status, std::string_view word, const std::string* activeHost = nullptr) {
    std::string body = "{\"error\":" + quoted(word);
    if (activeHost) body += ",\"activeHost\":" + quoted(*activeHost);
    return json_answer(status, body + "}");
}

// Empty parts are kept and the result is never empty: "a::b" gives "a", "", "b", and "" gives one
// empty part.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(by);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool parse_int(std::string_view text, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed, so "12x" fails while "-3" parses to -3.
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A JSON number member that holds a whole number in [low, high].
std::optional<int> whole_number(const JsonValue& object, std::string_view name, int low, int high) {
    const auto n = object.number(name);
    // A missing or non-numeric member fails; 8.0 passes as 8, while 8.5 or a value outside [low,
    // high] fails.
    if (!n || *n != std::floor(*n) || *n < low || *n > high) return std::nullopt;
    return int(*n);
}

}  // namespace

std::optional<ApiFault> parse_fault(std::string_view text, std::string& error) {
    // For example, "POST:/v1/stop:503:busy:2" gives method POST, path /v1/stop, status 503, error
    // "busy" and 2 uses. A path cannot contain ':'.
    const auto parts = split(text, ':');
    ApiFault f;
    if (parts.size() < 3 || parts.size() > 5 || parts[0].empty() || parts[1].empty() ||
        parts[1][0] != '/') {
        error = "a fault is METHOD:PATH:STATUS[:ERROR[:TIMES]], not '" + std::string(text) + "'";
        return std::nullopt;
    }
    f.method = parts[0];
    f.path = parts[1];
    // "hang" skips the status parse and leaves f.status as constructed.
    if (parts[2] != "hang" &&
        (!parse_int(parts[2], f.status) || f.status < 100 || f.status > 599)) {
        error = "fault status must be 100..599 or hang: '" + std::string(parts[2]) + "'";
        return std::nullopt;
    }
    // "-" stands for no error word, so a count can follow, as in "GET:/v1/status:500:-:3".
    if (parts.size() > 3 && parts[3] != "-") f.error = parts[3];
    if (parts.size() > 4 && (!parse_int(parts[4], f.times) || f.times < 1)) {
        error = "fault count must be a positive number: '" + std::string(parts[4]) + "'";
        return std::nullopt;
    }
    return f;
}

const std::vector<std::string>& compressed_audio_formats() {
    static const std::vector<std::string> formats{"ac3", "eac3",  "eac3Joc",
                                                  "dts", "dtsHd", "trueHd"};
    return formats;
}

std::vector<std::string> all_profile_keys() {
    // This yields 16 keys in size-major order, from p720_30 to p4k_144.
    std::vector<std::string> keys;
    for (const char* size : {"p720_", "p1080_", "p1440_", "p4k_"})
        for (const char* fps : {"30", "60", "120", "144"}) keys.push_back(std::string(size) + fps);
    return keys;
}

ReceiverApi::ReceiverApi(ApiOptions options, SessionRunner& sessions)
    : options_(std::move(options)), sessions_(sessions), faults_(options_.faults) {
    // Busy mode makes the receiver report an occupied state without any running session.
    if (options_.busy) {
        state_ = options_.busyState;
        activeClientId_ = options_.busyClientId;
        activeHost_ = options_.busyHost;
    }
}

std::string ReceiverApi::state() {
    std::lock_guard<std::mutex> g(lock_);
    return state_;
}

void ReceiverApi::sessionStreaming(uint64_t id) {
    std::lock_guard<std::mutex> g(lock_);
    // Only a move from starting to streaming happens; a callback from a replaced session, or one
    // arriving after a stop, changes nothing.
    if (id == sessionId_ && state_ == "starting") state_ = "streaming";
}

void ReceiverApi::sessionEnded(uint64_t id) {
    std::lock_guard<std::mutex> g(lock_);
    if (id != sessionId_) return;  // a session that a newer cast or a stop replaced
    state_ = "idle";
    activeClientId_.clear();
    activeHost_.clear();
    sessionId_ = 0;
}

void ReceiverApi::allowAutomaticPairingUntil(Clock::time_point until) {
    std::lock_guard<std::mutex> g(lock_);
    autoPairUntil_ = until;
}

std::optional<ApiAnswer> ReceiverApi::fault(const ApiRequest& r) {
    std::lock_guard<std::mutex> g(lock_);
    // Faults are tried in configured order. A count of 0 means used up, and a negative count is
    // never decremented, so that fault fires on every request.
    for (ApiFault& f : faults_) {
        if (f.method != r.method || f.path != r.path || f.times == 0) continue;
        if (f.times > 0) --f.times;
        // Status 0 (the "hang" form) returns an answer with no status and the last flag set, for
        // the server to act on.
        if (f.status == 0) return ApiAnswer{0, "", false, true};
        if (f.error.empty()) {
            return ApiAnswer{f.status, "fault " + std::to_string(f.status) + "\n", false, false};
        }
        return error_answer(f.status, f.error);
    }
    return std::nullopt;
}

ApiAnswer ReceiverApi::info() const {
    return json_answer(200, "{\"protocolVersion\":" + options_.protocolVersion +
                                ",\"device\":" + quoted(options_.name) + ",\"deviceId\":" +
                                quoted(options_.deviceId) + ",\"appVersion\":\"reference\"}");
}

ApiAnswer ReceiverApi::capabilities() const {
    const TvStreamSettings& s = options_.stream;
    // Every key from all_profile_keys is written with true or false. For example, a list holding
    // only "p1080_60" gives one true and 15 false.
    const auto profiles = [&](const char* name, const std::vector<std::string>& supported) {
        std::string out = std::string(",\"") + name + "\":{";
        bool first = true;
        for (const std::string& key : all_profile_keys()) {
            const bool yes = std::find(supported.begin(), supported.end(), key) != supported.end();
            out += (first ? "\"" : ",\"") + key + "\":" + (yes ? "true" : "false");
            first = false;
        }
        return out + "}";
    };
    // The codec objects come before the stream settings: a reader that takes
    // the first "hevc" in the text would otherwise find the codec's value.
    std::string body = "{\"device\":" + quoted(options_.name);
    body += profiles("h264", options_.h264Profiles) + profiles("hevc", options_.hevcProfiles);
    body += ",\"streamSettings\":{";
    body += "\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) +
            ",\"fps\":" + std::to_string(s.fps) + ",\"bitrate\":" + std::to_string(s.bitrate);
    // An unset automaticBitrate is omitted instead of written as false.
    if (s.automaticBitrate)
        body += std::string(",\"automaticBitrate\":") + (*s.automaticBitrate ? "true" : "false");
    body += ",\"codec\":" + quoted(s.codec) + "}";
    // The display object appears only for a positive maxRefreshRate, and the audio object only
    // when a route is set.
    if (options_.maxRefreshRate > 0) {
        body += ",\"display\":{\"maxRefreshRate\":" + std::to_string(options_.maxRefreshRate) + "}";
    }
    if (!options_.audioRoute.empty()) {
        body += ",\"audio\":{\"route\":" + quoted(options_.audioRoute) +
                ",\"routeLabel\":" + quoted(options_.audioRouteLabel) +
                ",\"pcmMaxChannels\":" + std::to_string(options_.pcmMaxChannels);
        const auto& offered = options_.compressedFormats;
        for (const std::string& format : compressed_audio_formats()) {
            const bool yes = std::find(offered.begin(), offered.end(), format) != offered.end();
            body += ",\"" + format + "\":" + (yes ? "true" : "false");
        }
        body += "}";
    }
    body += ",\"network\":{\"transport\":" + quoted(options_.networkTransport) +
            ",\"downstreamKbps\":" + std::to_string(options_.downstreamKbps) + "}}";
    return json_answer(200, body);
}

ApiAnswer ReceiverApi::status() {
    std::lock_guard<std::mutex> g(lock_);
    return json_answer(200, "{\"state\":" + quoted(state_) +
                                ",\"activeClientId\":" + quoted(activeClientId_) +
                                ",\"activeHost\":" + quoted(activeHost_) + "}");
}

ApiAnswer ReceiverApi::cast(const std::string& body) {
    const auto request = JsonValue::parse(body);
    if (!request || !request->isObject()) return error_answer(400, "bad_request");
    const auto address = request->string("hostAddress");
    const auto port = whole_number(*request, "port", 1, 65535);
    CastTarget target;
    // hostAddress must be a dotted IPv4 string and port a whole number in 1..65535; anything else
    // is bad_request.
    if (!address || !port || !net::parse_ipv4(*address, target.engine.address)) {
        return error_answer(400, "bad_request");
    }
    target.engine.port = uint16_t(*port);
    target.clientId = request->string("clientId").value_or("");
    target.hostName = request->string("hostName").value_or("");
    const bool takeover = request->boolean("requestTakeover").value_or(false);
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A recast from the active client, including the empty clientId, replaces its own session
        // without needing requestTakeover.
        if (state_ != "idle" && activeClientId_ != target.clientId) {
            if (!takeover) return error_answer(409, "receiver_busy", &activeHost_);
            if (options_.takeover == "deny") return error_answer(409, "takeover_denied");
            // Takeover proceeds only when the option is "accept"; values other than "deny" answer
            // takeover_unavailable.
            if (options_.takeover != "accept") return error_answer(409, "takeover_unavailable");
        }
        // A fresh id is taken before the runner starts, so the replaced session's sessionEnded no
        // longer matches.
        id = ++sessionCounter_;
        sessionId_ = id;
        state_ = "starting";
        activeClientId_ = target.clientId;
        activeHost_ = target.hostName;
    }
    // This runs outside lock_ because startSession joins the old thread, and that thread's
    // sessionEnded takes lock_; holding the lock here would deadlock.
    sessions_.startSession(target, id);
    return json_answer(200, "{\"status\":\"starting\"}");
}

ApiAnswer ReceiverApi::stop(const std::string& body) {
    const auto request = JsonValue::parse(body);
    if (!request || !request->isObject()) return error_answer(400, "bad_request");
    const std::string clientId = request->string("clientId").value_or("");
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Stopping an idle receiver succeeds no matter which client asks.
        if (state_ == "idle") return json_answer(200, "{\"status\":\"idle\"}");
        if (clientId != activeClientId_)
            return error_answer(403, "not_session_owner", &activeHost_);
        id = sessionId_;
        state_ = "idle";
        activeClientId_.clear();
        activeHost_.clear();
        sessionId_ = 0;
    }
    // An id of 0 marks state that no cast started, such as the busy preset, so there is nothing to
    // join.
    if (id != 0) sessions_.stopSession();
    return json_answer(200, "{\"status\":\"stopped\"}");
}

ApiAnswer ReceiverApi::audioTest(const std::string& body) {
    // An unparsable body is not an error here: the test plays 2 channels.
    if (state() == "streaming") return error_answer(409, "streaming");
    int channels = 2;
    if (const auto request = JsonValue::parse(body); request && request->isObject()) {
        channels = whole_number(*request, "channels", 1, 8).value_or(2);
    }
    const int asked = channels;
    // For example, asking for 8 channels with pcmMaxChannels of 6 plays and answers 6.
    channels = std::min(channels, options_.pcmMaxChannels);
    if (options_.onEvent) {
        options_.onEvent("speaker test: " + std::to_string(asked) + " channels asked, playing " +
                         std::to_string(channels));
    }
    return json_answer(200, "{\"channels\":" + std::to_string(channels) + "}");
}

ApiAnswer ReceiverApi::networkTest(const ApiRequest& r) const {
    // The count is what the host checks; the timing lets a test compare the
    // host's figure with what arrived here.
    std::string body = "{\"receivedBytes\":" + std::to_string(r.body.size());
    if (r.bodyReceiveMs >= 0) {
        // A receive time of 0 is raised to 0.001 ms to avoid dividing by zero. For 4194304 bytes
        // in 100 ms: 33554432 bits / 0.1 s / 1e6 = 335.544 Mbps.
        const double ms = std::max(r.bodyReceiveMs, 0.001);
        char figures[96];
        std::snprintf(figures, sizeof figures, ",\"receiveMs\":%.3f,\"receiveMbps\":%.3f", ms,
                      double(r.body.size()) * 8 / (ms / 1000) / 1e6);
        body += figures;
    }
    return json_answer(200, body + "}");
}

std::string ReceiverApi::requestLog() {
    std::lock_guard<std::mutex> g(lock_);
    std::string out = "{\"requests\":[";
    for (size_t i = 0; i < log_.size(); ++i) {
        const Logged& l = log_[i];
        out += (i ? ",{" : "{");
        out += "\"method\":" + quoted(l.method) + ",\"path\":" + quoted(l.path) +
               ",\"authorization\":" + quoted(l.authorization) +
               ",\"bodyBytes\":" + std::to_string(l.bodyBytes) + ",\"body\":" + quoted(l.body) +
               "}";
    }
    return out + "]}";
}

ApiAnswer ReceiverApi::handle(const ApiRequest& r) {
    // The log is read before anything is recorded or faulted, so reading it adds no entry and
    // needs no access code.
    if (r.method == "GET" && r.path == "/debug/requests") return json_answer(200, requestLog());
    {
        // Bodies are kept for small requests only (a network test sends 4 MiB).
        constexpr size_t kKeptBody = 4096;
        std::lock_guard<std::mutex> g(lock_);
        // Larger bodies are logged with an empty body but their real size.
        log_.push_back({r.method, r.path, r.authorization,
                        r.body.size() <= kKeptBody ? r.body : std::string(), r.body.size()});
    }
    // Faults apply before routing and authorisation, so they can answer unknown paths and requests
    // without a code.
    if (auto canned = fault(r)) return *canned;

    struct Route {
        const char* method;
        const char* path;
        bool needsCode;
    };
    static constexpr Route kRoutes[] = {
        {"GET", "/v1/info", false},         {"POST", "/v1/pair/automatic", false},
        {"GET", "/v1/capabilities", true},  {"GET", "/v1/status", true},
        {"POST", "/v1/zel-cast", true},     {"POST", "/v1/stop", true},
        {"POST", "/v1/network-test", true}, {"POST", "/v1/audio-test", true},
    };
    const Route* route = nullptr;
    // Matching is by path alone, so a known path with the wrong method gets 405 instead of 404.
    for (const Route& candidate : kRoutes)
        if (r.path == candidate.path) route = &candidate;
    // When networkTest is off, that endpoint looks absent and answers 404.
    if (!route || (r.path == "/v1/network-test" && !options_.networkTest)) {
        return error_answer(404, "not_found");
    }
    if (r.method != route->method) return error_answer(405, "method_not_allowed");
    // The header must equal "Bearer " plus the code exactly, case and spacing included.
    if (route->needsCode && r.authorization != "Bearer " + options_.accessCode) {
        return error_answer(401, "unauthorized");
    }

    if (r.path == "/v1/info") return info();
    if (r.path == "/v1/pair/automatic") {
        bool allowed = options_.autoPair;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Pairing is allowed by the autoPair option or inside the window set by
            // allowAutomaticPairingUntil.
            allowed = allowed || Clock::now() < autoPairUntil_;
        }
        if (!allowed) return error_answer(403, "pairing_requires_code");
        return json_answer(200, "{\"accessCode\":" + quoted(options_.accessCode) + "}");
    }
    if (r.path == "/v1/capabilities") return capabilities();
    if (r.path == "/v1/status") return status();
    if (r.path == "/v1/zel-cast") return cast(r.body);
    if (r.path == "/v1/stop") return stop(r.body);
    if (r.path == "/v1/network-test") return networkTest(r);
    // Every other route has returned above, so only /v1/audio-test reaches this line.
    return audioTest(r.body);
}

}  // namespace zel::receiver
