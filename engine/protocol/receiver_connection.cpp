/*
 * Runs one receiver session for the engine, from its capability handshake to the end of the
 * session. receive_capability reads exactly the capability bytes that the protocol asks for;
 * handshake validates them, refuses a wrong token, and for version 2 receivers that asked for UDP
 * opens datagram sockets. Media then goes either as framed TCP packets or as fragmented SMD2
 * datagrams, under videoLock_ (and audioLock_ when audio has its own socket). close empties the
 * buffers, and sendDatagrams checks for that to stop mid-frame. pollReceiver collects control
 * bytes from TCP and feedback datagrams from the video socket into ReceiverEvents, and those
 * feedback messages also feed the clock estimate and the silence test behind isAlive.
 */
#include "engine/protocol/receiver_connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "base/engine_error.h"

namespace zel {

namespace {

// Send buffer sizes in bytes: 1 MiB for the video socket and 128 KiB for the audio socket.
constexpr int kVideoSendBuffer = 1048576;
constexpr int kAudioSendBuffer = 131072;
constexpr int kAudioTos = 0xB8;  // DSCP 46, expedited forwarding
// Video fragments sent per lock hold before the sender checks whether audio is waiting for the
// shared socket.
constexpr size_t kVideoBurst = 8;
// Between video bursts the sender waits at most 20 × 100 µs = 2 ms for pending audio.
constexpr int kAudioYieldTries = 20;
// Largest byte count passed to one send_some call (2^31 − 1), so each request fits a signed 32-bit
// length.
constexpr size_t kMaxSendChunk = 2147483647;

// Messages a receiver sends on its own clock, not in answer to what happens.
bool is_periodic(uint8_t type) {
    return type == protocol::kClockPing || type == protocol::kTransportReport ||
           type == protocol::kAudioReport || type == protocol::kReceiverHealth;
}

}  // namespace

// Two deadlines apply: the whole read must finish within limitMs, and once bytes start arriving
// each gap may last at most quietMs. For example, with 5000 and 1000, a receiver that sends 8
// bytes and then stalls gets TimedOut one second later. Each read asks for at most the bytes still
// wanted, so nothing after the packet is taken from the socket. Partial bytes are returned with
// end saying why reading stopped.
CapabilityBytes receive_capability(net::Socket& tcp, int limitMs, int quietMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    auto byteDeadline = deadline;
    CapabilityBytes result;
    for (;;) {
        const size_t wanted = protocol::capability_bytes_wanted(result.bytes);
        if (result.bytes.size() >= wanted) return result;
        // Rounding up keeps a remainder under 1 ms from becoming a 0 ms wait, which would count as
        // a timeout while time is still left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(byteDeadline - Clock::now());
        const int ready = left.count() > 0 ? net::wait_readable(tcp, int(left.count())) : 0;
        if (ready == 0) {
            result.end = CapabilityBytes::End::TimedOut;
            return result;
        }
        // 22 bytes is the longest capability form, and wanted never exceeds it.
        uint8_t data[protocol::kCapabilityUdpAudioSize];
        size_t got = 0;
        if (ready < 0 ||
            net::receive_some(tcp, data, wanted - result.bytes.size(), got) != net::IoStatus::Ok) {
            result.end = CapabilityBytes::End::Closed;
            return result;
        }
        result.bytes.insert(result.bytes.end(), data, data + got);
        // Until the first byte arrives, only the overall deadline applies.
        byteDeadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(quietMs));
    }
}

ReceiverConnection::ReceiverConnection(net::Socket& tcp, uint64_t expectedToken,
                                       const SteadyClock& clock)
    : tcp_(tcp), expectedToken_(expectedToken), clock_(clock) {}

ReceiverConnection::~ReceiverConnection() {
    close();
}

