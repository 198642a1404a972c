/*
 * Unit tests for the receiver's pure parts: fragment reassembly with its duplicate, late,
 * superseded and malformed counters; sequence-gap loss counting across the 32-bit wrap; the TCP
 * stream parser fed across every possible read boundary; the input-script parser; the PNG and WAV
 * writers; and percentiles and JSON in the summary. Each test builds its inputs by hand and checks
 * results against numbers worked out from them. fragment and chunk_of give each fragment a header
 * and bytes of its own, so a fragment put in the wrong place shows up as a mismatch in the
 * compared data.
 */
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "tools/receiver/input_script.h"
#include "tools/receiver/media_files.h"
#include "tools/receiver/reassembler.h"
#include "tools/receiver/summary.h"
#include "tools/receiver/tcp_stream.h"

namespace zel::receiver {
namespace {

using Bytes = std::vector<uint8_t>;
using protocol::MediaHeader;

// The timestamp is frame times 1000 µs, so a test can check that it survives reassembly (frame 1
// gives 1000).
MediaHeader fragment(uint32_t frame, uint16_t index, uint16_t count, uint16_t length) {
    MediaHeader h;
    h.frameSequence = frame;
    h.fragmentIndex = index;
    h.fragmentCount = count;
    h.payloadLength = length;
    h.timestampUs = frame * 1000ull;
    return h;
}

// maxDatagram 100 gives 60-byte chunks.
constexpr uint16_t kMax = 100;

// Every byte is frame*16+index, cut to uint8_t (frame 1, index 2 gives 18), so each fragment's
// bytes differ from its neighbours' for the small numbers used here.
Bytes chunk_of(uint32_t frame, uint16_t index, uint16_t length) {
    return Bytes(length, uint8_t(frame * 16 + index));
}

// Arrival order 2, 0, 0, 1: the short last fragment comes first and fragment 0 comes twice,
// counted once as a duplicate. The frame completes only when fragment 1 fills the gap, and its
// data is laid out by index: 60 + 60 + 10 bytes.
TEST(Reassembler, OutOfOrderAndDuplicateFragments) {
    Reassembler r(kMax);
    EXPECT_FALSE(r.add(fragment(1, 2, 3, 10), chunk_of(1, 2, 10)));
    EXPECT_FALSE(r.add(fragment(1, 0, 3, 60), chunk_of(1, 0, 60)));
    EXPECT_FALSE(r.add(fragment(1, 0, 3, 60), chunk_of(1, 0, 60)));
    const auto done = r.add(fragment(1, 1, 3, 60), chunk_of(1, 1, 60));
    ASSERT_TRUE(done);
    Bytes expected = chunk_of(1, 0, 60);
    for (auto part : {chunk_of(1, 1, 60), chunk_of(1, 2, 10)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(done->data, expected);
    EXPECT_EQ(done->timestampUs, 1000u);
    EXPECT_EQ(r.duplicates(), 1u);
    // A late copy of the finished frame is not delivered again.
    EXPECT_FALSE(r.add(fragment(1, 1, 3, 60), chunk_of(1, 1, 60)));
    EXPECT_EQ(r.late(), 1u);
}

// Frame 6 arrives whole while frame 5 is still missing a fragment, so 5 is dropped and counted as
// superseded, leaving nothing pending. Both later adds count as late.
TEST(Reassembler, NewerFrameSupersedesAnIncompleteOne) {
    Reassembler r(kMax);
    EXPECT_FALSE(r.add(fragment(5, 0, 2, 60), chunk_of(5, 0, 60)));
    EXPECT_TRUE(r.add(fragment(6, 0, 1, 20), chunk_of(6, 0, 20)));
    EXPECT_EQ(r.superseded(), 1u);
    EXPECT_EQ(r.pending(), 0u);
    // The rest of frame 5 comes too late to be useful.
    EXPECT_FALSE(r.add(fragment(5, 1, 2, 5), chunk_of(5, 1, 5)));
    // Serial order: 0xFFFFFFFF is older than 6.
    EXPECT_FALSE(r.add(fragment(0xFFFFFFFF, 0, 1, 1), chunk_of(0, 0, 1)));
    EXPECT_EQ(r.late(), 2u);
}

TEST(Reassembler, MalformedFragmentsAreRefused) {
    Reassembler r(kMax);
    // A fragment that is not the last must fill a whole 60-byte chunk.
    EXPECT_FALSE(r.add(fragment(1, 0, 2, 59), chunk_of(1, 0, 59)));  // short middle fragment
    EXPECT_FALSE(r.add(fragment(1, 1, 2, 61), chunk_of(1, 1, 61)));  // longer than a chunk
    EXPECT_FALSE(r.add(fragment(1, 0, 2, 60), chunk_of(1, 0, 10)));  // length mismatch
    EXPECT_FALSE(r.add(fragment(3, 0, 1, 0), {}));  // an empty frame (found by fuzzing)
    // All four adds above were refused.
    EXPECT_EQ(r.malformed(), 4u);
    // Accepted but incomplete, so it still returns nothing; this makes frame 2's fragment count
    // known before the next add.
    EXPECT_FALSE(r.add(fragment(2, 0, 2, 60), chunk_of(2, 0, 60)));
    EXPECT_FALSE(r.add(fragment(2, 1, 3, 60), chunk_of(2, 1, 60)));  // count changed
    EXPECT_EQ(r.malformed(), 5u);
}

// A hundred frames that can never complete (each announces 65535 fragments) leave exactly
// kMaxPending held: the pending set has a cap and does not grow with every frame.
TEST(Reassembler, PendingFramesStayBounded) {
    Reassembler r(kMax);
    for (uint32_t f = 1; f <= 100; ++f) r.add(fragment(f, 0, 65535, 60), chunk_of(f, 0, 60));
    EXPECT_EQ(r.pending(), Reassembler::kMaxPending);
}

// A sender that knows the token cannot make the receiver hold more than
// what two of the stream's largest frames can be.
TEST(Reassembler, HeldBytesStayWithinWhatFramesCanBe) {
    // A 1400-byte datagram gives 1360-byte chunks, just as 100 gives 60. 100000 / 1360 is 73.5, so
    // a frame fits in 74 fragments with a short last one. The smallest frame that 75 fragments can
    // carry is 74*1360 + 1 = 100641 bytes, which is over the limit.
    constexpr size_t kLimit = 100'000;  // 1360-byte chunks: 74 fragments at most
    Reassembler r(1400, kLimit);
    const Bytes full(1360, 7);
    EXPECT_FALSE(r.add(fragment(1, 0, 75, 1360), full));
    EXPECT_EQ(r.malformed(), 1u) << "75 fragments announce more than a frame can be";
    // Frames 2 to 39 each send 73 of their 74 fragments (99280 bytes), so none completes. Held
    // bytes stay within twice the limit after every frame, and more than 30 supersessions show
    // that older partial frames were let go.
    for (uint32_t f = 2; f < 40; ++f) {
        for (uint16_t i = 0; i < 73; ++i) EXPECT_FALSE(r.add(fragment(f, i, 74, 1360), full));
        EXPECT_LE(r.heldBytes(), 2 * kLimit);
    }
    EXPECT_GT(r.superseded(), 30u);
    std::optional<CompletedMedia> done;
    // Frame 50 completes with 73 full chunks and a 100-byte tail, 99380 bytes. Afterwards nothing
    // at all stays held.
    for (uint16_t i = 0; i < 74 && !done; ++i) {
        done = r.add(fragment(50, i, 74, i == 73 ? 100 : 1360), Bytes(i == 73 ? 100 : 1360, 1));
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data.size(), 73u * 1360 + 100);
    EXPECT_EQ(r.heldBytes(), 0u);

    // 1920*1080*3 = 6220800 bytes for 1080p. Small pictures get a floor of 1 MiB, and huge sizes
    // are capped at kDefaultMaxFrameBytes.
    EXPECT_EQ(max_video_frame_bytes(1920, 1080), 1920u * 1080 * 3);
    EXPECT_EQ(max_video_frame_bytes(16, 16), 1u << 20);
    EXPECT_EQ(max_video_frame_bytes(65535, 65535), Reassembler::kDefaultMaxFrameBytes);
}

TEST(LossCounter, GapsReorderingAndDuplicates) {
    LossCounter c;
    // 12 after 13 counts as reordering, not loss, and the second 12 is a duplicate. That leaves 5
    // distinct sequences received, and the gap 14–15 gives 2 lost.
    for (uint32_t s : {10u, 11u, 13u, 12u, 12u, 16u}) c.add(s);
    EXPECT_EQ(c.received(), 5u);
    EXPECT_EQ(c.lost(), 2u);  // 14 and 15
    EXPECT_EQ(c.duplicates(), 1u);
    LossCounter wrap;
    // Across the wrap, 0xFFFFFFFF is followed by 0, so only 0 is missing before 1.
    for (uint32_t s : {0xFFFFFFFEu, 0xFFFFFFFFu, 1u}) wrap.add(s);
    EXPECT_EQ(wrap.lost(), 1u);
}

// The stream holds four packets: metadata, a v2 video frame with 3 payload bytes, audio followed
// by two bytes, and an empty v1 video frame.
TEST(TcpStream, SplitsPacketsAcrossAnyReadBoundary) {
    Bytes stream;
    auto add = [&](auto bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
    add(protocol::build_metadata({true, 64, 48, 30, 2, 2}));
    add(protocol::build_frame_v2_header(1, 99, 3));
    add(Bytes{7, 8, 9});
    add(protocol::build_audio_header(4, 5, 480, 2));
    add(Bytes{1, 2});
    add(protocol::build_frame_v1_header(2, 0));
    // Every split point from 0 to the full length is tried, draining next() after each append.
    // Each packet must come out whole and identical wherever the read boundary falls, with nothing
    // left in the buffer.
    for (size_t split = 0; split <= stream.size(); ++split) {
        TcpStreamParser p;
        std::vector<TcpStreamParser::Packet> packets;
        p.append(std::span(stream.data(), split));
        while (auto packet = p.next()) packets.push_back(*packet);
        p.append(std::span(stream.data() + split, stream.size() - split));
        while (auto packet = p.next()) packets.push_back(*packet);
        ASSERT_FALSE(p.failed());
        ASSERT_EQ(packets.size(), 4u) << split;
        EXPECT_EQ(packets[0].metadata.width, 64);
        EXPECT_EQ(packets[1].payload, (Bytes{7, 8, 9}));
        EXPECT_EQ(packets[1].timestampUs, 99u);
        EXPECT_EQ(packets[2].samples, 480);
        EXPECT_EQ(packets[3].kind, TcpStreamParser::Kind::VideoV1);
        EXPECT_EQ(p.buffered(), 0u);
    }
}

// An unknown tag, and a v1 header announcing kMaxPayload + 1 bytes, both yield no packet and set
// failed(). The oversized one fails on the header alone, before any payload is appended.
TEST(TcpStream, UnknownTagsAndHugeLengthsFail) {
    TcpStreamParser junk;
    junk.append(Bytes{'N', 'O', 'P', 'E'});
    EXPECT_FALSE(junk.next());
    EXPECT_TRUE(junk.failed());
    TcpStreamParser huge;
    auto header = protocol::build_frame_v1_header(1, TcpStreamParser::kMaxPayload + 1);
    huge.append(header);
    EXPECT_FALSE(huge.next());
    EXPECT_TRUE(huge.failed());
}

// The first script mixes a comment line, a blank line, a CRLF ending, a numeric kind (5) in place
// of a name, a trailing comment, and "touch", which gives kind 7. Fields run kind, action, player,
// code, x, y.
TEST(InputScript, ParsesEventsAndNamesBadLines) {
    std::vector<ScriptedInput> events;
    std::string error;
    ASSERT_TRUE(
        parse_input_script("# comment\n\n100 key 1 0 65 0 0\r\n"
                           "150 5 1 2 1 -300 0  # pad axis\n200 touch 1 0 1 1000 2000",
                           events, error));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, (RemoteInputEvent{1, 1, 0, 65, 0, 0}));
    EXPECT_EQ(events[1].atMs, 150u);
    EXPECT_EQ(events[1].event.x, -300);
    EXPECT_EQ(events[1].event.player, 2);
    EXPECT_EQ(events[2].event.kind, 7);
    EXPECT_FALSE(events[0].replay || events[0].ageMs || events[0].token);
    // The second script uses the trailing options: replay, age= (which may be negative) and token=
    // (up to the uint64 maximum).
    ASSERT_TRUE(parse_input_script(
        "0 key 1 0 65 0 0 replay\n1 key 1 0 65 0 0 age=-200 token=18446744073709551615", events,
        error))
        << error;
    EXPECT_TRUE(events[0].replay);
    EXPECT_EQ(events[1].ageMs, -200);
    EXPECT_EQ(events[1].token, 18446744073709551615ull);
    // In order: too few fields, a time that is not a number, an unknown kind, time going
    // backwards, 256 in a byte-sized field, an unknown option, a non-numeric age, and a negative
    // token. Each error names the line.
    for (const char* bad :
         {"1 key 1 0 65 0", "x key 1 0 65 0 0", "1 nokind 1 0 65 0 0",
          "5 key 1 0 65 0 0\n4 key 0 0 65 0 0", "1 key 256 0 1 0 0", "1 key 1 0 65 0 0 again",
          "1 key 1 0 65 0 0 age=soon", "1 key 1 0 65 0 0 token=-1"}) {
        EXPECT_FALSE(parse_input_script(bad, events, error)) << bad;
        EXPECT_NE(error.find("input script line"), std::string::npos);
    }
}

TEST(MediaFiles, PngStructureAndChecksums) {
    // The CRC of "IEND" is the well-known one that closes every PNG file.
    EXPECT_EQ(crc32(Bytes{'I', 'E', 'N', 'D'}), 0xAE426082u);
    const Bytes rgb = {255, 0, 0, 0, 255, 0};
    const std::string png = encode_png_rgb(2, 1, rgb);
    ASSERT_GT(png.size(), 8u + 25 + 12);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const auto* p = reinterpret_cast<const uint8_t*>(png.data());
    // Width and height are big-endian at offsets 16 and 20, inside IHDR after its length and type.
    EXPECT_EQ(get_u32_be(p + 16), 2u);
    EXPECT_EQ(get_u32_be(p + 20), 1u);
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    // Stored deflate block: zlib header, final block of 7 bytes, raw row.
    const size_t idat = png.find("IDAT");
    // LEN 7 is one filter byte plus 2 pixels * 3 bytes, followed by NLEN, its ones' complement
    // 0xFFF8, stored little-endian.
    EXPECT_EQ(png.substr(idat + 4, 7), std::string("\x78\x01\x01\x07\x00\xF8\xFF", 7));
    EXPECT_EQ(png.substr(idat + 11, 7), std::string("\0\xFF\0\0\0\xFF\0", 7));
}

TEST(MediaFiles, WavHeader) {
    const std::vector<int16_t> samples = {1, -1, 2, -2};
    const std::string wav = encode_wav(48000, 2, samples);
    // 44 header bytes plus 4 samples * 2 bytes gives 52.
    ASSERT_EQ(wav.size(), 44u + 8);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    // Samples are little-endian two's complement, so -1 is FF FF.
    EXPECT_EQ(wav.substr(44), std::string("\x01\x00\xFF\xFF\x02\x00\xFE\xFF", 8));
}

TEST(Summary, PercentilesAndJson) {
    // An empty series has no percentile.
    EXPECT_FALSE(percentile({}, 50));
    std::vector<double> v;
    // Values are added in descending order, so sorting is up to percentile. Over 1..100, each
    // percentile p gives p (nearest rank), and a single value answers every p.
    for (int i = 100; i >= 1; --i) v.push_back(i);
    EXPECT_EQ(percentile(v, 50), 50);
    EXPECT_EQ(percentile(v, 95), 95);
    EXPECT_EQ(percentile(v, 99), 99);
    EXPECT_EQ(percentile({7}, 99), 7);
    ReceiverSummary s;
    s.ok = true;
    s.error = "a \"quoted\" text";
    s.arrivalLatencyMs = {1, 2, 3};
    const std::string json = summary_json(s);
    EXPECT_NE(json.find("\"error\":\"a \\\"quoted\\\" text\""), std::string::npos);
    // For {1, 2, 3}, p50 is 2, and p95 and p99 round up to the third rank, 3.
    EXPECT_NE(json.find("\"arrivalLatencyMs\":{\"samples\":3,\"p50\":2,\"p95\":3,\"p99\":3}"),
              std::string::npos);
    // A series with no samples is written as null.
    EXPECT_NE(json.find("\"decodeLatencyMs\":null"), std::string::npos);
}

}  // namespace
}  // namespace zel::receiver
