// Colour conversion and software encoding speed, for 1080p and 2560x1600 desktop-like frames.
//
// Conversion: our exact BT.601 conversion (table-driven scalar reference, vector kernel on one
// thread, on the process-wide pool) against libyuv's ARGBToI420 and swscale's BGRA to YUV420P
// (they round differently: speed references only) and against a plain copy of the same bytes
// (the memory-bandwidth floor). Source frames rotate through more memory than the last-level
// cache holds, so every conversion reads uncached pixels as a captured frame would.
//
// Encoding: per-frame time (median and 99th percentile) of libx264 ultrafast/zerolatency at
// 8 Mb/s through the daemon's encoder, conversion included, with 2 and with 4 encoder threads.
//
// The ratios between these are printed after the table.
extern "C" {
#include <libswscale/swscale.h>
}
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_outcome.h"
#include "daemon/encoder/colour_conversion.h"
#include "daemon/encoder/encoder.h"
#include "daemon/encoder/worker_pool.h"

namespace {

using namespace lumenfold::encoder;

struct Size {
    uint32_t width, height;
};
// The two sizes a benchmark's first argument indexes; registration and the ratio printout both
// loop the index over 0 and 1, one value for each entry here.
constexpr Size kSizes[] = {{1920, 1080}, {2560, 1600}};

// A desktop-like picture: vertical gradient background, a light window at a position that depends
// on `index`, dark text-like strokes in it, a taskbar.
void draw_desktop(uint8_t* out, uint32_t w, uint32_t h, uint32_t index) {
    // For 1920x1080 and index 3 the window sits at x = (192 + 21) % 640 = 213 and y = 135 + 3 =
    // 138, and is 960x540, so each index moves it a little.
    const uint32_t win_x = (w / 10 + index * 7) % (w / 3), win_y = h / 8 + index % 5, win_w = w / 2, win_h = h / 2;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out + size_t{4} * w * y;
        for (uint32_t x = 0; x < w; ++x) {
            // The background runs from blue 80 at the top to 199 at the bottom and from green 50
            // at the left to 89 at the right; red stays 40.
            uint8_t b = static_cast<uint8_t>(80 + 120 * y / h), g = static_cast<uint8_t>(50 + 40 * x / w), r = 40;
            // The taskbar is the bottom h/25 rows (43 at 1080) and is tested first, so it wins
            // over the window.
            if (y >= h - h / 25) {
                b = g = r = 32;
            } else if (x >= win_x && x < win_x + win_w && y >= win_y && y < win_y + win_h) {
                // The window is tiled into cells 18 rows by 11 columns; rows 5 to 13 and columns 0
                // to 6 of a cell form a stroke, except in cells whose index (column cell times 7
                // plus row cell) is a multiple of 9, which stay blank like gaps between words.
                const uint32_t line = (y - win_y) % 18, col = (x - win_x) % 11;
                const bool stroke = line > 4 && line < 14 && col < 7 && ((x - win_x) / 11 * 7 + (y - win_y) / 18) % 9 != 0;
                b = g = r = stroke ? 40 : 242;
            }
            // Bytes are stored in B, G, R, A order with alpha always 255, the BGRA layout the
            // conversions read.
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
}

// Source frames of one size, enough of them to exceed the last-level cache.
class SourceFrames {
public:
    // One 1920x1080 frame is 4 * 1920 * 1080 = 8,294,400 bytes.
    SourceFrames(uint32_t w, uint32_t h) : width(w), height(h), bytes(size_t{4} * w * h) {
        // sysconf gives 0 or -1 when the L3 size is unknown; that case becomes 0 and the clamp
        // raises it to the 256 MiB floor.
        long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
        // The frames total 1.25 times the L3 cache, kept between 256 and 640 MiB; with a 32 MiB
        // cache that is 40 MiB, raised to 256 MiB, so count = 268,435,456 / 8,294,400 + 1 = 33
        // frames at 1080p.
        size_t total = std::clamp<size_t>(cache > 0 ? static_cast<size_t>(cache) * 5 / 4 : 0, size_t{256} << 20,
                                          size_t{640} << 20);
        count = std::max<size_t>(4, total / bytes + 1);
        memory.resize(count * bytes);
        // A few distinct pictures, copied around (drawing each would take long at this size).
        constexpr uint32_t kDistinct = 8;
        // Only the first eight frames are drawn; every later frame i is a copy of frame i % 8.
        for (uint32_t i = 0; i < std::min<size_t>(count, kDistinct); ++i) draw_desktop(frame(i), w, h, i);
        for (size_t i = kDistinct; i < count; ++i) std::memcpy(frame(i), frame(i % kDistinct), bytes);
    }
    // The index wraps modulo count, so callers can pass an ever-growing counter and cycle through
    // all frames.
    uint8_t* frame(size_t i) { return memory.data() + (i % count) * bytes; }
    std::span<const uint8_t> span(size_t i) { return {frame(i), bytes}; }

    uint32_t width, height;
    size_t bytes;
    size_t count = 0;

private:
    std::vector<uint8_t> memory;
};

// One size's frames at a time, to bound the memory the program takes.
std::unique_ptr<SourceFrames> current_sources;

// The frames are rebuilt only when the size changes. Resetting first frees the old set before the
// new one is allocated, so at most one set is resident. A reference from an earlier call dangles
// once another size is asked for.
SourceFrames& sources(uint32_t w, uint32_t h) {
    if (!current_sources || current_sources->width != w || current_sources->height != h) {
        current_sources.reset();
        current_sources = std::make_unique<SourceFrames>(w, h);
    }
    return *current_sources;
}

// Holds both a planar (separate U and V) and an NV12 (interleaved UV) output, so every conversion
// benchmark can use the same object.
struct Yuv420 {
    explicit Yuv420(uint32_t w, uint32_t h)
        : width(w), chroma_w((w + 1) / 2), y(size_t{w} * h), u(size_t{chroma_w} * ((h + 1) / 2)), v(u.size()), uv(2 * u.size()) {}
    // Strides equal the plane widths, so the planes carry no row padding.
    PlanarPlanes planar() { return {y.data(), width, u.data(), chroma_w, v.data(), chroma_w}; }
    // In NV12 each chroma row holds U and V pairs, so its stride is twice the chroma width.
    Nv12Planes nv12() { return {y.data(), width, uv.data(), 2 * static_cast<ptrdiff_t>(chroma_w)}; }
    uint32_t width, chroma_w;
    std::vector<uint8_t> y, u, v, uv;
};

Size size_of(const benchmark::State& state) { return kSizes[state.range(0)]; }

// Throughput counts the BGRA source bytes (4 per pixel), so the conversions and the plain copy are
// compared on the same byte count.
void set_label(benchmark::State& state, const Size& size) {
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size.width * size.height * 4);
}

template <typename Convert>
void run_conversion(benchmark::State& state, Convert convert) {
    const Size size = size_of(state);
    SourceFrames& frames = sources(size.width, size.height);
    Yuv420 out(size.width, size.height);
    size_t i = 0;
    for (auto _ : state) {
        convert(frames.span(i++), size, out);
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the conversion as an
        // unread store.
        benchmark::DoNotOptimize(out.y.data());
        benchmark::ClobberMemory();
    }
    set_label(state, size);
}

// A one-worker pool, built on first use and shared by every one-thread benchmark.
WorkerPool& single_thread() {
    static WorkerPool pool(1);
    return pool;
}

// Forces the scalar kernel; the other variants leave the kernel to bgra_to_planar's default.
void BM_OursScalarOneThread(benchmark::State& state) {
    run_conversion(state, [](std::span<const uint8_t> src, Size s, Yuv420& out) {
        bgra_to_planar(src, s.width, s.height, out.planar(), single_thread(), ConversionKernel::scalar);
    });
}

void BM_OursOneThread(benchmark::State& state) {
    run_conversion(state, [](std::span<const uint8_t> src, Size s, Yuv420& out) {
        bgra_to_planar(src, s.width, s.height, out.planar(), single_thread());
    });
}

void BM_OursNv12OneThread(benchmark::State& state) {
    run_conversion(state, [](std::span<const uint8_t> src, Size s, Yuv420& out) {
        bgra_to_nv12(src, s.width, s.height, out.nv12(), single_thread());
    });
}

// Uses the process-wide pool, so its wall time shows the gain from parallel rows.
void BM_OursAllThreads(benchmark::State& state) {
    run_conversion(state, [](std::span<const uint8_t> src, Size s, Yuv420& out) {
        bgra_to_planar(src, s.width, s.height, out.planar(), conversion_pool());
    });
}

void BM_LibyuvARGBToI420(benchmark::State& state) {
    run_conversion(state, [](std::span<const uint8_t> src, Size s, Yuv420& out) {
        const int w = static_cast<int>(s.width), cw = static_cast<int>(out.chroma_w);
        // The source stride is 4 * w bytes, luma stride w, both chroma strides the rounded-up half
        // width.
        libyuv::ARGBToI420(src.data(), 4 * w, out.y.data(), w, out.u.data(), cw, out.v.data(), cw, w,
                           static_cast<int>(s.height));
    });
}

void BM_SwscaleBgraToYuv420p(benchmark::State& state) {
    const Size size = size_of(state);
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    // The context is built once outside the timed loop with point sampling at equal sizes, so only
    // the format conversion is timed; a failed build skips the benchmark before any iteration.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    if (!sws) {
        state.SkipWithError("swscale context");
        return;
    }
    // The lambda ignores its Size argument and uses the captured w and h.
    run_conversion(state, [&](std::span<const uint8_t> src, Size, Yuv420& out) {
        const uint8_t* in[] = {src.data()};
        const int in_stride[] = {4 * w};
        uint8_t* dst[] = {out.y.data(), out.u.data(), out.v.data()};
        const int dst_stride[] = {w, static_cast<int>(out.chroma_w), static_cast<int>(out.chroma_w)};
        // One slice from row 0 covering all h rows converts the whole frame in one call.
        sws_scale(sws, in, in_stride, 0, h, dst, dst_stride);
    });
    sws_freeContext(sws);
}

