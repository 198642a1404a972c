/*
 * Runs one receiver session against the engine and sums it up in a ReceiverSummary. Session::run
 * goes connect, waitForMetadata, stream, and then always finish; any Failure thrown on the way
 * becomes the summary's error. connect sends the capability packet over TCP and, in UDP mode,
 * opens the local media ports. waitForMetadata requires stream metadata as the first TCP packet
 * and sizes the reassemblers and decoders from it. stream loops, draining UDP datagrams and TCP
 * packets into onVideo and onAudio, and sends pings, reports, key-frame requests and scripted
 * input from the video socket to the address the video datagrams come from. HostileInput can flood
 * that same address from a thread of its own, reading the session's input sequence as it goes.
 */
#include "tools/receiver/receiver_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/fs.h"
#include "engine/protocol/packets.h"
#include "tools/receiver/datagram_batch.h"
#include "tools/receiver/media_files.h"
#include "tools/receiver/reassembler.h"
#include "tools/receiver/tcp_stream.h"

namespace zel::receiver {

namespace {

using namespace protocol;

// Cadence of health reports.
constexpr int kHealthIntervalMs = 1000;
// How long after the end-session request the loop waits for the engine to close before it ends
// with "-no-close".
constexpr uint64_t kEndGraceUs = 3'000'000;
// Minimum spacing of throttled key-frame requests (200 ms).
constexpr uint64_t kKeyFrameRequestGapUs = 200'000;

// Whether an Annex-B access unit holds an IDR picture (H.264 type 5, HEVC
// types 16..21); used where the carrier has no key-frame flag.
bool holds_idr(std::span<const uint8_t> au, uint8_t codecId) {
    // Looks for the three-byte start code 00 00 01, which also matches the tail of a four-byte 00
    // 00 00 01. The bound i + 3 < size keeps the NAL header byte inside the buffer.
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
        const uint8_t header = au[i + 3];
        // For codec 3 the NAL type is bits 1..6 of the header byte; for any other codec it is the
        // low five bits.
        if (codecId == 3) {
            const int type = (header >> 1) & 0x3F;
            if (type >= 16 && type <= 21) return true;
        } else if ((header & 0x1F) == 5) {
            return true;
        }
    }
    return false;
}

// Hostile input from the receiver's own address and video port, on a thread
// of its own, each datagram one of (in turn):
//   junk           1..80 random bytes, a quarter of them behind a valid
//                  header with the session token
//   foreign token  a well-formed input event under another token
//   replayed       a well-formed event under the sequence number of an
//                  event sent before the flood began, or up to 15 before
//                  it (when the flood begins before any event was sent,
//                  these are sent as aged ones instead: a first sequence
//                  number is new to the engine whatever it is)
//   aged           a well-formed event with a new sequence number and a
//                  timestamp 30..300 s old, 30..300 s ahead, or 0. The
//                  engine judges age when it reads a datagram, against the
//                  offset of the last clock ping it read, and a flood keeps
//                  its socket full: an event stamped a little ahead becomes
//                  current while it waits there, and a ping that waited
//                  makes old events look younger by its wait. So "aged"
//                  here is far beyond any wait a socket buffer allows.
//   wrong slot     a key, mouse or touch event on slot 1..4
// The events would each leave a mark on the PC if they got through: the Q
// key or the right mouse button pressed, the pointer or touch contact 1 at
// (1000, 1000) of 65535, pad 1's A button.
class HostileInput {
  public:
    // lastSequence: the receiver's newest sequence number, which its own
    // events keep moving; eventsSent: whether it sent any yet.
    HostileInput(net::Socket& socket, net::Ipv4Endpoint engine, uint64_t token,
                 const std::atomic<uint32_t>& lastSequence, bool eventsSent, uint32_t rate,
                 double seconds)
        : socket_(socket),
          engine_(engine),
          token_(token),
          lastSequence_(lastSequence),
          replayBase_(eventsSent ? std::optional<uint32_t>(lastSequence.load()) : std::nullopt),
          rate_(rate),
          seconds_(seconds),
          thread_([this] { run(); }) {}
    // Stopping in the destructor joins the thread before the members it uses are destroyed.
    ~HostileInput() { stop(); }
    // Safe to call twice: after the first join the thread is no longer joinable.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // After stop().
    const ReceiverSummary::Hostile& counts() const { return counts_; }

  private:
    static constexpr RemoteInputEvent kMarks[] = {
        {kInputKey, 1, 0, 'Q', 0, 0},
        {kInputMouseButton, 1, 0, 2, 0, 0},
        {kInputPointerMove, 2, 0, 0, 1000, 1000},
        {kInputTouch, 1, 0, 1, 1000, 1000},
        {kInputGamepadButton, 1, 1, 1, 0, 0},
    };

