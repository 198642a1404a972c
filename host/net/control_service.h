#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/net.h"

namespace zel {

inline constexpr uint16_t kHostControlPort = 48301;
inline constexpr uint16_t kEnginePort = 48300;
inline constexpr const char* kHostAppVersion = "0.3.18";
inline constexpr size_t kMaxControlRequestBytes = 4096;
inline constexpr int kControlReadTimeoutMs = 2000;
inline constexpr int kStartDecisionTimeoutMs = 4000;
inline constexpr int kMaxNetworkTestBytes = 4194304;
// Connections whose request line is still being read, each for at most
// kControlReadTimeoutMs. When all places are taken, the connection waiting
// longest makes room for a new one once it has had kControlReadGraceMs (a
// receiver sends its line at once, so it is one that sends nothing); until
// then new connections wait in the listen backlog.
inline constexpr size_t kMaxPendingControlConnections = 128;
inline constexpr int kControlReadGraceMs = 100;
// Start requests waiting for the one thread that answers them, and network
// test payloads being sent at once; beyond either a connection is closed
// without an answer. Anything else is answered at once by the reading thread.
inline constexpr size_t kMaxQueuedControlRequests = 16;
inline constexpr size_t kMaxNetworkTestPayloads = 64;
// A network test's answer (head and payload) ends after this, read or not:
// a peer that reads slowly or not at all holds a place no longer.
inline constexpr int kNetworkTestPayloadMs = 15000;
// Datagrams answered per turn of the service loop before it looks at the
// TCP side again.
inline constexpr int kDatagramsPerTurn = 64;
inline constexpr int kControlDatagramBufferBytes = 1 << 20;

// A receiver's request to start streaming, handed to the window thread.
// Nothing in it is proven: any device on the network can send one and name
// any receiver, and a receiver that hands out its code through its own
// pairing endpoint proves only that it knows what it sent. The window trusts
// the code alone, against what the user paired or typed.
struct ReceiverStartRequest {
    std::string peerAddress;  // dotted IPv4 of the TCP peer
    std::string accessCode, receiverId, receiverName, launchMode;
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
// The reply to one datagram (at most kMaxControlRequestBytes of it are
// read): the discover reply with the announcement read now, or nullopt for
// anything but a discover request.
std::optional<std::string> answer_discover_datagram(
    std::string_view datagram, const std::function<HostAnnouncement()>& announcement);

// One request line as its bytes arrive: complete at the first line feed or
// at kMaxControlRequestBytes, whichever comes first. Bytes after the line
// feed in the same piece are kept (the lookups read the whole text).
class ControlRequestBuffer {
  public:
    // How much the next piece may bring; 0 once complete.
    size_t room() const { return complete() ? 0 : kMaxControlRequestBytes - text_.size(); }
    // Takes at most room() bytes of the piece.
    void append(const char* data, size_t size);
    bool complete() const { return lineEnded_ || text_.size() >= kMaxControlRequestBytes; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool lineEnded_ = false;
};

// What the service sends for one TCP request: the head line, then
// payloadBytes of the letter S (a network test), then it closes.
struct ControlReply {
    std::string head;
    int payloadBytes = 0;
};
// The answer to one request read from a receiver at peerAddress: a network
// test's length; for a start request the window's decision (decider);
// "unavailable" for anything else.
ControlReply answer_control_request(std::string_view request, const std::string& peerAddress,
                                    StartRequestDecider& decider);

// The host control service on port 48301. One thread owns a UDP socket that
// answers discover requests and a TCP listener, and reads the request lines
// of up to kMaxPendingControlConnections connections at once, each within
// its own time-out, so a peer that sends nothing or trickles bytes holds
// nobody up. A second thread answers start requests, one at a time and in
// order, touching the window only through the decider. A third sends the
// network tests' answers, all at once and each within
// kNetworkTestPayloadMs, so a slow reader holds up neither start requests
// nor other tests.
class ControlService {
  public:
    struct Seams {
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
    // Clears the running flag and joins the threads (they notice within 100 ms
    // of their wait, or when the request being answered ends).
    void stop();
    bool running() const { return running_; }
    uint16_t port() const { return port_; }

  private:
    struct Pending {
        net::Socket socket;
        ControlRequestBuffer request;
        std::chrono::steady_clock::time_point accepted, deadline;
    };
    struct ReadRequest {
        net::Socket socket;
        std::string text;
    };

    void loop();
    void answerDatagrams();
    // Whether a new connection can be taken now: a free place, or one whose
    // grace is over.
    bool roomForConnection(std::chrono::steady_clock::time_point now) const;
    void acceptConnections();
    // Reads what a connection has now; true when its request is complete
    // (line, size, end of stream or failure).
    bool readSome(Pending& p);
    void finishReading(Pending& p);
    void answerLoop();
    void serveConnection(net::Socket connection, const std::string& request);
    struct Payload {
        net::Socket socket;
        std::string head;
        size_t headSent = 0;
        int left = 0;  // bytes of payload still to send
        std::chrono::steady_clock::time_point deadline;
    };
    void payloadLoop();
    // Sends what the socket takes now; false once the payload is done
    // (everything sent, the peer gone, or its time up).
    static bool sendSome(Payload& p, std::chrono::steady_clock::time_point now);
    bool openSockets(uint16_t port);

    Seams seams_;
    net::Socket udp_, tcp_;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::vector<Pending> pending_;  // service thread only

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<ReadRequest> queue_;
    std::thread answerThread_;

    std::mutex payloadLock_;
    std::condition_variable payloadAdded_;
    std::vector<Payload> newPayloads_;  // under payloadLock_, taken by the payload thread
    size_t payloadCount_ = 0;           // under payloadLock_: new and in progress
    std::thread payloadThread_;
};

}  // namespace zel
