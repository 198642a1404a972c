#pragma once

// The receiver's side of a session for tests that run the session inside the
// test program: a TCP connection on loopback whose accepted end goes to the
// session, the capability packet sent at once, a UDP video port, and what
// arrived. Everything is non-blocking, so a test can play the receiver from
// its fake sleeper between two turns of the session on the same thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/net.h"
#include "engine/protocol/packets.h"

namespace zel {

// What the receiver announces in its capability packet.
struct LoopbackReceiverOptions {
    uint16_t version = 2;
    uint16_t flags = protocol::kFlagUdp;
    uint64_t token = 0x5A454C0000000001ull;
    uint16_t maxDatagram = 1400;
};

class LoopbackReceiver {
  public:
    using Options = LoopbackReceiverOptions;
    struct Frame {
        uint32_t sequence = 0;
        bool keyFrame = false;
    };

    explicit LoopbackReceiver(Options options = Options()) : options_(options) {
        net::Socket listener = net::tcp_socket();
        net::bind(listener, {net::kLoopbackAddress, 0});
        net::listen(listener, 1);
        net::Ipv4Endpoint at;
        net::local_endpoint(listener, at);
        tcp_ = net::tcp_socket();
        net::connect(tcp_, at, 2000);
        engineSide_ = net::accept(listener);
        net::bind(udp_, {net::kLoopbackAddress, 0});
        net::set_receive_buffer(udp_, 4 << 20);
        net::set_nonblocking(udp_, true);
        net::Ipv4Endpoint local;
        net::local_endpoint(udp_, local);
        protocol::CapabilityPacket caps;
        caps.version = options.version;
        caps.flags = options.flags;
        caps.videoPort = local.port;
        caps.maxDatagram = options.maxDatagram;
        caps.token = options.token;
        caps.audioPort = local.port;
        const auto packet = protocol::build_capability_packet(caps);
        net::send_all(tcp_, packet.data(), packet.size());
        net::set_nonblocking(tcp_, true);
    }

    // The accepted connection, for the session.
    net::Socket& engineSide() { return engineSide_; }

    // Takes in whatever arrived: the metadata and the rest of the TCP bytes,
    // and the video datagrams (one frame each with the first fragment).
    void poll() {
        uint8_t buffer[2048];
        size_t got = 0;
        while (net::receive_some(tcp_, buffer, sizeof buffer, got) == net::IoStatus::Ok && got) {
            tcpBytes_.insert(tcpBytes_.end(), buffer, buffer + got);
        }
        if (!metadata && tcpBytes_.size() >= protocol::kMetadataSize) {
            metadata =
                protocol::parse_metadata(std::span(tcpBytes_.data(), protocol::kMetadataSize));
        }
        net::Ipv4Endpoint from;
        while (net::receive_from(udp_, buffer, sizeof buffer, got, from) == net::IoStatus::Ok) {
            protocol::MediaHeader header;
            std::span<const uint8_t> payload;
            if (!protocol::parse_media_datagram(std::span(buffer, got), header, payload)) continue;
            engine_ = from;
            if (header.mediaType == protocol::kMediaVideo && header.fragmentIndex == 0) {
                frames.push_back(
                    {header.frameSequence, (header.mediaFlags & protocol::kMediaKeyFrame) != 0});
            }
        }
    }

    // SFB2 messages go to the engine's video socket once a datagram showed it.
    bool send(const std::vector<uint8_t>& datagram) {
        poll();
        if (!engine_) return false;
        return net::send_to(udp_, datagram.data(), datagram.size(), *engine_) == net::IoStatus::Ok;
    }
    bool sendTransportReport(uint32_t received, uint32_t lost, uint16_t decoderQueue = 0,
                             uint16_t mediaQueue = 0) {
        protocol::TransportReport report;
        report.rttUs = 4000;
        report.received = received;
        report.lost = lost;
        report.decoderQueue = decoderQueue;
        report.mediaQueue = mediaQueue;
        return send(protocol::build_transport_report(options_.token, report));
    }
    bool sendKeyFrameRequest() { return send(protocol::build_key_frame_request(options_.token)); }
    bool sendDecoderStarted(uint32_t elapsedUs) {
        return send(protocol::build_elapsed_report(protocol::kDecoderStarted, options_.token,
                                                   elapsedUs, 1));
    }
    bool sendInput(const RemoteInputEvent& event) {
        return send(protocol::build_input_event(options_.token, {event, ++inputSequence_, 0}));
    }
    // The receiver's end request on TCP.
    void sendEnd() {
        protocol::ControlPacket control;
        control.token = options_.token;
        const auto packet = protocol::build_control(control);
        net::set_nonblocking(tcp_, false);
        net::send_all(tcp_, packet.data(), packet.size());
        net::set_nonblocking(tcp_, true);
    }
    // Leaves without a word.
    void disconnect() { tcp_.close(); }

    std::optional<protocol::StreamMetadata> metadata;
    std::vector<Frame> frames;

  private:
    Options options_;
    net::Socket tcp_;
    net::Socket engineSide_;
    net::Socket udp_ = net::udp_socket();
    std::vector<uint8_t> tcpBytes_;
    std::optional<net::Ipv4Endpoint> engine_;
    uint32_t inputSequence_ = 0;
};

}  // namespace zel