    // Paces the flood by elapsed time: at rate 10000 and 0.5 s, 5000 datagrams are due. It sends
    // batches of up to 64 and at most 4096 datagrams per outer pass, so stop_ and the end time are
    // checked again. It sleeps 200 µs only when it has caught up.
    void run() {
        constexpr size_t kBatch = 64;
        std::array<std::array<uint8_t, 80>, kBatch> buffers;
        std::array<std::span<const uint8_t>, kBatch> batch;
        const uint64_t start = steady_now_us();
        const uint64_t end = start + uint64_t(seconds_ * 1e6);
        uint64_t first = 0, last = 0;
        for (uint64_t t = start; !stop_ && t < end; t = steady_now_us()) {
            const uint64_t due = uint64_t(double(t - start) * rate_ / 1e6);
            for (int burst = 0; counts_.sent < due && burst < 4096;) {
                const size_t n = size_t(std::min<uint64_t>(kBatch, due - counts_.sent));
                for (size_t i = 0; i < n; ++i)
                    batch[i] = {buffers[i].data(), build(buffers[i].data(), t)};
                send_datagrams(socket_, std::span(batch.data(), n), engine_);
                burst += int(n);
                if (first == 0) first = t;
                last = t;
            }
            if (counts_.sent >= due) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The reported duration runs from the first batch to the last; it is 0 when nothing was
        // sent.
        counts_.seconds = first ? double(last - first) / 1e6 : 0;
    }

    // Cheap random numbers (splitmix64): the flood is as fast as the sends.
    uint64_t random() {
        // With a fixed starting seed_, every run draws the same sequence of numbers.
        uint64_t z = (seed_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A well-formed input event, built once per mark and then patched: the
    // slot (byte 6), the token (8..15), the sequence (28..31) and the
    // timestamp (32..39) of the input event layout.
    size_t event(uint8_t* out, size_t mark, uint8_t slot, uint64_t token, uint32_t sequence,
                 uint64_t stamp) {
        // The models are built with sequence 0 and timestamp 0; only the listed fields differ per
        // datagram.
        const auto& model = models_[mark];
        std::copy(model.begin(), model.end(), out);
        out[6] = slot;
        put_u64_be(out + 8, token);
        put_u32_be(out + 28, sequence);
        put_u64_be(out + 32, stamp);
        return model.size();
    }

    // One hostile datagram into d (80 bytes); its size.
    size_t build(uint8_t* d, uint64_t t) {
        // n counts every datagram. n % 5 cycles through the five kinds, and n / 5 % 5 keeps one
        // mark for a group of five, so all marks come round every 25 datagrams.
        const uint64_t n = counts_.sent++;
        size_t mark = n / 5 % std::size(kMarks);
        const uint32_t newest = lastSequence_.load(std::memory_order_relaxed);
        size_t size = 0;
        switch (n % 5) {
            case 0: {
                ++counts_.junk;
                size = 1 + random() % 80;
                for (size_t i = 0; i < size; i += 8) {
                    const uint64_t r = random();
                    std::memcpy(d + i, &r, std::min<size_t>(8, size - i));
                }
                // Junk datagrams have n a multiple of 5, so n % 4 == 0 picks one in four of them.
                // At least 16 bytes are needed to take a header through the token at bytes 8..15.
                if (n % 4 == 0 && size >= 16) {
                    uint8_t header[40];
                    event(header, mark, kMarks[mark].player, token_, newest + 1, t);
                    std::copy(header, header + 16, d);
                }
                break;
            }
            case 1:
                ++counts_.foreignToken;
                // The XOR mask is 1..65535, never 0, so the token always differs from the
                // session's.
                size = event(d, mark, kMarks[mark].player, token_ ^ (1 + random() % 0xFFFF),
                             newest + 1, t);
                break;
            case 2:
                if (replayBase_) {
                    ++counts_.replayed;
                    size = event(d, mark, kMarks[mark].player, token_,
                                 *replayBase_ - uint32_t(random() % 16), t);
                    break;
                }
                [[fallthrough]];
            case 3: {
                ++counts_.aged;
                const uint64_t r = random();
                const uint64_t spread = 30'000'000 + r % 270'000'000;
                // r % 3 picks a stamp 30..300 s in the past, 30..300 s ahead, or zero. The
                // sequence is 1..1000 past the newest, so only the age can cause a rejection.
                const uint64_t stamp = r % 3 == 0 ? t - spread : r % 3 == 1 ? t + spread : 0;
                size = event(d, mark, kMarks[mark].player, token_, newest + 1 + uint32_t(r % 1000),
                             stamp);
                break;
            }
            default:
                ++counts_.wrongSlot;
                // Gamepad marks are swapped for the key mark, keeping the wrong-slot kind to key,
                // mouse or touch events.
                if (is_gamepad_kind(kMarks[mark].kind)) mark = 0;
                size = event(d, mark, uint8_t(1 + random() % 4), token_, newest + 1, t);
                break;
        }
        return size;
    }

    // Shared with the session, which reads the same socket on its own thread.
    net::Socket& socket_;  // the receiver's video socket; only sent on here
    const net::Ipv4Endpoint engine_;
    const uint64_t token_;
    // Read relaxed on every build so new datagrams stay ahead of the session's own events.
    const std::atomic<uint32_t>& lastSequence_;
    const std::optional<uint32_t> replayBase_;
    const uint32_t rate_;
    const double seconds_;
    uint64_t seed_ = 20240613;
    // token_ is declared above models_, so it is already set when the models are built.
    std::vector<std::vector<uint8_t>> models_ = [this] {
        std::vector<std::vector<uint8_t>> models;
        for (const auto& e : kMarks) models.push_back(build_input_event(token_, {e, 0, 0}));
        return models;
    }();
    // Read through counts() only after stop() has joined the thread.
    ReceiverSummary::Hostile counts_;  // the thread's until it is joined
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts when everything above is ready
};

struct Failure {
    // Kind 2 sets refused_; exit_code maps a refusal by its message.
    int kind;  // 2 refused, 3 connection
    std::string message;
};

class Session {
  public:
    // Both reassemblers use the default frame limit until metadata gives the real sizes.
    explicit Session(const ReceiverOptions& o)
        : o_(o), videoReassembler_(o.maxDatagram), audioReassembler_(o.maxDatagram) {}

    // finish runs on success and failure alike, closing the sockets and filling in the counters.
    ReceiverSummary run() {
        try {
            connect();
            waitForMetadata();
            stream();
            s_.ok = s_.error.empty();
        } catch (const Failure& f) {
            s_.ok = false;
            s_.error = f.message;
            refused_ = f.kind == 2;
        }
        finish();
        return s_;
    }

    bool refused() const { return refused_; }

  private:
    uint64_t now() const { return steady_now_us(); }

    void connect() {
        // Media comes over UDP only with protocol version 2 or later and the UDP flag set;
        // otherwise it comes over the TCP connection.
        udp_ = o_.version >= 2 && (o_.flags & kFlagUdp);
        s_.transport = udp_ ? "udp" : "tcp";
        tcp_ = net::tcp_socket();
        if (!tcp_.valid() || !net::connect(tcp_, o_.engine, o_.connectTimeoutMs)) {
            throw Failure{3, "cannot connect to the engine at " +
                                 net::format_ipv4(o_.engine.address) + ":" +
                                 std::to_string(o_.engine.port)};
        }
        net::set_tcp_nodelay(tcp_, true);
        // The port fields are filled by openUdp with the ports actually bound.
        CapabilityPacket caps{o_.version, o_.flags, 0, o_.maxDatagram, o_.token, 0};
        if (udp_) {
            video_ = openUdp(o_.videoPort, caps.videoPort);
            if (o_.flags & kFlagSeparateAudioPort) audio_ = openUdp(o_.audioPort, caps.audioPort);
            if (caps.token == 0) caps.token = 1;  // the UDP form needs one; any passes without auth
            // token_ filters incoming datagrams and stamps every feedback datagram.
            token_ = caps.token;
        } else {
            token_ = o_.token;
        }
        const auto packet = build_capability_packet(caps);
        // startUs_ is the base of the elapsed time sent in the decoder-started report.
        startUs_ = now();
        if (!net::send_all(tcp_, packet.data(), packet.size())) {
            throw Failure{3, "cannot send the capability packet to the engine"};
        }
    }

    // Port 0 lets the system choose; bound receives the actual port. The socket is non-blocking so
    // drainUdp can read until it is empty. Enlarging the receive buffer to 8 MiB is attempted, and
    // a failure there does not fail the open.
    net::Socket openUdp(uint16_t wanted, uint16_t& bound) {
        net::Socket s = net::udp_socket();
        net::Ipv4Endpoint local;
        if (!s.valid() || !net::bind(s, {net::kAnyAddress, wanted}) ||
            !net::set_nonblocking(s, true) || !net::local_endpoint(s, local)) {
            throw Failure{3, "cannot open UDP port " + std::to_string(wanted)};
        }
        net::set_receive_buffer(s, 8 << 20);
        bound = local.port;
        return s;
    }

    // Reads TCP bytes into the parser; false once the engine closed.
    bool readTcp(int waitMs) {
        // Any wait result other than readable counts as still open; only a receive status other
        // than Ok, WouldBlock or Timeout means closed.
        if (net::wait_readable(tcp_, waitMs) != 1) return true;
        uint8_t buffer[65536];
        size_t got = 0;
        const auto status = net::receive_some(tcp_, buffer, sizeof buffer, got);
        if (status == net::IoStatus::Ok) {
            parser_.append({buffer, got});
            lastActivityUs_ = now();
            return true;
        }
        return status == net::IoStatus::WouldBlock || status == net::IoStatus::Timeout;
    }

    void waitForMetadata() {
        // The metadata timeout is counted from the first call, after the capability packet was
        // sent.
        const uint64_t deadline = now() + uint64_t(o_.metadataTimeoutMs) * 1000;
        while (!metadata_) {
            if (stopRequested()) throw Failure{3, "the session was stopped before stream metadata"};
            if (now() >= deadline) {
                throw Failure{3, "no stream metadata from the engine within " +
                                     std::to_string(o_.metadataTimeoutMs) + " ms"};
            }
            // Short 20 ms waits keep the stop request and the deadline checked.
            const bool open = readTcp(20);
            // The loop stops at the metadata packet; anything parsed after it stays in parser_ for
            // handleTcpPackets.
            while (auto packet = parser_.next()) {
                if (packet->kind == TcpStreamParser::Kind::Refusal) {
                    throw Failure{2,
                                  "the engine refused the receiver: " +
                                      std::string(packet->refusalCode == 1 ? "authentication failed"
                                                                           : "refusal") +
                                      " (SERR code " + std::to_string(packet->refusalCode) + ")"};
                }
                if (packet->kind != TcpStreamParser::Kind::Metadata) {
                    throw Failure{3, "the engine sent media before stream metadata"};
                }
                metadata_ = packet->metadata;
                s_.metadataTag = packet->tag;
                break;
            }
            if (parser_.failed()) throw Failure{3, parser_.error()};
            if (!metadata_ && !open) {
                throw Failure{3, "the engine closed the connection before sending stream metadata"};
            }
        }
        s_.width = metadata_->width;
        s_.height = metadata_->height;
        s_.fps = metadata_->fps;
        s_.audioChannels = metadata_->audioChannels;
        s_.codecId = metadata_->codecId;
        // The video limit follows from the picture size, and audio uses the fixed packet limit.
        videoReassembler_.setMaxFrameBytes(
            max_video_frame_bytes(metadata_->width, metadata_->height));
        audioReassembler_.setMaxFrameBytes(kMaxAudioPacketBytes);
        s_.videoDecoding = o_.decodeVideo && video_decoding_available();
        if (s_.videoDecoding) videoDecoder_ = create_video_decoder(metadata_->codecId);
        if (o_.decodeAudio) audioDecoder_ = create_audio_decoder(metadata_->audioChannels);
        // Non-blocking from here on, so the stream loop's readTcp(0) never stalls.
        net::set_nonblocking(tcp_, true);
        lastActivityUs_ = now();
        if (o_.onMetadata) o_.onMetadata();
    }

    // engineUdp_ is learned from the first video datagram with the right token. Until then, and
    // always in TCP mode, no feedback is sent.
    void sendFeedback(std::span<const uint8_t> datagram) {
        if (!engineUdp_) return;
        net::send_to(video_, datagram.data(), datagram.size(), *engineUdp_);
    }

    void requestKeyFrame() {
        const uint64_t t = now();
        // Requests closer than 200 ms together are dropped.
        if (!engineUdp_ || t - lastKeyRequestUs_ < kKeyFrameRequestGapUs) return;
        lastKeyRequestUs_ = t;
        sendFeedback(build_key_frame_request(token_));
        ++s_.keyFrameRequests;
    }

    void onVideo(uint32_t sequence, uint64_t timestampUs, bool keyFrame,
                 std::span<const uint8_t> data) {
        const uint64_t arrival = now();
        if (firstFrameUs_ == 0) firstFrameUs_ = arrival;
        lastFrameUs_ = arrival;
        ++s_.framesReceived;
        s_.videoBytesReceived += data.size();
        if (keyFrame) ++s_.keyFramesReceived;
        lastVideoTimestampUs_ = timestampUs;
        (void)sequence;
        // Capture time mapped into this receiver's clock.
        const bool timed = s_.clockSynced && timestampUs != 0;
        // clockOffsetUs is engine clock minus local clock. With an offset of 5,000,000 and a
        // timestamp of 12,000,000, capture is 7,000,000 locally, and an arrival at 7,030,000 gives
        // 30 ms.
        const int64_t captureHere = int64_t(timestampUs) - s_.clockOffsetUs;
        if (timed) s_.arrivalLatencyMs.push_back(double(int64_t(arrival) - captureHere) / 1000.0);
        if (!videoDecoder_) return;
        // A negative count means the decoder failed, which can lead to a key-frame request.
        const int pictures = videoDecoder_->decode(data);
        if (pictures < 0) {
            if (o_.keyFrameOnLoss) requestKeyFrame();
            return;
        }
        if (pictures == 0) return;
        const uint64_t decoded = now();
        if (timed) s_.decodeLatencyMs.push_back(double(int64_t(decoded) - captureHere) / 1000.0);
        const uint64_t before = s_.framesDecoded;
        s_.framesDecoded += uint64_t(pictures);
        // Sent once, with an elapsed time of at least 1 µs so that it is never zero.
        if (!decoderStartedSent_ && engineUdp_) {
            decoderStartedSent_ = true;
            const uint32_t elapsed = uint32_t(std::max<uint64_t>(1, decoded - startUs_));
            sendFeedback(build_elapsed_report(kDecoderStarted, token_, elapsed, decoded));
        }
        // saveFrame indexes decoded pictures. The picture is saved when it falls within this
        // call's range [before, framesDecoded): with saveFrame 10, before 9 and 2 pictures, the
        // range is 9..10. The picture stored is the last one this call decoded.
        if (o_.saveFrame >= 0 && uint64_t(o_.saveFrame) >= before &&
            uint64_t(o_.saveFrame) < s_.framesDecoded && !o_.pngPath.empty()) {
            uint32_t w = 0, h = 0;
            std::vector<uint8_t> rgb;
            if (videoDecoder_->lastPicture(w, h, rgb) &&
                atomic_replace_file(path_from_utf8(o_.pngPath), encode_png_rgb(w, h, rgb))) {
                s_.savedFrame = o_.pngPath;
            }
        }
    }

    void onAudio(uint32_t sequence, uint64_t timestampUs, std::span<const uint8_t> data) {
        lastActivityUs_ = now();
        ++s_.audioPackets;
        s_.audioBytesReceived += data.size();
        // The unsigned + 1 wraps, so 0xFFFFFFFF followed by 0 is not counted as a gap.
        if (lastAudioSequence_ && sequence != *lastAudioSequence_ + 1) ++s_.audioGaps;
        lastAudioSequence_ = sequence;
        lastAudioTimestampUs_ = timestampUs;
        if (!audioDecoder_) return;
        const int n = audioDecoder_->decode(data, pcm_);
        if (n > 0) s_.audioSamplesDecoded += uint64_t(n);
        // Decoded samples pile up only when a WAV file is to be written.
        if (o_.wavPath.empty()) pcm_.clear();
    }

    void onDatagram(std::span<const uint8_t> d, net::Ipv4Endpoint from) {
        lastActivityUs_ = now();
        MediaHeader header;
        std::span<const uint8_t> payload;
        if (parse_media_datagram(d, header, payload)) {
            // Media under another token is dropped silently.
            if (header.token != token_) return;
            if (header.mediaType == kMediaVideo) {
                // The first accepted video datagram fixes where all feedback goes.
                if (!engineUdp_) engineUdp_ = from;
                videoLoss_.add(header.datagramSequence);
                // A rise in the superseded count means a frame was given up incomplete, so a key
                // frame can be asked for.
                const uint64_t supersededBefore = videoReassembler_.superseded();
                if (auto frame = videoReassembler_.add(header, payload)) {
                    onVideo(frame->frameSequence, frame->timestampUs, frame->keyFrame, frame->data);
                }
                if (videoReassembler_.superseded() != supersededBefore && o_.keyFrameOnLoss) {
                    requestKeyFrame();
                }
            } else {
                audioLoss_.add(header.datagramSequence);
                if (auto packet = audioReassembler_.add(header, payload)) {
                    onAudio(packet->frameSequence, packet->timestampUs, packet->data);
                }
            }
            return;
        }
        const auto reply = parse_feedback(d, token_);
        // Only a 32-byte clock reply that echoes a nonzero ping time is used.
        if (reply && reply->type == kClockReply && d.size() == 32 && reply->pingClockUs != 0) {
            const uint64_t t = now();
            const uint64_t rtt = t - reply->pingClockUs;
            // The engine read its clock somewhere within the round trip; it
            // answers pings once per frame, so the round trip varies by up to
            // a frame and only the shortest ones bound the offset tightly.
            // The best round trip ages a little with every ping so that a
            // changed path is followed.
            bestRttUs_ = std::min(bestRttUs_ + kRttAgingUs, UINT64_MAX - kRttAgingUs);
            if (rtt <= bestRttUs_) {
                bestRttUs_ = rtt;
                // The engine clock is taken to have been read at the midpoint. With a ping sent at
                // 1,000,000, the reply at 1,002,000 (round trip 2000) and pingFree 50,000,000, the
                // offset is 50,001,000 − 1,002,000 = 48,999,000.
                s_.clockOffsetUs = int64_t(reply->pingFree + rtt / 2 - t);
                s_.clockSynced = true;
            }
            s_.rttMs = double(rtt) / 1000.0;
            // Clamped to fit the 32-bit round-trip field of the transport report.
            rttUs_ = uint32_t(std::min<uint64_t>(rtt, UINT32_MAX));
        }
    }

    // Reads at most 4096 datagrams per call so a flood cannot starve TCP reading and reports. A
    // socket that was never opened, such as audio without a separate port, just returns false.
    bool drainUdp(net::Socket& socket) {
        if (!socket.valid()) return false;
        bool any = false;
        uint8_t buffer[2048];
        for (int i = 0; i < 4096; ++i) {
            size_t got = 0;
            net::Ipv4Endpoint from;
            bool truncated = false;
            if (net::receive_from(socket, buffer, sizeof buffer, got, from, &truncated) !=
                net::IoStatus::Ok) {
                break;
            }
            any = true;
            // Datagrams larger than the 2048-byte buffer are skipped but still make the loop busy.
            if (!truncated) onDatagram({buffer, got}, from);
        }
        return any;
    }

    void handleTcpPackets() {
        while (auto packet = parser_.next()) {
            switch (packet->kind) {
                case TcpStreamParser::Kind::VideoV1:
                case TcpStreamParser::Kind::VideoV2:
                    s_.tcpVideoTag = packet->tag;
                    // The TCP carrier has no key-frame flag, so the payload is scanned for an IDR
                    // picture.
                    onVideo(packet->sequence, packet->timestampUs,
                            holds_idr(packet->payload, metadata_->codecId), packet->payload);
                    break;
                case TcpStreamParser::Kind::Audio:
                    onAudio(packet->sequence, packet->timestampUs, packet->payload);
                    break;
                default:
                    break;
            }
        }
        if (parser_.failed()) throw Failure{3, parser_.error()};
    }

    // Scales fps by the claimed factor, raises the decoder queue to the claim, and sends the
    // extended fields only when a thermal or memory claim is positive.
    void claimHealth(HealthReport& h) const {
        const HealthClaims& c = o_.health;
        h.fpsMilli = uint32_t(h.fpsMilli * c.fpsFactor);
        h.maxDecoderQueue = std::max(h.maxDecoderQueue, c.maxDecoderQueue);
        if (c.thermalStatus > 0 || c.availableMemoryMb > 0) {
            h.extended = true;
            h.thermalStatus = c.thermalStatus;
            h.availableMemoryMb = c.availableMemoryMb;
        }
    }

    void sendReports(uint64_t t) {
        if (!engineUdp_) return;
        if (t >= nextPingUs_) {
            nextPingUs_ = t + uint64_t(o_.pingIntervalMs) * 1000;
            sendFeedback(build_clock_ping(token_, t));
        }
        if (t >= nextReportUs_) {
            nextReportUs_ = t + uint64_t(o_.reportIntervalMs) * 1000;
            const uint64_t received = videoLoss_.received() + audioLoss_.received();
            const uint64_t lost = videoLoss_.lost() + audioLoss_.lost();
            TransportReport r;
            r.rttUs = rttUs_;
            // LossCounter::lost can shrink when late datagrams arrive, so reportedLost_ keeps the
            // maximum and the delta is clamped. With 5 reported and now 3 lost, r.lost is 0 and
            // reportedLost_ stays 5.
            r.received = uint32_t(received - reportedReceived_);
            r.lost = uint32_t(lost > reportedLost_ ? lost - reportedLost_ : 0);
            r.decoderQueue = 0;  // decoding is synchronous here
            r.mediaQueue = uint16_t(std::min<size_t>(videoReassembler_.pending(), 0xFFFF));
            r.timestampUs = t;
            reportedReceived_ = received;
            reportedLost_ = std::max(lost, reportedLost_);
            sendFeedback(build_transport_report(token_, r));
            if ((o_.flags & kFlagWantsAudio) && s_.audioPackets > 0) {
                AudioReport a;
                const int64_t sync =
                    int64_t(lastAudioTimestampUs_) - int64_t(lastVideoTimestampUs_);
                a.avSyncUs = int32_t(std::clamp<int64_t>(sync, INT32_MIN, INT32_MAX));
                a.underruns = uint32_t(s_.audioGaps);
                a.samplesPlayed = uint32_t(s_.audioSamplesDecoded);
                a.samplesBuffered = 0;
                a.timestampUs = t;
                sendFeedback(build_audio_report(token_, a));
            }
        }
        if (t >= nextHealthUs_) {
            // The first pass only opens a window. Later passes report over it: 59 frames in 1.0 s
            // give 59000 milli-fps, and 3 lost of 600 give 500 milli-percent.
            if (healthStartUs_ != 0) {
                const double seconds = double(t - healthStartUs_) / 1e6;
                HealthReport h;
                h.fpsMilli = uint32_t(double(s_.framesReceived - healthFrames_) / seconds * 1000.0);
                h.targetFps = std::clamp<uint32_t>(metadata_->fps, 1, 240);
                const uint64_t received = videoLoss_.received() - healthReceived_;
                // The min prevents underflow when the loss shrank since the window opened.
                const uint64_t lost = videoLoss_.lost() - std::min(videoLoss_.lost(), healthLost_);
                h.lossMilliPercent =
                    received + lost
                        ? uint32_t(std::min<uint64_t>(100000, lost * 100000 / (received + lost)))
                        : 0;
                h.timestampUs = t;
                claimHealth(h);
                sendFeedback(build_health_report(token_, h));
            }
            healthStartUs_ = t;
            healthFrames_ = s_.framesReceived;
            healthReceived_ = videoLoss_.received();
            healthLost_ = videoLoss_.lost();
            nextHealthUs_ = t + kHealthIntervalMs * 1000;
        }
        if (o_.keyFrameEverySeconds > 0 && firstFrameUs_ != 0 && t >= nextKeyFrameUs_) {
            // The first due time only schedules the next one. Clearing lastKeyRequestUs_ lets a
            // periodic request pass the 200 ms throttle.
            if (nextKeyFrameUs_ != 0) {
                lastKeyRequestUs_ = 0;
                requestKeyFrame();
            }
            nextKeyFrameUs_ = t + uint64_t(o_.keyFrameEverySeconds * 1e6);
        }
        // Sends every script line whose time, counted from the first frame, has passed. A replay
        // line reuses the last sequence, ageMs back-dates the stamp, and a line may carry its own
        // token.
        while (firstFrameUs_ != 0 && scriptIndex_ < o_.inputScript.size() &&
               t >= firstFrameUs_ + uint64_t(o_.inputScript[scriptIndex_].atMs) * 1000) {
            const ScriptedInput& line = o_.inputScript[scriptIndex_];
            const uint32_t sequence = line.replay ? inputSequence_.load() : inputSequence_ + 1;
            const uint64_t stamp = line.ageMs ? t - uint64_t(*line.ageMs * 1000) : t;
            sendFeedback(
                build_input_event(line.token.value_or(token_), {line.event, sequence, stamp}));
            inputSequence_ = sequence;
            ++s_.inputEventsSent;
            ++scriptIndex_;
        }
        // Starts the flood once. engineUdp_ is set here because the method returns early without
        // it, and inputSequence_ is passed by reference so the flood follows the session's newest
        // sequence.
        if (o_.hostileRate > 0 && !hostile_ && !hostileDone_ && firstFrameUs_ != 0 &&
            t >= firstFrameUs_ + uint64_t(o_.hostileAfterMs) * 1000) {
            hostile_ = std::make_unique<HostileInput>(video_, *engineUdp_, token_, inputSequence_,
                                                      s_.inputEventsSent > 0, o_.hostileRate,
                                                      o_.hostileSeconds);
        }
    }

    bool stopRequested() const { return o_.stopRequested && o_.stopRequested(); }

    bool endDue(uint64_t t) const {
        if (stopRequested()) return true;
        if (o_.durationSeconds > 0 && firstFrameUs_ != 0 &&
            t >= firstFrameUs_ + uint64_t(o_.durationSeconds * 1e6)) {
            return true;
        }
        return o_.maxFrames > 0 && s_.framesReceived >= o_.maxFrames;
    }

    void stream() {
        // In a run limited by duration or frames, the engine closing first is a failure; otherwise
        // it is a normal end.
        const bool bounded = o_.durationSeconds > 0 || o_.maxFrames > 0;
        uint64_t endSentUs = 0;
        for (;;) {
            const uint64_t t = now();
            // Bitwise | so both sockets are drained on every pass.
            bool busy = drainUdp(video_) | drainUdp(audio_);
            const bool open = readTcp(0);
            handleTcpPackets();
            if (!open) {
                if (endSentUs == 0 && bounded) {
                    throw Failure{3, "the engine closed the connection during the stream"};
                }
                if (endSentUs == 0) s_.endReason = "engine-closed";
                return;
            }
            sendReports(t);
            if (endSentUs == 0 && endDue(t)) {
                // A stop request takes precedence over the frame limit, and the frame limit over
                // the duration.
                s_.endReason = stopRequested()                                         ? "stopped"
                               : o_.maxFrames > 0 && s_.framesReceived >= o_.maxFrames ? "frames"
                                                                                       : "duration";
                if (!o_.sendEnd) return;
                const auto control = build_control({2, kControlEndSession, 1, 0, token_});
                // Blocking just for this send so the whole control packet goes out. The loop then
                // keeps reading until the engine closes or the grace period runs out.
                net::set_nonblocking(tcp_, false);
                net::send_all(tcp_, control.data(), control.size());
                net::set_nonblocking(tcp_, true);
                endSentUs = t;
            }
            if (endSentUs != 0 && t - endSentUs > kEndGraceUs) {
                s_.endReason += "-no-close";
                return;
            }
            // Activity is any TCP read or UDP datagram; the idle check is skipped once the end
            // request was sent.
            if (endSentUs == 0 && now() > lastActivityUs_ + uint64_t(o_.idleTimeoutMs) * 1000) {
                throw Failure{
                    3, "no media from the engine for " + std::to_string(o_.idleTimeoutMs) + " ms"};
            }
            // When nothing arrived, waits up to 1 ms on whichever socket carries media.
            if (!busy) net::wait_readable(udp_ ? video_ : tcp_, 1);
        }
    }

    void finish() {
        // The flood is stopped before the sockets close, because it sends on video_, and its
        // counts are read only after the join.
        if (hostile_) {
            hostile_->stop();
            s_.hostile = hostile_->counts();
            hostile_.reset();
            hostileDone_ = true;
        }
        s_.videoDatagramsReceived = videoLoss_.received();
        s_.videoDatagramsLost = videoLoss_.lost();
        s_.audioDatagramsReceived = audioLoss_.received();
        s_.audioDatagramsLost = audioLoss_.lost();
        s_.duplicateDatagrams = videoLoss_.duplicates() + audioLoss_.duplicates();
        s_.framesSuperseded = videoReassembler_.superseded();
        // Duration runs from the first to the last frame arrival.
        if (firstFrameUs_ != 0 && lastFrameUs_ > firstFrameUs_) {
            s_.durationSeconds = double(lastFrameUs_ - firstFrameUs_) / 1e6;
        }
        // Audio is written at 48000 Hz with the decoder's channel count.
        if (!o_.wavPath.empty() && audioDecoder_ && !pcm_.empty() &&
            atomic_replace_file(path_from_utf8(o_.wavPath),
                                encode_wav(48000, audioDecoder_->channels(), pcm_))) {
            s_.savedAudio = o_.wavPath;
        }
        tcp_.close();
        video_.close();
        audio_.close();
    }

    ReceiverOptions o_;
    ReceiverSummary s_;
    bool refused_ = false;
    bool udp_ = false;
    uint64_t token_ = 0;
    net::Socket tcp_, video_, audio_;
    TcpStreamParser parser_;
    std::optional<StreamMetadata> metadata_;
    std::optional<net::Ipv4Endpoint> engineUdp_;
    Reassembler videoReassembler_, audioReassembler_;
    LossCounter videoLoss_, audioLoss_;
    std::unique_ptr<VideoDecoder> videoDecoder_;
    std::unique_ptr<AudioDecoder> audioDecoder_;
    std::vector<int16_t> pcm_;
    // Steady-clock microseconds; 0 means not yet.
    uint64_t startUs_ = 0, firstFrameUs_ = 0, lastFrameUs_ = 0, lastActivityUs_ = 0;
    uint64_t nextPingUs_ = 0, nextReportUs_ = 0, nextHealthUs_ = 0, nextKeyFrameUs_ = 0;
    uint64_t lastKeyRequestUs_ = 0;
    uint64_t reportedReceived_ = 0, reportedLost_ = 0;
    uint64_t healthStartUs_ = 0, healthFrames_ = 0, healthReceived_ = 0, healthLost_ = 0;
    uint32_t rttUs_ = 0;
    static constexpr uint64_t kRttAgingUs = 100;
    // Starts near the maximum so that the first clock reply is always taken.
    uint64_t bestRttUs_ = UINT64_MAX - kRttAgingUs;
    bool decoderStartedSent_ = false;
    std::atomic<uint32_t> inputSequence_{0};  // the last one sent; read by hostile_
    std::unique_ptr<HostileInput> hostile_;
    bool hostileDone_ = false;
    size_t scriptIndex_ = 0;
    std::optional<uint32_t> lastAudioSequence_;
    uint64_t lastAudioTimestampUs_ = 0, lastVideoTimestampUs_ = 0;
};

}  // namespace

ReceiverClient::ReceiverClient(ReceiverOptions options) : options_(std::move(options)) {}

ReceiverSummary ReceiverClient::run() {
    Session session(options_);
    return session.run();
}

// A refusal is recognised by the prefix of the message Session builds for it: 2 for refused, 3 for
// every other failure.
int ReceiverClient::exit_code(const ReceiverSummary& summary) {
    if (summary.ok) return 0;
    return summary.error.rfind("the engine refused", 0) == 0 ? 2 : 3;
}

}  // namespace zel::receiver
