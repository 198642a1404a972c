#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/engine_command.h"
#include "host/net/discovery.h"
#include "host/net/worker_result.h"

namespace zel {

class HttpClient;

// The window's selector values a cast carries to the receiver.
struct CastOptions {
    std::string scalingMode = "fit";
    std::string mouseMode = "desktopAbsolute";
    std::string touchControlMode = "auto";
    bool gamepadAvailable = false;
};

// A cast or quality change, copied on the window thread.
struct CastJob {
    std::string address;
    std::string code;  // the four code boxes
    CastOptions options;
    bool isQualityChange = false;
    std::string launchMode = "desktop";
    LocalNetworkStatus network;
};

// The receiver's chosen stream, from the streamSettings object of
// GET /v1/capabilities.
struct StreamSettings {
    int width = 1920, height = 1080, fps = 60, bitrate = 20;
    bool automaticBitrate = false;
    std::string codec = "auto";
};

// Inside the object a missing integer reads as 0; an automaticBitrate that is
// neither true nor false sets bitrate 0 (so it fails validation). Without the
// object the defaults above stand, and validation fails for the same reason.
StreamSettings read_stream_settings(std::string_view capabilities);
// 1280x720, 1920x1080, 2560x1440 or 3840x2160; 30, 60, 120 or 144 fps;
// 1..100 Mbps; codec auto, h264 or hevc.
bool stream_settings_valid(const StreamSettings& s);
// "p720_".."p4k_" by height (others "p4k_") and the fps (other than 30, 60
// and 120: 144).
std::string profile_key(const StreamSettings& s);
// The receiver decodes the profile in the asked codec (any for "auto") and
// its display keeps up with the rate (a refresh rate of 0 or 1 means unknown).
bool receiver_supports(std::string_view capabilities, const StreamSettings& s);
// The target shown and given to the engine: the bitrate, or with automatic
// bitrate a base by width (12, 20, 45, 80) times fps / 60, within 3..100.
int target_bitrate_mbps(const StreamSettings& s);

// Who holds a receiver, from its GET /v1/status answer: busy elsewhere when
// it is streaming or starting for another host (by activeClientId, or by the
// activeHost name when it gives no client id).
struct ReceiverOwner {
    bool busyElsewhere = false;
    std::string activeHost;
};
ReceiverOwner read_receiver_owner(std::string_view status, const std::string& hostClientId,
                                  const std::string& computerName);

struct CastRequestFields {
    std::string hostAddress;
    std::string clientId, hostName;
    CastOptions options;
    int width = 0, height = 0, fps = 0;
    bool requestTakeover = false;
};
// One line without blanks, members in their fixed order, texts escaped.
std::string cast_request_json(const CastRequestFields& f);

// What a cast worker reaches beyond the receiver.
struct CastEnvironment {
    HttpClient& http;
    // Starts or keeps the engine for the profile (force: replace one that
    // streams) with the job's code. False with the window's engine error text.
    std::function<bool(const StreamProfile& profile, bool force, const std::string& code,
                       std::string& error)>
        startEngine;
    // The takeover question (receiver busy with another PC): true only for Yes.
    std::function<bool(const std::string& question)> askTakeover;
    std::function<void(int ms)> sleepMs;
    std::function<std::string(const std::string& receiver)> routeLocalAddress;
    std::string hostClientId;
    std::string computerName;
};

// The cast worker (result kind 1, or 2 for a quality change).
std::unique_ptr<WorkerResult> run_cast(const CastJob& job, CastEnvironment& env);

struct StopJob {
    std::string address, code, hostClientId;
};
// The stop worker (result kind 3): POST /v1/stop with the host client id.
std::unique_ptr<WorkerResult> run_stop(const StopJob& job, HttpClient& http);

}  // namespace zel