// Both locks are taken together so that no datagram send is in progress while the sockets close.
// The emptied buffers are what a concurrent sendDatagrams detects before its next burst.
void ReceiverConnection::close() {
    std::scoped_lock lock(videoLock_, audioLock_);
    videoSocket_.close();
    audioSocket_.close();
    udpActive_ = false;
    videoBuffer_ = {};
    audioBuffer_ = {};
    tcpReceiveBuffer_ = {};
}

void ReceiverConnection::fail(const char* message) {
    throw EngineError(ErrorCategory::Connection, message);
}

void ReceiverConnection::handshake() {
    handshake(receive_capability(tcp_));
}

// Checks run in an order that gives each failure its own message: nothing received before the
// timeout, fewer than 8 bytes, a length that is invalid or not fully received, then a packet that
// fails validation.
void ReceiverConnection::handshake(const CapabilityBytes& capability) {
    const std::vector<uint8_t>& bytes = capability.bytes;
    if (bytes.empty() && capability.end == CapabilityBytes::End::TimedOut) {
        fail("Receiver handshake timed out before authentication");
    }
    if (bytes.size() < protocol::kCapabilityShortSize) {
        fail("Receiver closed during capability negotiation");
    }
    const size_t length =
        protocol::capability_packet_length(std::span(bytes.data(), protocol::kCapabilityShortSize));
    if (length == 0 || bytes.size() < length) {
        fail("Receiver sent an incomplete capability packet");
    }
    const auto caps = protocol::parse_capability_packet(std::span(bytes.data(), length));
    if (!caps) fail("Receiver sent an invalid capability packet");

    // An expected token of 0 turns authentication off. Otherwise a zero or mismatching token gets
    // a refusal, and the send side is shut down before the error is thrown.
    if (expectedToken_ != 0 && (caps->token == 0 || caps->token != expectedToken_)) {
        const auto refusal = protocol::build_refusal(protocol::kRefusalAuthenticationFailed);
        net::send_all(tcp_, refusal.data(), refusal.size());
        net::shutdown_send(tcp_);
        // The owner keeps the socket open kRefusalLingerMs before closing
        // it, so the refusal reaches the receiver ahead of any reset.
        fail(kAuthenticationFailedText);
    }

    versionAtLeast2_ = protocol::capability_version2(caps->version);
    flags_ = caps->flags;
    receiverChannels_ = protocol::receiver_channels(caps->flags);

    // Without both version 2 and the UDP flag, every packet stays on the TCP stream.
    if (versionAtLeast2_ && (caps->flags & protocol::kFlagUdp)) setUpUdp(*caps);
}

// Each early return leaves udpActive_ false, so media keeps using TCP. If only the audio socket
// fails, audio shares the video socket, lock and buffer and is sent to the video destination.
void ReceiverConnection::setUpUdp(const protocol::CapabilityPacket& caps) {
    // The token is kept before anything can fail: a session that stays on TCP
    // still ends on a control packet carrying it.
    token_ = caps.token;
    net::Ipv4Endpoint peer;
    if (!net::peer_endpoint(tcp_, peer)) return;
    videoDestination_ = {peer.address, caps.videoPort};
    audioDestination_ = {peer.address, caps.audioPort};
    maxDatagram_ = caps.maxDatagram;
    // The parser limits maxDatagram to 576..1400, so each buffer holds one whole datagram, header
    // included.
    videoBuffer_.assign(maxDatagram_, 0);
    audioBuffer_.assign(maxDatagram_, 0);

    // Neither socket is bound: the system picks the local port on the first
    // send, and the receiver answers to that address.
    net::Socket video = net::udp_socket();
    if (!video.valid() || !net::set_nonblocking(video, true)) return;
    net::set_send_buffer(video, kVideoSendBuffer);
    videoSocket_ = std::move(video);
    // Starts the window that pings are measured from until the first empty read in pollReceiver.
    emptyAtUs_ = clock_.nowUs();
    net::Socket audio = net::udp_socket();
    if (audio.valid() && net::set_nonblocking(audio, true)) {
        net::set_send_buffer(audio, kAudioSendBuffer);
        net::set_ip_tos(audio, kAudioTos);
        audioSocket_ = std::move(audio);
    }
    udpActive_ = true;
}

