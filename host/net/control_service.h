#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/net.h"

namespace zel {

class HttpClient;

inline constexpr uint16_t kHostControlPort = 48301;
inline constexpr uint16_t kEnginePort = 48300;
inline constexpr const char* kHostAppVersion = "0.3.18";
inline constexpr size_t kMaxControlRequestBytes = 4096;
inline constexpr int kControlReadTimeoutMs = 2000;
inline constexpr int kPairConfirmTimeoutMs = 1500;
inline constexpr int kStartDecisionTimeoutMs = 4000;
inline constexpr int kMaxNetworkTestBytes = 4194304;

// A receiver's request to start streaming, handed to the window thread.
struct ReceiverStartRequest {
    std::string peerAddress;  // dotted IPv4 of the TCP peer
    std::string accessCode, receiverId, receiverName, launchMode;
    bool codeConfirmed = false;  // the receiver's own pairing answer holds the same code
};

// The window's answers; anything else counts as unavailable.
enum StartDecision : int {
    kStartAccepted = 1,
    kStartCodeRequired = 2,
    kStartBusy = 3,
    kStartUnavailable = 4,
};
// "accepted", "code_required", "busy", or "unavailable" for any other value.
const char* start_decision_word(int decision);

// Asks the window thread to decide a start request and waits for it:
// SendMessageTimeoutW with WM_APP + 4 on Windows, the window queue on Linux.
// At most kStartDecisionTimeoutMs; kStartUnavailable when no answer came.
class StartRequestDecider {
  public:
    virtual ~StartRequestDecider() = default;
    virtual int decide(const ReceiverStartRequest& request) = 0;
};

struct GamepadDriverStatus {
    bool installed = false;
    std::string version;
    std::string status = "unknown";  // until the driver was first read
};

// What a discovery reply tells about this host, read at each reply.
struct HostAnnouncement {
    std::string name;    // the computer name
    std::string hostId;  // the host client id
    std::string state = "available";
    bool steamInstalled = false;
    GamepadDriverStatus gamepad;
};

// "streaming" for a streaming engine, "available" for a ready one or none,
// "starting" for any other state of a running engine.
std::string announced_state(bool engineRunning, std::string_view statusState);

// A receiver's request: product "ZEL Stream Receiver", this command, and a
// protocolVersion that reads as the integer 3 (3 or "3").
bool is_receiver_request(std::string_view text, std::string_view command);
// The one-line reply to a discover request, members in their fixed order.
std::string host_discover_reply(const HostAnnouncement& host);
// A network test's responseLength; 0 below 1, above 4 MiB, or unreadable.
int network_test_length(std::string_view request);

// The host control service on port 48301: one thread owns a UDP socket that
// answers discover requests and a TCP listener that serves one connection at
// a time (network test, start request). It touches the window only through
// the decider.
class ControlService {
  public:
    struct Seams {
        HttpClient& http;  // confirms a start request's code with the receiver
        StartRequestDecider& decider;
        std::function<HostAnnouncement()> announcement;
    };

    explicit ControlService(Seams seams) : seams_(std::move(seams)) {}
    ~ControlService() { stop(); }
    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    // Binds both sockets to 0.0.0.0:port (0: a free port, the same for both)
    // and starts the thread once. False when either socket cannot be set up;
    // the service is then not running.
    bool start(uint16_t port = kHostControlPort);
    // Clears the running flag and joins the thread (it notices within 100 ms
    // of its wait, or when the connection it serves ends).
    void stop();
    bool running() const { return running_; }
    uint16_t port() const { return port_; }

  private:
    void loop();
    void answerDatagram();
    void serveConnection(net::Socket connection);
    bool openSockets(uint16_t port);

    Seams seams_;
    net::Socket udp_, tcp_;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace zel