// The floor: reading the same uncached bytes and writing them once.
void BM_CopyFloor(benchmark::State& state) {
    const Size size = size_of(state);
    SourceFrames& frames = sources(size.width, size.height);
    // The copy writes 4 bytes per pixel, against 1.5 for YUV 4:2:0 output, so it writes more bytes
    // than any of the conversions.
    std::vector<uint8_t> out(frames.bytes);
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), frames.frame(i++), frames.bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_label(state, size);
}

// CPU time of every thread of the process, in milliseconds, so encoder worker threads are
// included.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// libx264 through the daemon's encoder: ultrafast (quality 1), zerolatency, 8 Mb/s, 60 fps.
void BM_EncodeX264(benchmark::State& state) {
    const Size size = size_of(state);
    // The second argument is the encoder thread count, 2 or 4 as registered.
    const unsigned threads = static_cast<unsigned>(state.range(1));
    auto encoder = Encoder::init_software_h264(size.width, size.height, 60, 8000000, 1, threads);
    if (!encoder) {
        state.SkipWithError(encoder.error().message.c_str());
        return;
    }
    // Frees the source frames of the conversion benchmarks, which all run before this one, to
    // lower the memory held during encoding.
    current_sources.reset();  // the conversion frames are not needed any more
    // Distinct consecutive pictures (a window moving by 7 pixels per frame).
    constexpr uint32_t kPictures = 10;
    const size_t bytes = size_t{4} * size.width * size.height;
    std::vector<uint8_t> pictures(bytes * kPictures);
    // Ten pictures drawn in advance, so the timed loop measures only encoding; after picture 9 the
    // sequence wraps to 0 and the window jumps back.
    for (uint32_t i = 0; i < kPictures; ++i) draw_desktop(pictures.data() + i * bytes, size.width, size.height, i);

    std::vector<double> ms;
    size_t frame = 0, stream_bytes = 0;
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        // Each frame is timed alone with steady_clock and handed to the framework as manual time,
        // so the reported time is the encode call only.
        const auto start = std::chrono::steady_clock::now();
        auto data = encoder->encode_frame({pictures.data() + (frame++ % kPictures) * bytes, bytes}, false);
        const auto end = std::chrono::steady_clock::now();
        if (!data) {
            state.SkipWithError(data.error().message.c_str());
            break;
        }
        stream_bytes += data->size();
        const double elapsed = std::chrono::duration<double, std::milli>(end - start).count();
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    // With no frame completed there is nothing to summarise, and the divisions below would be by
    // zero.
    if (ms.empty()) return;
    // All threads of the process: the work a frame costs, whatever the waiting.
    state.counters["cpu_ms_per_frame"] = (process_cpu_ms() - cpu_start) / static_cast<double>(ms.size());
    std::sort(ms.begin(), ms.end());
    // With 300 sorted frame times the median is element 150.
    state.counters["median_ms"] = ms[ms.size() / 2];
    // The 99th percentile index is n * 99 / 100, capped at n - 1: 297 for 300 frames.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    // Stream bits per frame in kilobits; at 8 Mb/s and 60 fps the target is about 8,000,000 / 60 /
    // 1000 = 133 kbit.
    state.counters["kbit_per_frame"] = static_cast<double>(stream_bytes) * 8 / 1000 / static_cast<double>(ms.size());
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " threads=" +
                   std::to_string(threads));
}

