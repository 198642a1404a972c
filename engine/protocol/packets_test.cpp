/*
 * Checks every builder and parser of the stream protocol against byte arrays written out by hand,
 * so each field's offset, width and big-endian order is pinned down independently of the code
 * under test. The pattern repeats for each packet family: build or parse a known form and compare,
 * feed every shorter prefix to the parser and expect refusal, then corrupt one byte or field at a
 * time and expect refusal. Capability, refusal, metadata and control packets come first, then
 * media datagrams, then each feedback type with its own body rules. The tests share no state.
 */
#include "engine/protocol/packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns a fixed-size builder result into a vector so it can be compared with the hand-written
// Bytes in EXPECT_EQ.
template <size_t N>
Bytes bytes(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// 22-byte form: version 2, flags 0x07, video 5000, audio 5001, 1400, token.
const Bytes kScap22 = {'S',  'C', 'A', 'P', 0, 2, 0, 0x07, 0x13, 0x88, 0x05,
                       0x78, 1,   2,   3,   4, 5, 6, 7,    8,    0x13, 0x89};

// Each case is a valid wire form paired with its decoded fields. Building from the parsed struct
// must reproduce the bytes exactly, which shows the builder picks the same 8, 20 or 22 byte length
// that the parser accepted.
TEST(CapabilityPacket, ParsesTheHandWrittenFormsAndBuildsThemBack) {
    struct Case {
        Bytes wire;
        CapabilityPacket expected;
    };
    // Flag bytes traced: 0x07 is wants-audio, UDP and separate audio port, so 22 bytes; 0x0B is
    // wants-audio, UDP and HEVC-capable with no separate port, so 20 bytes and maxDatagram 0x0240
    // = 576; 0x19 is wants-audio, HEVC-capable and draws-pointer with no UDP, so the 8-byte form.
    const Case cases[] = {
        {kScap22, {2, 0x07, 5000, 1400, 0x0102030405060708ull, 5001}},
        // 20-byte form: no separate audio port, audio goes to the video port.
        {{'S', 'C', 'A', 'P', 0, 3, 0, 0x0B, 0x13, 0x88, 0x02, 0x40, 0, 0, 0, 0, 0, 0, 0, 9},
         {3, 0x0B, 5000, 576, 9, 5000}},
        // Version 1 short form; the UDP bit means nothing below version 2.
        {{'S', 'C', 'A', 'P', 0, 1, 0, 0x03}, {1, 0x03, 0, 0, 0, 0}},
        // Version 2 without UDP; high flag bits are ignored but kept.
        {{'S', 'C', 'A', 'P', 0, 2, 0xFF, 0x19}, {2, 0xFF19, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_capability_packet(c.wire);
        ASSERT_TRUE(parsed) << c.wire.size();
        EXPECT_EQ(parsed->version, c.expected.version);
        EXPECT_EQ(parsed->flags, c.expected.flags);
        EXPECT_EQ(parsed->videoPort, c.expected.videoPort);
        EXPECT_EQ(parsed->maxDatagram, c.expected.maxDatagram);
        EXPECT_EQ(parsed->token, c.expected.token);
        EXPECT_EQ(parsed->audioPort, c.expected.audioPort);
        EXPECT_EQ(build_capability_packet(*parsed), c.wire);
    }
}

// Every case is kScap22 or a short form with exactly one rule broken, so a refusal can only come
// from that rule.
TEST(CapabilityPacket, RefusesEveryBreachOfTheRules) {
    // Copies kScap22 and overwrites the bytes at offset with values, leaving the rest of the valid
    // packet intact.
    auto with = [](size_t offset, std::initializer_list<uint8_t> values) {
        Bytes b = kScap22;
        std::copy(values.begin(), values.end(), b.begin() + ptrdiff_t(offset));
        return b;
    };
    // The last two cases are kScap22 one byte short and one byte long, which shows the parser
    // requires the exact length that the flags call for.
    const Bytes cases[] = {
        with(0, {'S', 'C', 'A', 'Q'}),
        {'S', 'C', 'A', 'P', 0, 2, 0, 0x84},  // separate audio port without UDP, HEVC-only w/o HEVC
        {'S', 'C', 'A', 'P', 0, 2, 0, 0x80},  // needs HEVC without being able to decode it
        {'S', 'C', 'A', 'P', 0, 1, 0, 0x04},  // audio port bit without UDP, even in version 1
        with(8, {0, 0}),                      // video port 0
        with(20, {0, 0}),                     // audio port 0
        with(12, {0, 0, 0, 0, 0, 0, 0, 0}),   // token 0
        with(10, {0x02, 0x3F}),               // maxDatagram 575
        with(10, {0x05, 0x79}),               // maxDatagram 1401
        Bytes(kScap22.begin(), kScap22.end() - 1),
        [] {
            Bytes b = kScap22;
            b.push_back(0);
            return b;
        }(),
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse_capability_packet(c)) << testing::PrintToString(c);
}

// Traced: flags 0x06 (UDP and separate audio port) gives 22 and 0x02 gives 20. Version 1 with UDP
// gives 8 because UDP means nothing below version 2. 0x04 without UDP, a wrong tag and a 7-byte
// input all give 0.
TEST(CapabilityPacket, LengthComesFromTheFirstEightBytes) {
    EXPECT_EQ(capability_packet_length(Bytes{'S', 'C', 'A', 'P', 0, 2, 0, 0x06}), 22u);
    EXPECT_EQ(capability_packet_length(Bytes{'S', 'C', 'A', 'P', 0, 2, 0, 0x02}), 20u);
    EXPECT_EQ(capability_packet_length(Bytes{'S', 'C', 'A', 'P', 0, 1, 0, 0x02}), 8u);
    EXPECT_EQ(capability_packet_length(Bytes{'S', 'C', 'A', 'P', 0, 2, 0, 0x04}), 0u);
    EXPECT_EQ(capability_packet_length(Bytes{'X', 'C', 'A', 'P', 0, 2, 0, 0x02}), 0u);
    EXPECT_EQ(capability_packet_length(Bytes{'S', 'C', 'A', 'P', 0, 2, 0}), 0u);
    // What to read next: 8 until they are in, then the length (8 if invalid).
    EXPECT_EQ(capability_bytes_wanted(Bytes{'S', 'C', 'A'}), 8u);
    // With 10 bytes already in, the answer stays 22, the whole packet length rather than the bytes
    // still missing.
    EXPECT_EQ(capability_bytes_wanted(Bytes{'S', 'C', 'A', 'P', 0, 2, 0, 0x06}), 22u);
    EXPECT_EQ(capability_bytes_wanted(Bytes{'S', 'C', 'A', 'P', 0, 2, 0, 0x06, 1, 2}), 22u);
    // An invalid start asks for just the 8 already received, so a caller reading up to this count
    // stops and reads no further.
    EXPECT_EQ(capability_bytes_wanted(Bytes{'X', 'C', 'A', 'P', 0, 2, 0, 0x06}), 8u);
}

// Version 2 with UDP only, video port 1 and token 1. The audio port of 0 is not on the wire
// without the separate-port flag, so only maxDatagram decides the outcome at 576 and 1400.
TEST(CapabilityPacket, MaxDatagramBoundsAreInclusive) {
    for (uint16_t size : {uint16_t(576), uint16_t(1400)}) {
        EXPECT_TRUE(parse_capability_packet(build_capability_packet({2, 0x02, 1, size, 1, 0})));
    }
}

TEST(CapabilityPacket, ChannelCapability) {
    EXPECT_EQ(receiver_channels(0), 2);
    EXPECT_EQ(receiver_channels(kFlagSixChannels), 6);
    EXPECT_EQ(receiver_channels(kFlagEightChannels), 8);
    // With both channel bits set, eight channels wins.
    EXPECT_EQ(receiver_channels(kFlagSixChannels | kFlagEightChannels), 8);
}

// Layouts traced: the refusal is tag, version 2, code, then six zero bytes; metadata is width 1920
// = 0x0780, height 1080 = 0x0438, a 2-byte fps, then channels and codec, with ZEL2 or ZEL1 chosen
// by versionAtLeast2; the control token fills the last 8 bytes.
TEST(FixedPackets, MatchTheirHandWrittenBytes) {
    EXPECT_EQ(bytes(build_refusal(1)), (Bytes{'S', 'E', 'R', 'R', 2, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes(build_metadata({true, 1920, 1080, 60, 6, 3})),
              (Bytes{'Z', 'E', 'L', '2', 0x07, 0x80, 0x04, 0x38, 0, 60, 6, 3}));
    EXPECT_EQ(bytes(build_metadata({false, 1280, 720, 30, 2, 2})),
              (Bytes{'Z', 'E', 'L', '1', 0x05, 0x00, 0x02, 0xD0, 0, 30, 2, 2}));
    EXPECT_EQ(bytes(build_control({2, 1, 1, 0, 0xA1B2})),
              (Bytes{'S', 'C', 'T', 'L', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xB2}));
    EXPECT_EQ(bytes(build_frame_v1_header(7, 0x01020304)),
              (Bytes{'S', 'F', 'R', '1', 0, 0, 0, 7, 1, 2, 3, 4}));
    EXPECT_EQ(bytes(build_frame_v2_header(7, 0x1122334455667788ull, 5)),
              (Bytes{'S',  'F',  'R',  '2',  0,    0,    0, 7, 0x11, 0x22,
                     0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0,    5}));
    // The audio header has tag, 4-byte sequence 9, 8-byte timestamp 10000 = 0x2710, 2-byte samples
    // 480 = 0x01E0, then a 4-byte length of 123.
    EXPECT_EQ(bytes(build_audio_header(9, 10000, 480, 123)),
              (Bytes{'S', 'A', 'U', '1',  0,    0,    0,    9, 0, 0, 0,
                     0,   0,   0,   0x27, 0x10, 0x01, 0xE0, 0, 0, 0, 123}));
}

TEST(FixedPackets, ParsersRoundTripAndRefuseEveryTruncation) {
    const auto metadata = bytes(build_metadata({true, 3840, 2160, 120, 8, 3}));
    const auto parsed = parse_metadata(metadata);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->width, 3840);
    EXPECT_EQ(parsed->height, 2160);
    EXPECT_EQ(parsed->fps, 120);
    EXPECT_EQ(parsed->audioChannels, 8);
    EXPECT_EQ(parsed->codecId, 3);
    const auto refusal = bytes(build_refusal(1));
    EXPECT_EQ(parse_refusal(refusal), 1);
    const auto control = bytes(build_control({2, 1, 1, 0, 77}));
    ASSERT_TRUE(parse_control(control));
    // Every prefix shorter than 16 bytes must fail for control, and every prefix shorter than 12
    // bytes for metadata and refusal, so no parser accepts a truncated packet.
    for (size_t n = 0; n < 16; ++n) {
        const std::span<const uint8_t> head(control.data(), n);
        EXPECT_FALSE(parse_control(head)) << n;
        if (n < 12) {
            EXPECT_FALSE(parse_metadata(std::span(metadata.data(), n))) << n;
            EXPECT_FALSE(parse_refusal(std::span(refusal.data(), n))) << n;
        }
    }
}

TEST(ControlPacket, TakesEffectOnlyInItsOneValidForm) {
    // Each invalid packet differs from the valid {2, 1, 1, 0, token} in exactly one field:
    // version, command, argument, reserved or a zero token.
    const ControlPacket invalid[] = {
        {1, 1, 1, 0, 5}, {2, 2, 1, 0, 5}, {2, 1, 2, 0, 5}, {2, 1, 1, 1, 5}, {2, 1, 1, 0, 0}};
    for (const auto& c : invalid) EXPECT_FALSE(parse_control(bytes(build_control(c))));
    Bytes wrongTag = bytes(build_control({2, 1, 1, 0, 5}));
    wrongTag[3] = 'X';
    EXPECT_FALSE(parse_control(wrongTag));
}

TEST(MediaDatagram, HeaderMatchesItsBytesAndChecksItsLength) {
    // Offsets: 4 version, 5 media type, 6-7 flags, 8-15 token, 16-19 datagram sequence, 20-23
    // frame sequence, 24-31 timestamp (0x03E8 = 1000), 32-33 index, 34-35 count, 36-37 payload
    // length, 38-39 samples, then the 2-byte payload.
    const Bytes wire = {'S',  'M',  'D',  '2',  2, 1, 0, 1, 0, 0, 0, 0, 0,    0,
                        0x12, 0x34, 0,    0,    0, 5, 0, 0, 0, 9, 0, 0, 0,    0,
                        0,    0,    0x03, 0xE8, 0, 2, 0, 3, 0, 2, 0, 0, 0xAA, 0xBB};
    MediaHeader h;
    h.mediaType = kMediaVideo;
    h.mediaFlags = kMediaKeyFrame;
    h.token = 0x1234;
    h.datagramSequence = 5;
    h.frameSequence = 9;
    h.timestampUs = 1000;
    h.fragmentIndex = 2;
    h.fragmentCount = 3;
    h.payloadLength = 2;
    Bytes built(40);
    write_media_header(built.data(), h);
    EXPECT_EQ(built, Bytes(wire.begin(), wire.begin() + 40));

    MediaHeader parsed;
    std::span<const uint8_t> payload;
    ASSERT_TRUE(parse_media_datagram(wire, parsed, payload));
    EXPECT_EQ(parsed.fragmentIndex, 2);
    EXPECT_EQ(parsed.token, 0x1234u);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), (Bytes{0xAA, 0xBB}));
    // Any prefix of the 42-byte datagram fails, because the declared payload length of 2 no longer
    // matches what follows the 40-byte header.
    for (size_t n = 0; n < wire.size(); ++n) {
        EXPECT_FALSE(parse_media_datagram(std::span(wire.data(), n), parsed, payload)) << n;
    }
    auto broken = [&](size_t offset, uint8_t value) {
        Bytes b = wire;
        b[offset] = value;
        return !parse_media_datagram(b, parsed, payload);
    };
    EXPECT_TRUE(broken(0, 'X'));
    EXPECT_TRUE(broken(4, 1));   // version
    EXPECT_TRUE(broken(5, 3));   // media type
    // Byte 33 is the low byte of the fragment index, so index 3 with count 3 is out of range. Byte
    // 35 zeroes the count.
    EXPECT_TRUE(broken(33, 3));  // index 3 of 3
    EXPECT_TRUE(broken(35, 0));  // count 0
}

constexpr uint64_t kToken = 0x0102030405060708ull;

// Builds a bare header of the given total length under kToken with a zeroed body, for checking the
// length and slot rules on their own.
Bytes feedback(uint8_t type, uint8_t slot, size_t length) {
    return build_feedback_header(type, slot, kToken, length);
}

TEST(Feedback, HeaderRules) {
    const Bytes good = build_key_frame_request(kToken);
    // Header traced: tag, version 2 at byte 4, type 3 at 5, slot 0 at 6, a zero byte at 7, token
    // at 8-15, then 16 zero bytes to reach the 32-byte minimum.
    EXPECT_EQ(good, (Bytes{'S', 'F', 'B', '2', 2, 3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                           0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(parse_feedback(good, kToken));
    EXPECT_FALSE(parse_feedback(good, kToken + 1));
    // A zero token is refused even when the session token is also zero.
    EXPECT_FALSE(parse_feedback(build_key_frame_request(0), 0));
    for (size_t n = 0; n < 32; ++n) EXPECT_FALSE(parse_feedback(std::span(good.data(), n), kToken));
    // A key frame request may be padded up to the 64-byte maximum, but 65 bytes is refused.
    EXPECT_TRUE(parse_feedback(feedback(3, 0, 64), kToken));
    EXPECT_FALSE(parse_feedback(feedback(3, 0, 65), kToken));
    auto broken = [&](size_t offset, uint8_t value) {
        Bytes b = good;
        b[offset] = value;
        return !parse_feedback(b, kToken);
    };
    // Breaks in turn: a wrong tag, version 1, type 0, type 10 (above the nine known types), slot 5
    // on a message that takes no slot, and a non-zero byte 7.
    EXPECT_TRUE(broken(3, '1'));
    EXPECT_TRUE(broken(4, 1));
    EXPECT_TRUE(broken(5, 0));
    EXPECT_TRUE(broken(5, 10));
    EXPECT_TRUE(broken(6, 5));
    EXPECT_TRUE(broken(7, 1));
}

// The ping carries 0x2222 at bytes 16-23. The reply must overwrite that with the host time, set
// byte 5 to type 2, and keep every other byte of the ping, including the receiver clock at 24-31.
TEST(Feedback, ClockPingAndReply) {
    const Bytes ping = build_clock_ping(kToken, 0x1111, 0x2222);
    const auto m = parse_feedback(ping, kToken);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, kClockPing);
    EXPECT_EQ(m->pingClockUs, 0x1111u);
    const auto reply = build_clock_reply(ping, 0x0A0B0C0D0E0F1011ull);
    Bytes expected = ping;
    expected[5] = 2;
    const Bytes host = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11};
    std::copy(host.begin(), host.end(), expected.begin() + 16);
    EXPECT_EQ(bytes(reply), expected);
}

// Transport body traced: rtt 1500 = 0x05DC, received 1000 = 0x03E8 and lost 3 as 4-byte fields,
// decoder queue 2 and media queue 9 as 2-byte fields, then an 8-byte timestamp of 77, for a
// 40-byte message.
TEST(Feedback, ReportBodiesAndTheirLengths) {
    TransportReport t{1500, 1000, 3, 2, 9, 77};
    auto transport = build_transport_report(kToken, t);
    EXPECT_EQ(Bytes(transport.begin() + 16, transport.end()),
              (Bytes{0, 0, 0x05, 0xDC, 0, 0, 0x03, 0xE8, 0, 0, 0, 3,
                     0, 2, 0,    9,    0, 0, 0,    0,    0, 0, 0, 77}));
    auto m = parse_feedback(transport, kToken);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->transport.lost, 3u);
    EXPECT_EQ(m->transport.mediaQueue, 9);
    // One extra byte makes the transport report fail, so report types require their exact length
    // rather than just a minimum.
    transport.push_back(0);
    EXPECT_FALSE(parse_feedback(transport, kToken));

    auto audio = build_audio_report(kToken, {-2000, 1, 48000, 960, 5});
    m = parse_feedback(audio, kToken);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->audio.avSyncUs, -2000);
    EXPECT_FALSE(parse_feedback(std::span(audio.data(), 32), kToken));

    const auto started = build_elapsed_report(kDecoderStarted, kToken, 250000, 99);
    m = parse_feedback(started, kToken);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->elapsedUs, 250000u);
    // A decoder-start report with zero elapsed time, or a reference-recovered report with
    // timestamp 0, is refused.
    EXPECT_FALSE(parse_feedback(build_elapsed_report(kDecoderStarted, kToken, 0, 99), kToken));
    EXPECT_FALSE(parse_feedback(build_elapsed_report(kReferenceRecovered, kToken, 5, 0), kToken));
    Bytes reserved = started;
    // Byte 23 must stay zero in an elapsed report, and so must the slot at byte 6.
    reserved[23] = 1;
    EXPECT_FALSE(parse_feedback(reserved, kToken));
    Bytes slotted = started;
    slotted[6] = 1;
    EXPECT_FALSE(parse_feedback(slotted, kToken));
}

