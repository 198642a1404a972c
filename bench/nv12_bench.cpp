// BGRA to NV12 at 1920x1080: the vectorised path, the plain reference, and
// libswscale for comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/video/nv12_convert.h"

namespace {

// Every benchmark counts items as pixels of this 1920x1080 frame, so the reported rates are pixels
// per second.
constexpr uint32_t kW = 1920, kH = 1080;

struct Images {
    // BGRA uses 4 bytes a pixel (8,294,400 bytes). NV12 is a full-size luma plane plus a
    // half-height interleaved chroma plane: 1920 × 1080 × 3 / 2 = 3,110,400 bytes.
    Images() : bgra(size_t(kW) * kH * 4), nv12(size_t(kW) * kH * 3 / 2) {
        // The fixed seed means every run converts the same pseudo-random pixels.
        std::mt19937 random(7);
        for (auto& b : bgra) b = uint8_t(random());
    }
    std::vector<uint8_t> bgra, nv12;
    // The chroma plane starts right after the 1920 × 1080 = 2,073,600 bytes of luma.
    zel::Nv12Target target() { return {nv12.data(), nv12.data() + size_t(kW) * kH, kW, kH}; }
};

void BM_Nv12Fast(benchmark::State& state) {
    Images im;
    for (auto _ : state) {
        zel::bgra_to_nv12(im.bgra.data(), kW * 4, kW, kH, im.target());
        // Keeps the compiler from discarding the conversion's writes as unused.
        benchmark::DoNotOptimize(im.nv12.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Nv12Sse2(benchmark::State& state) {
    Images im;
    for (auto _ : state) {
        zel::bgra_to_nv12_sse2(im.bgra.data(), kW * 4, kW, kH, im.target());
        benchmark::DoNotOptimize(im.nv12.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Nv12Reference(benchmark::State& state) {
    Images im;
    for (auto _ : state) {
        zel::bgra_to_nv12_reference(im.bgra.data(), kW * 4, kW, kH, im.target());
        benchmark::DoNotOptimize(im.nv12.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Nv12Swscale(benchmark::State& state) {
    Images im;
    // Source and destination are the same size, so only the pixel format changes.
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_NV12, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    const uint8_t* src[] = {im.bgra.data()};
    const int srcStride[] = {int(kW * 4)};
    uint8_t* dst[] = {im.nv12.data(), im.nv12.data() + size_t(kW) * kH};
    // Both strides are kW: each chroma row holds kW / 2 interleaved pairs, which is kW bytes.
    const int dstStride[] = {int(kW), int(kW)};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(im.nv12.data());
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

// Only the aggregate rows over the five repetitions are printed, not each run.
BENCHMARK(BM_Nv12Fast)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Nv12Sse2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Nv12Reference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Nv12Swscale)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// Supplies main, which parses the benchmark library's command-line flags and runs everything
// registered above.
BENCHMARK_MAIN();