// Names must match the conversions array below index by index; print_ratios finds runs by these
// names.
constexpr const char* kConversionBenchmarks[] = {"BM_CopyFloor",        "BM_OursScalarOneThread", "BM_OursOneThread",
                                                 "BM_OursNv12OneThread", "BM_OursAllThreads",
                                                 "BM_LibyuvARGBToI420", "BM_SwscaleBgraToYuv420p"};

void register_benchmarks() {
    using Function = void (*)(benchmark::State&);
    const Function conversions[] = {BM_CopyFloor,         BM_OursScalarOneThread, BM_OursOneThread,
                                    BM_OursNv12OneThread, BM_OursAllThreads,      BM_LibyuvARGBToI420,
                                    BM_SwscaleBgraToYuv420p};
    // Size is the outer loop, so every conversion at one size runs before the next size and the
    // source frames are built only once per size.
    for (int64_t s = 0; s < 2; ++s) {
        for (size_t i = 0; i < std::size(conversions); ++i) {
            // Arg(s) makes the run name "<name>/<s>/..."; real time is reported and each run lasts
            // at least one second.
            benchmark::RegisterBenchmark(kConversionBenchmarks[i], conversions[i])
                ->Arg(s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    }
    // Encoding runs a fixed 300 frames with manual time, so the median and percentile always rest
    // on 300 samples.
    for (int64_t s = 0; s < 2; ++s) {
        for (int64_t threads : {2, 4}) {
            benchmark::RegisterBenchmark("BM_EncodeX264", BM_EncodeX264)
                ->Args({s, threads})
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(300);
        }
    }
}

// Prints the table as usual and keeps each run's time and counters for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // After the console prints the runs, each completed run's times and counters are saved under
    // its full name; a later run with the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (lumenfold::bench::run_did_not_complete(run)) continue;
            Result& r = results[run.benchmark_name()];
            // The adjusted times are in the run's unit, milliseconds here, since every benchmark
            // registers kMillisecond.
            r.ms = run.GetAdjustedRealTime();
            r.cpu_ms = run.GetAdjustedCPUTime();
            for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
        }
    }
    struct Result {
        double ms = 0;
        double cpu_ms = 0;  // of the benchmark's own thread
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> results;
};