TEST(Feedback, HealthReportRules) {
    // fpsMilli 59940 stands for 59.94 fps, and a loss of 100000 thousandths of a percent is
    // exactly 100 %, the highest accepted. extended selects the form that carries thermal status
    // and memory.
    HealthReport h{59940, 60, 1, 4, 100000, 12, 2, 512, true};
    auto m = parse_feedback(build_health_report(kToken, h), kToken);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->health.thermalStatus, 2u);
    EXPECT_EQ(m->health.availableMemoryMb, 512u);
    h.extended = false;
    m = parse_feedback(build_health_report(kToken, h), kToken);
    ASSERT_TRUE(m);
    // The short form carries no memory field, so the parsed value stays at its default of 0.
    EXPECT_EQ(m->health.availableMemoryMb, 0u);
    // Each change breaks one rule from the accepted report: target fps 0 or 241, loss above 100 %,
    // or a zero timestamp.
    for (auto change : std::initializer_list<void (*)(HealthReport&)>{
             [](HealthReport& r) { r.targetFps = 0; }, [](HealthReport& r) { r.targetFps = 241; },
             [](HealthReport& r) { r.lossMilliPercent = 100001; },
             [](HealthReport& r) { r.timestampUs = 0; }}) {
        HealthReport bad = h;
        change(bad);
        EXPECT_FALSE(parse_feedback(build_health_report(kToken, bad), kToken));
    }
    // A 44-byte health message is neither the short nor the 48-byte extended length.
    EXPECT_FALSE(parse_feedback(feedback(kReceiverHealth, 0, 44), kToken));
}

