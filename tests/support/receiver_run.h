/*
 * Test helpers for receiver runs: they locate the receiver executable, pull raw field values out
 * of flat JSON text, and decode the receiver's PNG and 16-bit WAV outputs into plain pixel and
 * sample arrays. Each reader accepts only the narrow format it parses and returns an empty
 * optional for anything else, so a test can assert has_value before comparing contents.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "tests/support/engine_process.h"

namespace zel {

inline std::filesystem::path receiver_binary() {
    return sibling_binary("zel-receiver");
}

// The raw value of a top-level key of a flat JSON object: a string without
// its quotes (no escapes expected), a number, true/false/null, or a nested
// object as text. Empty when the key is missing.
inline std::string json_field(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\":";
    const size_t at = json.find(needle);
    if (at == std::string::npos) return "";
    size_t i = at + needle.size();
    if (i < json.size() && json[i] == '"') {
        const size_t end = json.find('"', i + 1);
        return end == std::string::npos ? "" : json.substr(i + 1, end - i - 1);
    }
    size_t end = i;
    int depth = 0;
    // Unquoted values end at the first comma or closing brace at depth zero; braces move the
    // depth, so a nested object such as {"a":1,"b":2} comes back whole, outer braces included.
    while (end < json.size() && (depth > 0 || (json[end] != ',' && json[end] != '}'))) {
        if (json[end] == '{') ++depth;
        if (json[end] == '}') --depth;
        ++end;
    }
    return json.substr(i, end - i);
}

inline double json_number(const std::string& json, const std::string& key) {
    const std::string v = json_field(json, key);
    try {
        // A missing key or text that stod rejects gives -1 instead of throwing.
        return v.empty() ? -1 : std::stod(v);
    } catch (...) {
        return -1;
    }
}

struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // tightly packed rows
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads the PNG files the reference receiver writes: 8-bit RGB, filter 0,
// image data in deflate stored blocks. Nothing for any other PNG.
inline std::optional<RgbImage> read_receiver_png(const std::filesystem::path& file) {
    std::string bytes;
    if (!read_whole_file(file, bytes) || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    RgbImage image;
    std::string z;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence 12
    // bytes of framing; CRCs are skipped and IDAT data is joined in order.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = u32(at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) return {};
        if (type == "IHDR") {
            image.width = u32(at + 8);
            image.height = u32(at + 12);
            // Bytes 8 and 9 of the IHDR data are bit depth and colour type; only 8 and 2 pass.
            if (bytes[at + 16] != 8 || bytes[at + 17] != 2) return {};
        } else if (type == "IDAT") {
            z.append(bytes, at + 8, length);
        }
        at += 12 + length;
    }
    std::string raw;
    for (size_t at = 2; at < z.size();) {  // past the zlib header
        const uint8_t head = uint8_t(z[at]);
        // A deflate block header byte holds the final flag in bit 0 and the type in bits 1-2; only
        // type 0, stored, is accepted, followed by a 2-byte little-endian length and its
        // complement, 5 bytes in all.
        if ((head & 6) != 0 || at + 5 > z.size()) return {};  // not a stored block
        const size_t length = uint8_t(z[at + 1]) | size_t(uint8_t(z[at + 2])) << 8;
        raw.append(z, at + 5, length);
        at += 5 + length;
        if (head & 1) break;
    }
    // Each scanline is one filter byte plus three per pixel, so a 2-pixel-wide image has 7-byte
    // rows.
    const size_t row = size_t(image.width) * 3 + 1;
    if (image.width == 0 || raw.size() < row * image.height) return {};
    for (uint32_t y = 0; y < image.height; ++y) {
        if (raw[y * row] != 0) return {};
        image.rgb.insert(image.rgb.end(), raw.begin() + std::ptrdiff_t(y * row + 1),
                         raw.begin() + std::ptrdiff_t((y + 1) * row));
    }
    return image;
}

struct WavAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::vector<float> samples;  // interleaved, -1..1
};

// Reads a 16-bit PCM WAV file.
inline std::optional<WavAudio> read_wav16(const std::filesystem::path& file) {
    std::string bytes;
    if (!read_whole_file(file, bytes) || bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 ||
        bytes.compare(8, 4, "WAVE") != 0) {
        return {};
    }
    auto u16 = [&](size_t at) {
        return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    WavAudio wav;
    // After the 12-byte RIFF header, chunks are a 4-byte id, a 4-byte little-endian length and the
    // data, plus a pad byte when the length is odd.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t length = u32(at + 4);
        if (at + 8 + length > bytes.size()) return {};
        if (id == "fmt ") {
            // Only format tag 1 (PCM) at 16 bits per sample passes; channels and rate follow at
            // data offsets 2 and 4.
            if (u16(at + 8) != 1 || u16(at + 22) != 16) return {};
            wav.channels = u16(at + 10);
            wav.sampleRate = u32(at + 12);
        } else if (id == "data") {
            for (size_t i = 0; i + 1 < length; i += 2) {
                // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
                wav.samples.push_back(float(int16_t(u16(at + 8 + i))) / 32768.0f);
            }
        }
        at += 8 + length + (length & 1);
    }
    // Without a fmt chunk channels stays 0 and the file is rejected, even if samples were read.
    if (wav.channels == 0) return {};
    return wav;
}

}  // namespace zel