void ReceiverConnection::sendMetadata(uint16_t width, uint16_t height, uint16_t fps,
                                      uint8_t audioChannels, uint8_t codecId) {
    const auto packet =
        protocol::build_metadata({versionAtLeast2_, width, height, fps, audioChannels, codecId});
    // Held for the send so the metadata bytes cannot interleave with a TCP media packet.
    std::lock_guard lock(videoLock_);
    if (!sendAll(packet.data(), packet.size())) fail("Failed to send stream metadata");
}

// Loops over partial sends. A send that reports success with 0 bytes is treated as failure, so the
// loop cannot spin forever.
bool ReceiverConnection::sendAll(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t sent = 0;
        const auto status = net::send_some(tcp_, p, std::min(size, kMaxSendChunk), sent);
        if (status != net::IoStatus::Ok || sent == 0) return false;
        p += sent;
        size -= sent;
    }
    return true;
}

// A frame with no encoder output counts as sent. On TCP the version 2 header adds the timestamp,
// and videoBytes_ grows only when the header and payload both go out.
bool ReceiverConnection::sendVideoFrame(const EncodedVideoFrame& frame) {
    if (!frame.hasOutput) return true;
    if (udpActive_) {
        return sendDatagrams(protocol::kMediaVideo, frame.keyFrame ? protocol::kMediaKeyFrame : 0,
                             frame.sequence, frame.timestampUs, 0, frame.data);
    }
    if (frame.data.size() > UINT32_MAX) return false;
    const auto length = uint32_t(frame.data.size());
    std::lock_guard lock(videoLock_);
    bool ok;
    size_t headerSize;
    if (versionAtLeast2_) {
        const auto header =
            protocol::build_frame_v2_header(frame.sequence, frame.timestampUs, length);
        headerSize = header.size();
        ok = sendAll(header.data(), header.size());
    } else {
        const auto header = protocol::build_frame_v1_header(frame.sequence, length);
        headerSize = header.size();
        ok = sendAll(header.data(), header.size());
    }
    ok = ok && sendAll(frame.data.data(), frame.data.size());
    if (ok) videoBytes_ += headerSize + frame.data.size();
    return ok;
}

// Only version 2 receivers that asked for audio get it; for all others the packet is skipped and
// reported as sent.
bool ReceiverConnection::sendAudioPacket(const EncodedAudioFrame& packet) {
    if (!versionAtLeast2_ || !wantsAudio()) return true;
    // The headers hold a 16-bit sample count, so larger counts are clamped, for example 70000
    // becomes 65535.
    const auto samples = uint16_t(std::min<uint32_t>(packet.samples, 0xFFFF));
    if (udpActive_) {
        return sendDatagrams(protocol::kMediaAudio, 0, packet.sequence,
                             uint64_t(packet.timestampUs), samples, packet.data);
    }
    if (packet.data.size() > UINT32_MAX) return false;
    const auto header = protocol::build_audio_header(packet.sequence, uint64_t(packet.timestampUs),
                                                     samples, uint32_t(packet.data.size()));
    // TCP audio shares the stream with video, so it takes the same lock to keep whole packets
    // apart.
    std::lock_guard lock(videoLock_);
    const bool ok =
        sendAll(header.data(), header.size()) && sendAll(packet.data.data(), packet.data.size());
    if (ok) audioBytes_ += header.size() + packet.data.size();
    return ok;
}