TEST(Feedback, InputEventWireForm) {
    // Body traced: the event takes bytes 16-27, the input sequence 42 takes 28-31 and the
    // timestamp 0x99 takes 32-39.
    InputReport in{{7, 1, 0, 3, 65535, 100}, 42, 0x99};
    const Bytes wire = build_input_event(kToken, in);
    EXPECT_EQ(Bytes(wire.begin() + 16, wire.end()),
              (Bytes{7, 1, 0, 3,  0, 0, 0xFF, 0xFF, 0, 0, 0, 100,
                     0, 0, 0, 42, 0, 0, 0,    0,    0, 0, 0, 0x99}));
    const auto m = parse_feedback(wire, kToken);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->input.event, in.event);
    EXPECT_EQ(m->input.inputSequence, 42u);
    EXPECT_FALSE(parse_feedback(std::span(wire.data(), 32), kToken));
}

TEST(Feedback, InputEventPerKindRules) {
    struct Case {
        RemoteInputEvent event;  // player is the wire slot
        bool valid;
    };
    // Cases traced for kind 7: code 10 is accepted while 0, 11 and 0xFFFF are refused, action 3
    // and a non-zero slot are refused, and 65536 in either coordinate is refused. Kinds 0 and 200
    // are never accepted.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, false},      {{1, 1, 0, 65, 0, 0}, true},
        {{1, 2, 0, 65, 0, 0}, false},     {{1, 1, 1, 65, 0, 0}, false},
        {{2, 2, 0, 0, 10, 10}, true},     {{2, 3, 0, 0, -5, -5}, true},
        {{2, 1, 0, 0, 1, 1}, false},      {{3, 0, 0, 1, 0, 0}, true},
        {{3, 1, 2, 1, 0, 0}, false},      {{4, 1, 0, 3, 0, 0}, true},
        {{5, 1, 4, 1, 0, 0}, true},       {{6, 0, 3, 0, 0, 0}, true},
        {{7, 0, 0, 10, 0, 0}, true},      {{7, 3, 0, 1, 0, 0}, false},
        {{7, 1, 0, 0, 0, 0}, false},      {{7, 1, 0, 11, 0, 0}, false},
        {{7, 1, 0, 0xFFFF, 0, 0}, false}, {{7, 2, 0, 1, 65536, 0}, false},
        {{7, 2, 0, 1, 0, 65536}, false},  {{7, 2, 1, 1, 0, 0}, false},
        {{8, 0, 0, 0, 0, 0}, true},       {{200, 0, 1, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        // Sequence 1 and timestamp 1 are non-zero, so only the per-kind event rules decide each
        // case.
        const auto m = parse_feedback(build_input_event(kToken, {c.event, 1, 1}), kToken);
        EXPECT_EQ(bool(m), c.valid) << int(c.event.kind) << "/" << int(c.event.action) << "/"
                                    << int(c.event.player) << "/" << c.event.code;
    }
}

}  // namespace
}  // namespace zel::protocol
