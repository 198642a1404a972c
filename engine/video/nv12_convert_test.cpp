/*
 * Checks the BGRA to NV12 converters against fixed colours, against each other and against
 * piecewise updates. Every output buffer is pre-filled with a marker byte, so that a byte the
 * converter fails to write shows up in the whole-buffer comparisons. The vectorised paths are
 * compared with the reference byte for byte, padding included. Rectangle updates are checked by
 * keeping one picture current rectangle by rectangle and comparing it after each step with a fresh
 * whole conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "engine/video/nv12_convert.h"

namespace zel {
namespace {

struct Nv12Buffer {
    // The buffer holds pitch x alignedHeight Y bytes followed by half as many UV bytes, all set to
    // 0xAA, which is neither 16 nor 128. The UV pointer starts at the end of the Y plane.
    Nv12Buffer(uint32_t pitch, uint32_t alignedHeight)
        : data(size_t(pitch) * alignedHeight * 3 / 2, 0xAA),
          target{data.data(), data.data() + size_t(pitch) * alignedHeight, pitch, alignedHeight} {}
    std::vector<uint8_t> data;
    Nv12Target target;
};

// Builds a tightly packed w x h BGRA picture of one colour with alpha 255.
std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

TEST(Nv12Convert, WhiteBlackAndPadding) {
    struct Case {
        uint8_t value;
        uint8_t y, u, v;
    } cases[] = {{255, 235, 127, 128}, {0, 16, 128, 128}};
    for (const auto& c : cases) {
        for (auto convert : {bgra_to_nv12_reference, bgra_to_nv12}) {  // fastest path
            // The picture is smaller than the buffer in both directions, with 12 padding columns
            // and 4 padding rows, so the padding has to be written as black.
            const uint32_t w = 20, h = 6, pitch = 32, alignedHeight = 10;
            const auto src = solid(w, h, c.value, c.value, c.value);
            Nv12Buffer out(pitch, alignedHeight);
            convert(src.data(), w * 4, w, h, out.target);
            for (uint32_t row = 0; row < alignedHeight; ++row) {
                for (uint32_t col = 0; col < pitch; ++col) {
                    const bool picture = row < h && col < w;
                    ASSERT_EQ(out.target.y[row * pitch + col], picture ? c.y : 16)
                        << row << "," << col;
                }
            }
            // The UV plane has alignedHeight / 2 = 5 rows, of which h / 2 = 3 belong to the
            // picture. Each row holds interleaved U,V pairs, so col steps by 2.
            for (uint32_t row = 0; row < alignedHeight / 2; ++row) {
                for (uint32_t col = 0; col < pitch; col += 2) {
                    const bool picture = row < h / 2 && col < w;
                    ASSERT_EQ(out.target.uv[row * pitch + col], picture ? c.u : 128);
                    ASSERT_EQ(out.target.uv[row * pitch + col + 1], picture ? c.v : 128);
                }
            }
        }
    }
}

TEST(Nv12Convert, FastPathEqualsReferenceOnRandomImages) {
    std::mt19937 random(1234);
    struct Size {
        // strideExtra sets source row gaps, while pitchExtra and heightExtra add output padding.
        // Widths run from 2 to 1366.
        uint32_t w, h, strideExtra, pitchExtra, heightExtra;
    } sizes[] = {{2, 2, 0, 0, 0},    {8, 2, 4, 0, 0},     {14, 4, 12, 2, 2},   {64, 64, 0, 0, 0},
                 {66, 10, 36, 6, 4}, {130, 18, 4, 14, 6}, {1366, 8, 8, 10, 0}, {30, 6, 8, 2, 0}};
    using Path = bool (*)(const uint8_t*, size_t, uint32_t, uint32_t, const Nv12Target&);
    const std::pair<const char*, Path> paths[] = {{"sse2", bgra_to_nv12_sse2},
                                                  {"avx2", bgra_to_nv12_avx2}};
    for (const auto& s : sizes) {
        const size_t stride = size_t(s.w) * 4 + s.strideExtra;
        // The source ends exactly where its last row ends, so a read past the
        // picture shows up under ASan.
        std::vector<uint8_t> src(stride * (s.h - 1) + size_t(s.w) * 4);
        for (auto& b : src) b = uint8_t(random());
        // The reference result is computed once per size and reused for every vectorised path.
        Nv12Buffer ref(s.w + s.pitchExtra, s.h + s.heightExtra);
        bgra_to_nv12_reference(src.data(), stride, s.w, s.h, ref.target);
        for (const auto& [name, path] : paths) {
            Nv12Buffer fast(s.w + s.pitchExtra, s.h + s.heightExtra);
            // A path that reports false wrote nothing and is skipped, so the test still passes on
            // a processor without it.
            if (!path(src.data(), stride, s.w, s.h, fast.target)) continue;  // not on this CPU
            EXPECT_EQ(ref.data, fast.data) << name << " " << s.w << "x" << s.h;
        }
    }
}

// Converting only the changed rectangles of a picture, one after another
// and at odd edges, leaves the same result as converting it all again.
TEST(Nv12Convert, ChangedRectanglesConvertToTheWholeResult) {
    const uint32_t w = 64, h = 36;
    std::mt19937 random(7);
    std::vector<uint8_t> src(size_t(w) * h * 4);
    for (auto& v : src) v = uint8_t(random());
    // Here pitch equals w and the plane height equals h, so there is no padding. kept starts as a
    // whole conversion.
    Nv12Buffer kept(w, h), whole(w, h);
    bgra_to_nv12(src.data(), size_t(w) * 4, w, h, kept.target);
    struct Rect {
        uint32_t x, y, width, height;
    };
    // The rectangles include odd edges, the last single pixel and one that runs past the picture,
    // which must be clipped.
    const Rect changes[] = {{0, 0, 1, 1},   {5, 7, 10, 3},  {63, 35, 1, 1},
                            {0, 20, 64, 1}, {30, 0, 3, 36}, {61, 33, 50, 50}};
    std::vector<uint8_t> scratch;
    for (const Rect& r : changes) {
        // The loops are clamped to the picture and change only B, G and R.
        for (uint32_t y = r.y; y < std::min(h, r.y + r.height); ++y)
            for (uint32_t x = r.x; x < std::min(w, r.x + r.width); ++x)
                for (int c = 0; c < 3; ++c)
                    src[(size_t(y) * w + x) * 4 + size_t(c)] = uint8_t(random());
        // kept accumulates the rectangle updates while whole is fully reconverted each time.
        // scratch is reused across calls.
        bgra_to_nv12_rectangle(src.data(), size_t(w) * 4, w, h, r.x, r.y, r.width, r.height,
                               kept.target, scratch);
        bgra_to_nv12(src.data(), size_t(w) * 4, w, h, whole.target);
        EXPECT_EQ(kept.data, whole.data) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

}  // namespace
}  // namespace zel