// Each fragment carries up to maxDatagram_ − 40 payload bytes. For example, with 1400 the chunk is
// 1360, and a 3000-byte payload becomes 3 fragments of 1360, 1360 and 280 bytes. An empty payload
// gives 0 fragments and fails, as does any count above 65535, which the 16-bit index and count
// cannot express.
bool ReceiverConnection::sendDatagrams(uint8_t mediaType, uint16_t mediaFlags,
                                       uint32_t frameSequence, uint64_t timestampUs,
                                       uint16_t samples, std::span<const uint8_t> payload) {
    if (!udpActive_ || maxDatagram_ <= protocol::kMediaHeaderSize) return false;
    const size_t chunk = maxDatagram_ - protocol::kMediaHeaderSize;
    const size_t fragmentCount = (payload.size() + chunk - 1) / chunk;
    if (fragmentCount == 0 || fragmentCount > 65535) return false;

    const bool video = mediaType == protocol::kMediaVideo;
    const bool ownAudioSocket = !video && audioSocket_.valid();
    net::Socket& socket = ownAudioSocket ? audioSocket_ : videoSocket_;
    const net::Ipv4Endpoint destination = ownAudioSocket ? audioDestination_ : videoDestination_;
    std::mutex& lock = ownAudioSocket ? audioLock_ : videoLock_;
    std::vector<uint8_t>& buffer = ownAudioSocket ? audioBuffer_ : videoBuffer_;
    // Datagram sequences are counted per media type, even when audio goes through the video
    // socket.
    std::atomic<uint32_t>& sequence = video ? videoDatagramSequence_ : audioDatagramSequence_;

    // Audio sharing the video socket tells the video sender to make room
    // between its bursts.
    struct PendingGuard {
        std::atomic<int32_t>* pending;
        ~PendingGuard() {
            if (pending) --*pending;
        }
    } guard{(!video && !ownAudioSocket) ? &audioPending_ : nullptr};
    if (guard.pending) ++*guard.pending;

    // Audio goes out in one burst; video releases the lock every 8 fragments.
    const size_t burst = video ? kVideoBurst : fragmentCount;
    protocol::MediaHeader header;
    header.mediaType = mediaType;
    header.mediaFlags = mediaFlags;
    header.token = token_;
    header.frameSequence = frameSequence;
    header.timestampUs = timestampUs;
    header.fragmentCount = uint16_t(fragmentCount);
    header.samples = samples;
    // Only non-key video datagrams may be withheld on purpose. With interval 4, the datagrams with
    // sequence 3, 7, 11 and so on are dropped, and their sequence numbers are still used up, so
    // the receiver sees gaps.
    const bool withholdable = video && !(mediaFlags & protocol::kMediaKeyFrame);

    size_t index = 0;
    while (index < fragmentCount) {
        {
            std::lock_guard held(lock);
            // close emptied the buffer, so the session ended between bursts.
            if (buffer.size() < maxDatagram_) return false;  // closed meanwhile
            const size_t end = std::min(fragmentCount, index + burst);
            for (; index < end; ++index) {
                const size_t offset = index * chunk;
                const size_t length = std::min(chunk, payload.size() - offset);
                header.fragmentIndex = uint16_t(index);
                header.payloadLength = uint16_t(length);
                header.datagramSequence = sequence.fetch_add(1);
                write_media_header(buffer.data(), header);
                std::copy_n(payload.data() + offset, length,
                            buffer.data() + protocol::kMediaHeaderSize);
                const uint32_t interval = dropInterval_.load();
                if (withholdable && interval >= 2 &&
                    (uint64_t(header.datagramSequence) + 1) % interval == 0) {
                    ++droppedDatagrams_;
                    continue;
                }
                const size_t size = protocol::kMediaHeaderSize + length;
                if (net::send_to(socket, buffer.data(), size, destination) != net::IoStatus::Ok) {
                    return false;
                }
                if (video) {
                    videoBytes_ += size;
                    ++videoDatagrams_;
                } else {
                    audioBytes_ += size;
                }
            }
        }
        // Only video waits here, and only between bursts, never after the last one.
        if (video && index < fragmentCount) {
            for (int i = 0; i < kAudioYieldTries && audioPending_.load() != 0; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }
    return true;
}

// Consumes whole 16-byte records and leaves a partial record for the next call. An invalid record
// is skipped as a whole 16 bytes, and only a valid one carrying token_ asks for the end.
void ReceiverConnection::drainControlBuffer(ReceiverEvents& events) {
    size_t used = 0;
    while (tcpReceiveBuffer_.size() - used >= protocol::kControlSize) {
        const auto control = protocol::parse_control(
            std::span(tcpReceiveBuffer_.data() + used, protocol::kControlSize));
        if (control && control->token == token_) events.endRequested = true;
        used += protocol::kControlSize;
    }
    tcpReceiveBuffer_.erase(tcpReceiveBuffer_.begin(), tcpReceiveBuffer_.begin() + ptrdiff_t(used));
}

// Merges a later poll into this one: requests are ORed, input events are appended in order, and
// for each report the later value wins when it has one.
void ReceiverEvents::add(ReceiverEvents&& later) {
    keyFrameRequested = keyFrameRequested || later.keyFrameRequested;
    endRequested = endRequested || later.endRequested;
    inputEvents.insert(inputEvents.end(), later.inputEvents.begin(), later.inputEvents.end());
    if (later.transport) transport = later.transport;
    if (later.audio) audio = later.audio;
    if (later.decoderStartedUs) decoderStartedUs = later.decoderStartedUs;
    if (later.referenceRecoveredUs) referenceRecoveredUs = later.referenceRecoveredUs;
    if (later.health) health = later.health;
}

// Feedback comes back on the video socket, so that socket is the only one a caller needs to wait
// on.
std::vector<const net::Socket*> ReceiverConnection::inputSockets() const {
    if (!udpActive_ || !videoSocket_.valid()) return {};
    return {&videoSocket_};
}

ReceiverEvents ReceiverConnection::pollReceiver() {
    ReceiverEvents events;
    // At most one read of 64 bytes per poll. Bytes already saved by isAlive are drained even when
    // nothing new arrived.
    if (net::wait_readable(tcp_, 0) == 1) {
        uint8_t data[64];
        size_t got = 0;
        if (net::receive_some(tcp_, data, sizeof data, got) == net::IoStatus::Ok) {
            tcpReceiveBuffer_.insert(tcpReceiveBuffer_.end(), data, data + got);
        }
    }
    drainControlBuffer(events);

    if (!udpActive_) return events;
    // A failed receive is taken as the socket being empty, and that moment starts the window for
    // the next ping's age.
    for (int i = 0; i < kMaxDatagramsPerPoll; ++i) {
        uint8_t data[protocol::kFeedbackMaxSize];
        size_t got = 0;
        bool truncated = false;
        net::Ipv4Endpoint from;
        if (net::receive_from(videoSocket_, data, sizeof data, got, from, &truncated) !=
            net::IoStatus::Ok) {
            emptyAtUs_ = clock_.nowUs();
            break;
        }
        // A datagram too long for a receiver message is junk, cut to the
        // buffer and thereby discarded; the ones behind it still count, or
        // anyone could silence the receiver's reports with a trickle of them.
        if (truncated || from != videoDestination_) continue;
        handleFeedback(std::span(data, got), events);
    }
    return events;
}

// Any valid message, periodic or not, refreshes lastMessageNs_. Only periodic types stretch the
// longest gap, which scales the silence limit.
void ReceiverConnection::handleFeedback(std::span<const uint8_t> datagram, ReceiverEvents& events) {
    const auto message = protocol::parse_feedback(datagram, token_);
    if (!message) return;
    const uint64_t nowNs = clock_.nowNs();
    lastMessageNs_ = nowNs;
    if (is_periodic(message->type)) {
        if (lastPeriodicNs_) {
            longestPeriodicGapNs_ = std::max(longestPeriodicGapNs_, nowNs - *lastPeriodicNs_);
        }
        lastPeriodicNs_ = nowNs;
        ++periodicMessages_;
    }
    switch (message->type) {
        case protocol::kClockPing: {
            const uint64_t hostNowUs = clock_.nowUs();
            // It reached the socket after the socket was last found empty.
            receiverClock_.onPing(hostNowUs, message->pingClockUs, hostNowUs - emptyAtUs_);
            const auto reply = protocol::build_clock_reply(datagram, hostNowUs);
            std::lock_guard lock(videoLock_);
            // The reply reuses the video socket, so it takes the media lock. A failed send is not
            // reported.
            net::send_to(videoSocket_, reply.data(), reply.size(), videoDestination_);
            break;
        }
        case protocol::kKeyFrameRequest:
            events.keyFrameRequested = true;
            break;
        case protocol::kInputEvent:
            acceptInput(message->input, events);
            break;
        case protocol::kTransportReport:
            events.transport = message->transport;
            break;
        case protocol::kAudioReport:
            events.audio = message->audio;
            break;
        case protocol::kDecoderStarted:
            events.decoderStartedUs = message->elapsedUs;
            break;
        case protocol::kReferenceRecovered:
            events.referenceRecoveredUs = message->elapsedUs;
            break;
        case protocol::kReceiverHealth: {
            const auto& h = message->health;
            // Wire units are converted to plain ones: fpsMilli 59940 becomes 59.94 fps, and
            // lossMilliPercent 100000 becomes 100.0 %.
            events.health = ReceiverEvents::Health{
                h.fpsMilli / 1000.0,         h.targetFps,   h.decoderQueue,  h.maxDecoderQueue,
                h.lossMilliPercent / 1000.0, h.timestampUs, h.thermalStatus, h.availableMemoryMb};
            break;
        }
        default:
            break;
    }
}

// Admission is judged against the receiver's clock as estimated from pings. Gamepad events get a
// player of at least 1, so wire slot 0 becomes 1, while every other kind gets player 0.
void ReceiverConnection::acceptInput(const protocol::InputReport& input, ReceiverEvents& events) {
    if (!inputAdmission_.admit(input, receiverClock_.receiverNow(clock_.nowUs()))) return;
    RemoteInputEvent event = input.event;
    const bool gamepad = is_gamepad_kind(event.kind);
    event.player = gamepad ? std::max<uint8_t>(event.player, 1) : 0;
    events.inputEvents.push_back(event);
}

// The limit is the larger of the fixed limit and the longest periodic gap times kSilenceGapFactor.
uint64_t ReceiverConnection::silenceLimitNs() const {
    // Saturating: a hostile gap near 2^64 must not wrap to a short limit.
    const uint64_t scaled = longestPeriodicGapNs_ > UINT64_MAX / kSilenceGapFactor
                                ? UINT64_MAX
                                : longestPeriodicGapNs_ * kSilenceGapFactor;
    return std::max(kReceiverSilenceLimitNs, scaled);
}

// No verdict is given until kPeriodicMessagesBeforeJudging periodic messages have arrived and at
// least one message has been seen.
bool ReceiverConnection::receiverWentSilent() const {
    return periodicMessages_ >= kPeriodicMessagesBeforeJudging && lastMessageNs_ &&
           clock_.nowNs() - *lastMessageNs_ >= silenceLimitNs();
}

// Not alive if the receiver went silent or the TCP wait fails. Nothing readable means alive.
// Readable bytes are read and kept, and any status other than Ok, WouldBlock or Timeout counts as
// a dead connection.
bool ReceiverConnection::isAlive() {
    if (receiverWentSilent()) return false;
    const int ready = net::wait_readable(tcp_, 0);
    if (ready < 0) return false;
    if (ready == 0) return true;
    // What arrives on TCP after the handshake can only be control packets, so
    // instead of peeking the bytes are kept for the next pollReceiver.
    uint8_t data[64];
    size_t got = 0;
    const auto status = net::receive_some(tcp_, data, sizeof data, got);
    if (status == net::IoStatus::Ok) {
        tcpReceiveBuffer_.insert(tcpReceiveBuffer_.end(), data, data + got);
        return true;
    }
    return status == net::IoStatus::WouldBlock || status == net::IoStatus::Timeout;
}

}  // namespace zel
