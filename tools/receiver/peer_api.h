#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net.h"

namespace zel::receiver {

// The stream settings the TV's user chose, as /v1/capabilities reports them.
struct TvStreamSettings {
    int width = 1280, height = 720, fps = 30, bitrate = 8;
    std::string codec = "auto";
    // nullopt: the member is left out, as a receiver that never sets it.
    std::optional<bool> automaticBitrate = false;
};

// A canned answer for one endpoint, to play a faulty receiver.
struct ApiFault {
    std::string method, path;
    int status = 0;     // 0: read the request and never answer
    std::string error;  // the body's "error" word; empty: a plain-text body
    int times = -1;     // how many requests get it; -1: every one
};

// "METHOD:PATH:STATUS[:ERROR[:TIMES]]"; STATUS "hang" never answers, ERROR
// "-" gives a plain-text body. nullopt (with error set) when malformed.
std::optional<ApiFault> parse_fault(std::string_view text, std::string& error);

// Every profile key a receiver can report ("p720_30" .. "p4k_144").
std::vector<std::string> all_profile_keys();

struct ApiOptions {
    std::string name = "ZEL reference receiver";
    std::string deviceId;
    std::string accessCode;             // the code the TV shows: the bearer token
    std::string protocolVersion = "2";  // raw JSON value in /v1/info and discovery answers
    TvStreamSettings stream;
    std::vector<std::string> h264Profiles = all_profile_keys();
    std::vector<std::string> hevcProfiles = all_profile_keys();
    int maxRefreshRate = 0;  // 0: no "display" member
    // The audio path of the capabilities' "audio" object; an empty route
    // leaves the object out, as a receiver that predates the analysis.
    std::string audioRoute = "speaker";
    std::string audioRouteLabel = "TV speaker";
    int pcmMaxChannels = 2;
    // Any of ac3, eac3, eac3Joc, dts, dtsHd, trueHd.
    std::vector<std::string> compressedFormats;
    // The capabilities' "network" object.
    std::string networkTransport = "ethernet";
    int downstreamKbps = 0;
    bool autoPair = false;  // /v1/pair/automatic always hands out the code
    bool networkTest = true;
    // Another PC's session, there from the start.
    bool busy = false;
    std::string busyState = "streaming", busyHost, busyClientId = "{other-pc}";
    std::string takeover = "accept";  // what the TV's user answers: accept, deny, unavailable
    std::vector<ApiFault> faults;
    // Told of what the TV would show (a speaker test starting); may be null.
    std::function<void(const std::string&)> onEvent;
};

// The compressed audio formats a receiver can report, in the order of its
// capabilities.
const std::vector<std::string>& compressed_audio_formats();

struct ApiRequest {
    std::string method, path, authorization, body;
    // How long the body took to arrive, from the end of the headers to its
    // last byte, as the server measured it; negative when not measured.
    double bodyReceiveMs = -1;
};

struct ApiAnswer {
    int status = 200;
    std::string body;
    bool json = true;
    bool hang = false;  // read the request, never answer
};

// Where a cast asks the receiver to connect, from the cast request.
struct CastTarget {
    net::Ipv4Endpoint engine;
    std::string clientId, hostName;
};

// Runs the TV's streaming sessions for the API.
class SessionRunner {
  public:
    virtual ~SessionRunner() = default;
    // Ends a running session, then starts one towards target; id names it in
    // the API's callbacks. Called without the API's lock held.
    virtual void startSession(const CastTarget& target, uint64_t id) = 0;
    // Ends a running session (with "SCTL") and returns once it ended.
    virtual void stopSession() = 0;
};

// The receiver's HTTP API as plain logic: one answer per request, the session
// state (idle, starting, streaming, with the owning host), and a log of every
// request for tests (GET /debug/requests). Safe to call from many threads.
class ReceiverApi {
  public:
    using Clock = std::chrono::steady_clock;
    ReceiverApi(ApiOptions options, SessionRunner& sessions);

    ApiAnswer handle(const ApiRequest& request);

    // From the session runner: session id reached the stream, or ended.
    void sessionStreaming(uint64_t id);
    void sessionEnded(uint64_t id);
    // Lets /v1/pair/automatic hand out the code until then (after the TV
    // itself asked a host to cast).
    void allowAutomaticPairingUntil(Clock::time_point until);

    std::string state();
    const ApiOptions& options() const { return options_; }

  private:
    struct Logged {
        std::string method, path, authorization, body;
        size_t bodyBytes = 0;
    };

    std::optional<ApiAnswer> fault(const ApiRequest& request);
    ApiAnswer info() const;
    ApiAnswer capabilities() const;
    ApiAnswer status();
    ApiAnswer cast(const std::string& body);
    ApiAnswer stop(const std::string& body);
    ApiAnswer audioTest(const std::string& body);
    ApiAnswer networkTest(const ApiRequest& request) const;
    std::string requestLog();

    const ApiOptions options_;
    SessionRunner& sessions_;

    std::mutex lock_;  // everything below
    std::vector<ApiFault> faults_;
    std::string state_ = "idle", activeClientId_, activeHost_;
    uint64_t sessionId_ = 0;  // the session the state belongs to; 0: none or a pretend one
    uint64_t sessionCounter_ = 0;
    Clock::time_point autoPairUntil_{};
    std::vector<Logged> log_;
};

}  // namespace zel::receiver
