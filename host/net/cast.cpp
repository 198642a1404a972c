/*
 * Reads a receiver's stream settings and ownership from its JSON answers, checks them, and drives
 * the cast, quality-change and stop workers over HTTP. run_cast goes in a fixed order: GET
 * /v1/info for compatibility, GET /v1/capabilities, then GET /v1/status to find another host
 * holding the receiver. It then validates the chosen stream, starts the engine, and sends POST
 * /v1/zel-cast with retries. The engine therefore runs before the receiver is sent the host
 * address and engine port. Everything beyond the receiver comes through CastEnvironment's
 * callbacks.
 */
#include "host/net/cast.h"

#include <algorithm>

#include "host/core/json.h"
#include "host/net/control_service.h"
#include "host/net/http_client.h"
#include "host/ui/localisation.h"

namespace zel {

namespace {

std::string json_text(std::string_view text) {
    return "\"" + jsonEscape(text) + "\"";
}

const char* flag(bool b) {
    return b ? "true" : "false";
}

// A profile key's value is exactly the token true inside the codec's object.
bool profile_supported(std::string_view capabilities, const char* codec, const std::string& key) {
    return jsonString(jsonObject(capabilities, codec), key) == "true";
}

}  // namespace

StreamSettings read_stream_settings(std::string_view capabilities) {
    StreamSettings s;
    const std::string o = jsonObject(capabilities, "streamSettings");
    if (!o.empty()) {
        s.width = jsonInt(o, "width", 0);
        s.height = jsonInt(o, "height", 0);
        s.fps = jsonInt(o, "fps", 0);
        s.bitrate = jsonInt(o, "bitrate", 0);
        const std::string codec = jsonString(o, "codec");
        // An empty or missing codec becomes "auto", which receiver_supports accepts with either
        // decoder.
        s.codec = codec.empty() ? "auto" : codec;
    }
    const std::string automatic = jsonString(o, "automaticBitrate");
    s.automaticBitrate = automatic == "true";
    if (automatic != "true" && automatic != "false") s.bitrate = 0;
    return s;
}

bool stream_settings_valid(const StreamSettings& s) {
    const bool size =
        (s.width == 1280 && s.height == 720) || (s.width == 1920 && s.height == 1080) ||
        (s.width == 2560 && s.height == 1440) || (s.width == 3840 && s.height == 2160);
    const bool fps = s.fps == 30 || s.fps == 60 || s.fps == 120 || s.fps == 144;
    const bool codec = s.codec == "auto" || s.codec == "h264" || s.codec == "hevc";
    return size && fps && s.bitrate >= 1 && s.bitrate <= 100 && codec;
}

std::string profile_key(const StreamSettings& s) {
    const char* size = s.height == 720    ? "p720_"
                       : s.height == 1080 ? "p1080_"
                       : s.height == 1440 ? "p1440_"
                                          : "p4k_";
    // Any fps outside 30, 60 and 120 maps to 144. In run_cast, stream_settings_valid has already
    // limited fps to those four values.
    const int fps = s.fps == 30 || s.fps == 60 || s.fps == 120 ? s.fps : 144;
    return size + std::to_string(fps);
}

// Example: codec "auto", p1080_60 true only under hevc, display maxRefreshRate 59.94. Both codec
// checks pass, h264 || hevc holds, and 60 <= 60.94 passes, so the + 1 lets a 59.94 Hz display take
// 60 fps. A 50 Hz display would reject 60 fps.
bool receiver_supports(std::string_view capabilities, const StreamSettings& s) {
    const std::string key = profile_key(s);
    const bool h264 = profile_supported(capabilities, "h264", key);
    const bool hevc = profile_supported(capabilities, "hevc", key);
    const double refresh = jsonDouble(jsonObject(capabilities, "display"), "maxRefreshRate", 0);
    return (s.codec != "h264" || h264) && (s.codec != "hevc" || hevc) && (h264 || hevc) &&
           (refresh <= 1 || s.fps <= refresh + 1);
}

// Example: automatic at 2560 wide and 144 fps gives 45 * 144 / 60 = 108 in integer arithmetic,
// clamped to 100. At 1280 wide and 30 fps it gives 12 * 30 / 60 = 6.
int target_bitrate_mbps(const StreamSettings& s) {
    if (!s.automaticBitrate) return s.bitrate;
    const int base = s.width == 1280 ? 12 : s.width == 1920 ? 20 : s.width == 2560 ? 45 : 80;
    return std::clamp(base * s.fps / 60, 3, 100);
}

// An empty status has state "" and so is never busy. Example: state "starting", activeClientId
// "B", our id "A" gives busyElsewhere true; with the same state but our own id, false.
ReceiverOwner read_receiver_owner(std::string_view status, const std::string& hostClientId,
                                  const std::string& computerName) {
    const std::string state = jsonString(status, "state");
    const std::string owner = jsonString(status, "activeClientId");
    ReceiverOwner r;
    r.activeHost = jsonString(status, "activeHost");
    const bool busy = state == "streaming" || state == "starting";
    const bool ours = owner.empty() ? r.activeHost == computerName : owner == hostClientId;
    r.busyElsewhere = busy && !ours;
    return r;
}

// The port is always kEnginePort, not a field; texts are quoted through jsonEscape and flags
// written as bare true or false.
std::string cast_request_json(const CastRequestFields& f) {
    return "{\"hostAddress\":" + json_text(f.hostAddress) +
           ",\"port\":" + std::to_string(kEnginePort) +
           ",\"scalingMode\":" + json_text(f.options.scalingMode) +
           ",\"mouseMode\":" + json_text(f.options.mouseMode) +
           ",\"clientId\":" + json_text(f.clientId) + ",\"hostName\":" + json_text(f.hostName) +
           ",\"touchControlMode\":" + json_text(f.options.touchControlMode) +
           ",\"gamepadAvailable\":" + flag(f.options.gamepadAvailable) +
           ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
           ",\"fps\":" + std::to_string(f.fps) + ",\"requestTakeover\":" + flag(f.requestTakeover) +
           "}";
}

std::unique_ptr<WorkerResult> run_cast(const CastJob& job, CastEnvironment& env) {
    auto r = make_worker_result(job.isQualityChange ? WorkerKind::QualityChange : WorkerKind::Cast);
    r->address = job.address;
    r->accessCode = job.code;
    r->launchMode = job.launchMode;
    HttpClient& http = env.http;

    // The info request carries no access code. On failure the job's local network message follows
    // the error after a CRLF.
    const HttpResult info = http.request({job.address, "", "GET", "/v1/info", "", 5000});
    if (!info.ok) {
        r->message = info.error + "\r\n" + job.network.message;
        return r;
    }
    const ReceiverInfo about = read_receiver_info(info.body);
    r->receiverName = about.device;
    if (!about.compatible) {
        r->message = text("host_message_94");
        return r;
    }
    const HttpResult caps =
        http.request({job.address, job.code, "GET", "/v1/capabilities", "", 5000});
    if (!caps.ok) {
        r->message = caps.error;
        return r;
    }

    // A failed status request is not fatal: the cast goes on without a takeover check or request.
    bool takeover = false;
    const HttpResult status = http.request({job.address, job.code, "GET", "/v1/status", "", 5000});
    if (status.ok) {
        const ReceiverOwner holder =
            read_receiver_owner(status.body, env.hostClientId, env.computerName);
        if (holder.busyElsewhere) {
            const std::string question =
                text("host_message_13") +
                (holder.activeHost.empty() ? "PC lain" : holder.activeHost) +
                ".\r\n\r\nKirim permintaan mengambil alih? Pengguna di "
                "receiver harus menyetujuinya.";
            // With no askTakeover callback, the cast is declined just as for a No answer.
            if (!env.askTakeover || !env.askTakeover(question)) {
                r->message = text("host_message_96");
                return r;
            }
            takeover = true;
        }
    }

    const StreamSettings settings = read_stream_settings(caps.body);
    if (!stream_settings_valid(settings)) {
        r->message = text("stream_invalid");
        return r;
    }
    if (!receiver_supports(caps.body, settings)) {
        r->message = text("stream_unsupported");
        return r;
    }
    // The same computed bitrate goes to the engine and into the quality-change message, so the two
    // always agree.
    const int bitrate = target_bitrate_mbps(settings);
    StreamProfile profile;
    profile.width = uint32_t(settings.width);
    profile.height = uint32_t(settings.height);
    profile.fps = uint32_t(settings.fps);
    profile.bitrateMbps = uint32_t(bitrate);
    profile.videoCodec = settings.codec;
    profile.adaptiveBitrate = settings.automaticBitrate;
    std::string engineError;
    if (!env.startEngine(profile, job.isQualityChange, job.code, engineError)) {
        r->message = engineError;
        return r;
    }

    CastRequestFields fields;
    // The host address sent is whatever routeLocalAddress returns for this receiver's address.
    fields.hostAddress = env.routeLocalAddress(job.address);
    fields.clientId = env.hostClientId;
    fields.hostName = env.computerName;
    fields.options = job.options;
    fields.width = settings.width;
    fields.height = settings.height;
    fields.fps = settings.fps;
    fields.requestTakeover = takeover;
    const std::string body = cast_request_json(fields);
    HttpResult cast;
    // Up to three attempts. A status of 0, or 500 and above, is retried after 250 ms and then 500
    // ms; any other status, success or 4xx, ends the loop at once. Stopping at attempt 2 keeps
    // kPausesMs from being read past its two entries.
    constexpr int kPausesMs[] = {250, 500};
    for (int attempt = 0;; ++attempt) {
        cast = http.request({job.address, job.code, "POST", "/v1/zel-cast", body, 25000});
        const bool retry = cast.status == 0 || cast.status >= 500;
        if (!retry || attempt == 2) break;
        env.sleepMs(kPausesMs[attempt]);
    }
    if (!cast.ok) {
        r->message = cast.error;
        return r;
    }
    r->ok = true;
    if (job.isQualityChange) {
        r->message = text("host_message_104") + std::to_string(settings.width) + "×" +
                     std::to_string(settings.height) + " · " + std::to_string(settings.fps) +
                     " FPS · target " + std::to_string(bitrate) + " Mbps.";
    } else {
        r->message = text("host_message_105");
    }
    return r;
}

std::unique_ptr<WorkerResult> run_stop(const StopJob& job, HttpClient& http) {
    auto r = make_worker_result(WorkerKind::Stop);
    r->address = job.address;
    const HttpResult stop =
        http.request({job.address, job.code, "POST", "/v1/stop",
                      "{\"clientId\":" + json_text(job.hostClientId) + "}", 5000});
    // ok mirrors the HTTP result; on failure the message is the request's error text.
    r->ok = stop.ok;
    r->message = stop.ok ? "Streaming dihentikan." : stop.error;
    return r;
}

}  // namespace zel