void print_ratios(const RecordingReporter& reporter) {
    // Runs are named "<function>/<size index>[/<threads>]/<options>"; they are found by that prefix.
    auto find = [&](const std::string& prefix) -> const RecordingReporter::Result* {
        // Returns the first name in alphabetical order that starts with the prefix; callers end
        // prefixes with "/" after the size index so that one size never matches another.
        for (const auto& [name, result] : reporter.results) {
            if (name.rfind(prefix, 0) == 0) return &result;
        }
        return nullptr;
    };
    auto time = [&](const std::string& prefix) {
        const auto* r = find(prefix);
        // A missing run reads as 0, which ratio turns into 0.00 instead of a division by zero.
        return r ? r->ms : 0.0;
    };
    auto cpu = [&](const std::string& prefix) {
        const auto* r = find(prefix);
        return r ? r->cpu_ms : 0.0;
    };
    auto counter = [&](const std::string& prefix, const std::string& key) {
        const auto* r = find(prefix);
        if (!r) return 0.0;
        auto c = r->counters.find(key);
        return c == r->counters.end() ? 0.0 : c->second;
    };
    // Gives 0 when the second value is missing or zero.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    // On a shared machine the wall time includes waiting for a processor; the thread's own CPU
    // time is shown beside it for the one-thread conversions.
    std::printf("\nRatios (first / second; below 1 means the first is faster): wall time, [CPU time]\n");
    for (int s = 0; s < 2; ++s) {
        // For size 0 the prefix part is "/0/", so the one-thread run is found as
        // "BM_OursOneThread/0/".
        const std::string arg = "/" + std::to_string(s) + "/";
        const std::string ours = "BM_OursOneThread" + arg;
        auto line = [&](const char* text, const std::string& a, const std::string& b) {
            std::printf("  %-42s %5.2f  [%5.2f]\n", text, ratio(time(a), time(b)), ratio(cpu(a), cpu(b)));
        };
        std::printf("%ux%u (ours, one thread: %.3f ms wall, %.3f ms CPU)\n", kSizes[s].width, kSizes[s].height,
                    time(ours), cpu(ours));
        line("ours 1 thread / libyuv ARGBToI420", ours, "BM_LibyuvARGBToI420" + arg);
        line("ours 1 thread / copy floor", ours, "BM_CopyFloor" + arg);
        line("ours 1 thread / swscale BGRA->YUV420P", ours, "BM_SwscaleBgraToYuv420p" + arg);
        line("scalar reference / ours 1 thread", "BM_OursScalarOneThread" + arg, ours);
        line("ours NV12 1 thread / ours planar", "BM_OursNv12OneThread" + arg, ours);
        std::printf("  %-42s %5.2f\n", "ours all threads / ours 1 thread (wall)",
                    ratio(time("BM_OursAllThreads" + arg), time(ours)));
        const std::string enc = "BM_EncodeX264/" + std::to_string(s);
        // For size 0 these prefixes are "BM_EncodeX264/0/2/" and "BM_EncodeX264/0/4/", matching
        // the two-argument run names.
        const std::string two = enc + "/2/", four = enc + "/4/";
        std::printf("  libx264 2 threads: median %.2f ms, p99 %.2f ms, CPU %.2f ms/frame\n", counter(two, "median_ms"),
                    counter(two, "p99_ms"), counter(two, "cpu_ms_per_frame"));
        std::printf("  libx264 4 threads: median %.2f ms, p99 %.2f ms, CPU %.2f ms/frame\n",
                    counter(four, "median_ms"), counter(four, "p99_ms"), counter(four, "cpu_ms_per_frame"));
        std::printf("  libx264 4 threads / 2 threads: median %.2f, p99 %.2f, CPU per frame %.2f\n",
                    ratio(counter(four, "median_ms"), counter(two, "median_ms")),
                    ratio(counter(four, "p99_ms"), counter(two, "p99_ms")),
                    ratio(counter(four, "cpu_ms_per_frame"), counter(two, "cpu_ms_per_frame")));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to happen before Initialize so that filter flags apply to these benchmarks;
    // ratios are printed only after every selected run has finished.
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    // Any argument the framework did not consume ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
