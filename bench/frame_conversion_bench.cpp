// Cost of turning one 1920x1080 EVDI framebuffer into a BGRA frame, per source format. The
// capture loop does this for every frame at up to 120 fps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "daemon/evdi_manager/frame_conversion.h"
#include "daemon/evdi_manager/pixel_format.h"

namespace {

using namespace lumenfold::evdi_manager;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// The stride is exactly width times bytes per pixel, so rows carry no padding; the source pattern
// i * 7 + (i >> 11) makes neighbouring bytes and rows differ.
void convert(benchmark::State& state, std::uint32_t format, std::uint32_t bytes_per_pixel) {
    const std::uint32_t stride = kWidth * bytes_per_pixel;
    std::vector<std::uint8_t> source(std::size_t{stride} * kHeight);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    // The output vector is declared once outside the loop and passed to every call.
    std::vector<std::uint8_t> frame;
    for (auto _ : state) {
        auto result = copy_evdi_frame_to_bgra(source, kWidth, kHeight, stride, format, frame);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(frame.data());
    }
    // Throughput counts source bytes, which differ by format: 1920 * 1080 * 2 = 4,147,200 for
    // RGB565 against 8,294,400 for the 4-byte formats.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

// The bytes per pixel passed here set the source stride and must match the format.
void BM_Xrgb8888(benchmark::State& state) { convert(state, pixel_format::XRGB8888, 4); }
void BM_Xbgr8888(benchmark::State& state) { convert(state, pixel_format::XBGR8888, 4); }
void BM_Xrgb2101010(benchmark::State& state) { convert(state, pixel_format::XRGB2101010, 4); }
void BM_Rgb888(benchmark::State& state) { convert(state, pixel_format::RGB888, 3); }
void BM_Rgb565(benchmark::State& state) { convert(state, pixel_format::RGB565, 2); }

BENCHMARK(BM_Xrgb8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xbgr8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xrgb2101010)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb565)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
