#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/net.h"
#include "tools/receiver/decoders.h"
#include "tools/receiver/input_script.h"
#include "tools/receiver/summary.h"

namespace zel::receiver {

// What the receiver's health reports claim beyond what it measures, to play
// a receiver in trouble: a frame rate scaled down, a long decoder queue, heat,
// little memory. The defaults claim nothing.
struct HealthClaims {
    double fpsFactor = 1.0;          // the measured rate is reported times this
    uint16_t maxDecoderQueue = 0;    // reported when above the real one (0 here)
    uint32_t thermalStatus = 0;      // > 0: the extended report with this status
    uint32_t availableMemoryMb = 0;  // > 0: the extended report with this much left
};

struct ReceiverOptions {
    net::Ipv4Endpoint engine{net::kLoopbackAddress, 48300};
    uint16_t version = 2;
    uint16_t flags = 0x0F;   // audio, UDP, own audio port, HEVC capable
    uint16_t videoPort = 0;  // 0: any free port, announced as bound
    uint16_t audioPort = 0;
    uint16_t maxDatagram = 1400;
    uint64_t token = 0;
    int connectTimeoutMs = 5000;
    int metadataTimeoutMs = 20000;  // the engine builds its encoder before metadata
    int idleTimeoutMs = 5000;       // no media for this long ends the run with an error
    double durationSeconds = 0;     // > 0: end with "SCTL" after this long
    uint64_t maxFrames = 0;         // > 0: end with "SCTL" after this many frames
    bool sendEnd = true;            // false: just close the connection at the end
    double keyFrameEverySeconds = 0;
    bool keyFrameOnLoss = true;
    int pingIntervalMs = 500;
    int reportIntervalMs = 1000;
    std::vector<ScriptedInput> inputScript;
    // Hostile input from the receiver's own video port, for testing the
    // engine's acceptance rules: this many datagrams a second (0: none) for
    // hostileSeconds, from hostileAfterMs after the first frame, on a thread
    // of its own. See HostileInput in receiver_client.cpp for the mix.
    uint32_t hostileRate = 0;
    double hostileSeconds = 10;
    uint32_t hostileAfterMs = 500;
    int64_t saveFrame = -1;  // index of the decoded picture to keep as PNG
    std::string pngPath;
    std::string wavPath;
    bool decodeVideo = true;
    bool decodeAudio = true;
    HealthClaims health;
    // Polled by the session's thread: true ends the session as an "SCTL"
    // end would (before metadata: at once). Null: never.
    std::function<bool()> stopRequested;
    // Called on the session's thread once the stream metadata arrived.
    std::function<void()> onMetadata;
};

// The reference receiver's whole session: connects, announces itself, reads
// metadata, receives and decodes media over TCP or UDP, reports back like a
// receiver app, and ends. Everything runs on the calling thread.
class ReceiverClient {
  public:
    explicit ReceiverClient(ReceiverOptions options);
    // The summary; ok is false (with error) when the engine refused the
    // receiver, closed before metadata, or went silent.
    ReceiverSummary run();
    // Exit code for the summary: 0 ok, 2 refused by the engine, 3 connection
    // failure or time-out.
    static int exit_code(const ReceiverSummary& summary);

  private:
    ReceiverOptions options_;
};

}  // namespace zel::receiver
