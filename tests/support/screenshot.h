/*
 * Captures screen areas through GDI into 24-bit 0x00RRGGBB pixel arrays and saves them as PNG
 * files without a compression library. capture_screen copies one rectangle, capture_stable repeats
 * that until two captures match, and save_png lays the pixels out as filtered rows, wraps them
 * with zlib_stored and frames each chunk with its png_crc.
 */
#pragma once

// Windows only: screen captures for window tests, kept as PNG artefacts.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zel {

// A screen area, top row first, 0x00RRGGBB per pixel.
struct Screenshot {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels;

    // The pixel at screen coordinates; 0xFFFFFFFF outside.
    uint32_t at(int x, int y) const {
        x -= left;
        y -= top;
        // Captured pixels are masked to 24 bits, so 0xFFFFFFFF can never equal a pixel inside the
        // area.
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
    bool operator==(const Screenshot&) const = default;
};

inline uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

inline Screenshot capture_screen(const RECT& area) {
    Screenshot shot;
    shot.left = area.left;
    shot.top = area.top;
    shot.width = area.right - area.left;
    shot.height = area.bottom - area.top;
    // An empty or inverted rectangle gives a shot with that non-positive size and no pixels, and
    // GDI is never touched.
    if (shot.width <= 0 || shot.height <= 0) return shot;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, shot.width, shot.height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, shot.width, shot.height, screen, area.left, area.top, SRCCOPY);
    ::SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    shot.pixels.resize(size_t(shot.width) * size_t(shot.height));
    ::GetDIBits(memory, bitmap, 0, UINT(shot.height), shot.pixels.data(), &info, DIB_RGB_COLORS);
    // Each 32-bit pixel reads with the colour in the low 24 bits and an unused top byte; clearing
    // that byte makes equality and saved colours depend only on RGB.
    for (uint32_t& p : shot.pixels) p &= 0xFFFFFF;
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return shot;
}

// Captures until two captures in a row agree (the X server draws on its own
// time), at most timeoutMs; the last capture.
inline Screenshot capture_stable(const RECT& area, int timeoutMs = 5000) {
    Screenshot last = capture_screen(area);
    // With the default 5000 ms, at most 34 further captures are taken, 150 ms apart, each compared
    // with the one before.
    for (int waited = 0; waited < timeoutMs; waited += 150) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Screenshot now = capture_screen(area);
        if (now == last) return now;
        last = std::move(now);
    }
    return last;
}

inline uint32_t png_crc(const std::string& data) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        c ^= byte;
        // Bitwise PNG CRC-32 in reflected form; 0u - (c & 1) is all ones when the low bit is set,
        // applying the polynomial XOR without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A zlib stream of stored blocks: big files, but no compression library
// needed in the Windows test build.
inline std::string zlib_stored(const std::vector<unsigned char>& raw) {
    std::string out("\x78\x01", 2);
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        // Adler-32 of the uncompressed bytes, appended big-endian after the last block.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    size_t at = 0;
    do {
        // Stored blocks hold at most 65535 bytes, so 70000 input bytes become blocks of 65535 and
        // 4465; the do-while still emits one empty final block for empty input.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        // Block header byte: final flag in bit 0, stored type 0 in bits 1-2.
        out.push_back(last ? 1 : 0);
        out.push_back(char(n & 0xFF));
        out.push_back(char(n >> 8));
        out.push_back(char(~n & 0xFF));
        out.push_back(char((~n >> 8) & 0xFF));
        out.append(reinterpret_cast<const char*>(raw.data() + at), n);
        at += n;
    } while (at < raw.size());
    const uint32_t adler = b << 16 | a;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((adler >> shift) & 0xFF));
    return out;
}

inline bool save_png(const Screenshot& shot, const std::filesystem::path& file) {
    std::vector<unsigned char> raw;
    raw.reserve(size_t(shot.height) * (size_t(shot.width) * 3 + 1));
    for (int y = 0; y < shot.height; ++y) {
        // Filter byte 0 starts every row, the only filter read_receiver_png decodes.
        raw.push_back(0);
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t p = shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)];
            raw.push_back((p >> 16) & 0xFF);
            raw.push_back((p >> 8) & 0xFF);
            raw.push_back(p & 0xFF);
        }
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xFF));
    };
    auto chunk = [&](const char* kind, const std::string& data) {
        std::string body(kind, 4);
        body += data;
        // The length counts only the data; the CRC covers type and data.
        be32(out, uint32_t(data.size()));
        out += body;
        be32(out, png_crc(body));
    };
    std::string header;
    be32(header, uint32_t(shot.width));
    be32(header, uint32_t(shot.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk("IHDR", header);
    chunk("IDAT", zlib_stored(raw));
    chunk("IEND", "");
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(out.data(), std::streamsize(out.size()));
    // False when the file could not be opened or the write failed.
    return bool(f);
}

}  // namespace zel
