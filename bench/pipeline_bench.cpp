// The whole streaming pipeline against a simulated display: a desktop-like moving picture at
// 1920x1080 and 2560x1600, paced at 60 Hz (1920x1080 also at 30 Hz, where this machine's encoder
// keeps up with every update) and unpaced, through the real capture loop, the
// in-place colour conversion, the software H.264 encoder and the stream writer to a client on
// loopback. Reports delivered frames per second, grab-to-socket latency (median and 99th
// percentile, matched frame by frame), CPU per frame, peak resident memory and allocations per
// frame, and, in the same run, the ffmpeg command-line tool encoding the same pictures with the
// same x264 options.
//
// Usage: pipeline_bench [seconds per scenario, default 12]
//        pipeline_bench --soak [cycles, default 200]: resident memory over connect, stream 0.5 s,
//        disconnect cycles at 1920x1080
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "daemon/encoder/encoder.h"
#include "daemon/encoder/ffmpeg.h"
#include "daemon/evdi_manager/edid.h"
#include "daemon/evdi_manager/edid_timing.h"
#include "daemon/evdi_manager/evdi_manager.h"
#include "daemon/evdi_manager/pixel_format.h"
#include "daemon/transport/wifi/active_session.h"
#include "daemon/transport/wifi/stream_writer.h"

// ---------------------------------------------------------------------------------------------
// Counting allocator: every allocation of the process (C++ and C, FFmpeg's included), counted
// so that the steady state's allocations per frame can be read off. Not with the address
// checker, which brings its own allocator.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
// Process-wide counts; the C count covers every malloc-family call.
std::atomic<std::uint64_t> g_cpp_allocations{0};
std::atomic<std::uint64_t> g_c_allocations{0};
// Read when a pipeline thread finishes, to attribute its C++ allocations to that thread.
thread_local std::uint64_t t_cpp_allocations = 0;  // this thread's share
}  // namespace

extern "C" {
// glibc's own allocation entry points; the replacements below count each call and forward to them.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    g_c_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    g_c_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    g_c_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
// Returns ENOMEM and leaves *out untouched when allocation fails, following the POSIX error
// contract.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    g_c_allocations.fetch_add(1, std::memory_order_relaxed);
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *out = pointer;
    return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    g_c_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    g_c_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
// Releases are not counted; only allocations are.
void free(void* pointer) { __libc_free(pointer); }
}

namespace {
// std::malloc is the counting replacement above and raises the C count; the decrement before it
// cancels that, so each operator new counts once, as C++. A zero size is raised to 1 so a distinct
// pointer comes back; failure throws bad_alloc.
void* counted_new(std::size_t size) {
    g_cpp_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_cpp_allocations;
    g_c_allocations.fetch_sub(1, std::memory_order_relaxed);  // counted once, as C++
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
    throw std::bad_alloc();
}
void* counted_aligned_new(std::size_t size, std::align_val_t alignment) {
    g_cpp_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_cpp_allocations;
    g_c_allocations.fetch_sub(1, std::memory_order_relaxed);
    // memalign here is also the counting replacement, so the earlier decrement cancels its
    // increment in the same way.
    if (void* pointer = memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)) return pointer;
    throw std::bad_alloc();
}
}  // namespace

// Every form of new goes through malloc or memalign, so every form of delete can release with
// free.
void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return counted_aligned_new(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return counted_aligned_new(size, alignment); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }

namespace {
// Printed in the header so that a sanitized build's zero counts are not read as a result.
constexpr bool kCountsAllocations = true;
std::uint64_t cpp_allocation_count() { return g_cpp_allocations.load(); }
// Only the calling thread's own C++ allocations.
std::uint64_t this_thread_cpp_allocations() { return t_cpp_allocations; }
std::uint64_t c_allocation_count() { return g_c_allocations.load(); }
}  // namespace
#else
namespace {
constexpr bool kCountsAllocations = false;
std::uint64_t cpp_allocation_count() { return 0; }
std::uint64_t this_thread_cpp_allocations() { return 0; }
std::uint64_t c_allocation_count() { return 0; }
}  // namespace
#endif

namespace lumenfold::bench {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using evdi_manager::DisplayEvent;
using evdi_manager::EventWait;

// ---------------------------------------------------------------------------------------------
// A desktop-like moving picture: a wallpaper with windows, a window being dragged around and a
// terminal whose text scrolls.
class DesktopPicture {
public:
    // Background channels: blue 90 to 149 downwards, green 50 to 89 rightwards, red 30 to 49 along
    // the diagonal, alpha 255.
    DesktopPicture(int width, int height) : width_(width), height_(height), background_(std::size_t(width) * height * 4) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &background_[(std::size_t(y) * width + x) * 4];
                p[0] = static_cast<std::uint8_t>(90 + y * 60 / height);
                p[1] = static_cast<std::uint8_t>(50 + x * 40 / width);
                p[2] = static_cast<std::uint8_t>(30 + (x + y) * 20 / (width + height));
                p[3] = 255;
            }
        // Static windows with lines of "text".
        for (int w = 0; w < 3; ++w) draw_window(background_.data(), width / 12 + w * width / 4, height / 10 + w * height / 6, width / 3, height / 3, w);
        // A tall page of terminal text that scrolls through the terminal window.
        text_.resize(std::size_t(terminal_width()) * kTextRows * 4);
        for (int y = 0; y < kTextRows; ++y)
            for (int x = 0; x < terminal_width(); ++x) {
                std::uint8_t* p = &text_[(std::size_t(y) * terminal_width() + x) * 4];
                // Ink falls in rows 0 to 10 of each 16-row line, in 8 of every 11 seven-pixel
                // column groups (shifted 3 groups per line), and in 3 of every 5 pixels inside
                // those.
                const bool ink = (y % 16) < 11 && ((x / 7 + y / 16 * 3) % 11) < 8 && ((x * 7 + y * 13) % 5) < 3;
                const std::uint8_t v = ink ? 220 : 20;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
    }

    // Picture `index` into `out` (rows `stride` bytes apart).
    void draw(std::uint64_t index, std::uint8_t* out, std::size_t stride) const {
        // Copied row by row because the destination stride can exceed width * 4, as in a
        // registered buffer.
        const std::size_t row = std::size_t(width_) * 4;
        for (int y = 0; y < height_; ++y) std::memcpy(out + y * stride, background_.data() + y * row, row);
        // The terminal scrolls one text line every six pictures.
        const int tx = width_ / 2, ty = height_ / 2, th = height_ / 3;
        // At 1080 the terminal is 360 rows high, so the offset wraps modulo 3736; picture 60 gives
        // (60 / 6) * 16 = 160, showing text rows 160 to 519.
        const int scroll = static_cast<int>((index / 6) * 16 % (kTextRows - th));
        // The terminal starts at the screen centre and is w / 2 - 8 wide, so it ends 8 pixels
        // short of the right edge.
        for (int y = 0; y < th && ty + y < height_; ++y)
            std::memcpy(out + (ty + y) * stride + std::size_t(tx) * 4, &text_[(std::size_t(scroll + y) * terminal_width()) * 4],
                        std::size_t(terminal_width()) * 4);
        // A window dragged across the screen, 4 pixels a picture.
        const int span = width_ - width_ / 4;
        // The window bounces: at 1920 the span is 1440, positions run modulo 2880, and picture 400
        // gives 1600, drawn at x = 2880 - 1600 = 1280; at x = 1440 its right edge reaches the
        // screen edge.
        const int position = static_cast<int>(index * 4 % (2 * span));
        const int wx = position < span ? position : 2 * span - position;
        // The picture index is the seed, so the dragged window's text pattern changes every
        // picture as well as its position.
        draw_window_into(out, stride, wx, height_ / 5, width_ / 4, height_ / 4, static_cast<int>(index));
    }

private:
    static constexpr int kTextRows = 4096;
    int terminal_width() const { return width_ / 2 - 8; }

    // Draws into the background, whose stride is the picture width * 4.
    void draw_window(std::uint8_t* image, int x, int y, int w, int h, int seed) const {
        draw_window_into(image, std::size_t(width_) * 4, x, y, w, h, seed);
    }
    // Clipped at the right and bottom edges only, so callers pass non-negative corners. The top 24
    // rows are the title bar; the alpha byte is left as it was.
    void draw_window_into(std::uint8_t* image, std::size_t stride, int x0, int y0, int w, int h, int seed) const {
        for (int y = y0; y < std::min(y0 + h, height_); ++y)
            for (int x = x0; x < std::min(x0 + w, width_); ++x) {
                std::uint8_t* p = image + y * stride + std::size_t(x) * 4;
                const bool title = y - y0 < 24;
                const bool text = !title && ((y - y0) % 18) < 12 && (((x - x0) / 6 + seed) % 9) < 6;
                const std::uint8_t v = title ? 70 : (text ? 40 : 240);
                p[0] = title ? 160 : v;
                p[1] = title ? 110 : v;
                p[2] = v;
            }
    }

    int width_, height_;
    std::vector<std::uint8_t> background_;
    std::vector<std::uint8_t> text_;
};

// One picture generator per size for the whole run, so that the benchmark's own memory does
// not come and go with the sessions it measures.
const DesktopPicture& desktop_picture(int width, int height) {
    // Pictures stay for the whole process and unique_ptr keeps each object's address fixed, so
    // returned references remain valid; the slow first build happens once per size.
    static std::map<std::pair<int, int>, std::unique_ptr<DesktopPicture>> pictures;
    auto& picture = pictures[{width, height}];
    if (!picture) picture = std::make_unique<DesktopPicture>(width, height);
    return *picture;
}

// ---------------------------------------------------------------------------------------------
// The simulated display: libevdi's seam, drawing the desktop into the registered buffer at each
// grab (as the kernel copies the framebuffer), paced at its refresh rate or with a new picture at every
// request. Its mode is the one the EDID it is connected with prefers, as a compositor sets it,
// and it grabs only after a request armed the grab. It remembers when each buffer was last
// grabbed into.
class BenchDisplay final : public evdi_manager::DisplayDriver {
public:
    BenchDisplay(int width, int height, bool paced, double refresh_hz)
        : width_(width), height_(height), paced_(paced), refresh_hz_(refresh_hz), picture_(desktop_picture(width, height)) {}

    // Only card 1 is present, matching the card1 file main creates in the fake dri directory.
    evdi_manager::DeviceStatus check_device(int card) override {
        return card == 1 ? evdi_manager::DeviceStatus::available : evdi_manager::DeviceStatus::not_present;
    }
    // The same version main writes into the fake sysfs version file.
    evdi_manager::LibraryVersion library_version() override { return {1, 14, 1}; }
    std::unique_ptr<evdi_manager::DisplayHandle> open(int) override;

    // When the buffer at `memory` was last grabbed into.
    SteadyClock::time_point grabbed_at(const std::uint8_t* memory) {
        std::lock_guard lock(mutex_);
        // A buffer never grabbed into gets an entry with a default (epoch) time point.
        return grab_times_[memory];
    }
    std::uint64_t grabs() {
        std::lock_guard lock(mutex_);
        return grabs_;
    }
    std::uint64_t pictures_shown(SteadyClock::time_point now) const {
        // Pictures due since construction: 0.5 s at 60 Hz gives 30.
        return static_cast<std::uint64_t>(std::chrono::duration<double>(now - started_).count() * refresh_hz_);
    }

private:
    friend class BenchHandle;
    int width_, height_;
    bool paced_;
    double refresh_hz_;  // new pictures per second when paced
    const DesktopPicture& picture_;
    std::mutex mutex_;
    // Buffers by id; grab times by pixel address, which is how the encoder's picture is linked
    // back to the grab that filled it.
    std::map<int, evdi_manager::BufferDescriptor> buffers_;
    std::map<const std::uint8_t*, SteadyClock::time_point> grab_times_;
    // The buffer id of the most recent accepted request_update.
    std::optional<int> requested_;
    std::optional<evdi_manager::DisplayMode> mode_;  // set by the connection
    bool mode_sent_ = false;
    // Set when a paced request came before its picture was due; next_event then delivers the
    // update once it is.
    bool update_owed_ = false;
    // Armed by an accepted request or a delivered update and consumed by one grab, so each arming
    // allows exactly one grab.
    bool grab_armed_ = false;
    // Index of the last picture drawn; paced waits are measured from it.
    std::uint64_t last_picture_ = 0;
    std::uint64_t grabs_ = 0;
    SteadyClock::time_point started_ = SteadyClock::now();
};

class BenchHandle final : public evdi_manager::DisplayHandle {
public:
    explicit BenchHandle(BenchDisplay& display) : d_(display) {}
    void connect(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit) override {
        // Falls back to 1024x768 when the EDID has no preferred timing or its pixel area exceeds
        // the limit; 2560x1600 needs a limit of at least 4,096,000.
        std::lock_guard lock(d_.mutex_);
        // The kernel offers its 1024x768 fallback for an EDID without a usable preferred mode.
        evdi_manager::DisplayMode mode{1024, 768, 60, 32, evdi_manager::pixel_format::XRGB8888};
        if (const auto timing = evdi_manager::decode_preferred_timing(edid);
            timing && std::uint64_t{timing->width} * timing->height <= pixel_area_limit)
            mode = {static_cast<int>(timing->width), static_cast<int>(timing->height), static_cast<int>(timing->refresh_hz), 32,
                    evdi_manager::pixel_format::XRGB8888};
        d_.mode_ = mode;
        // Clearing this makes the next next_event report the new mode before anything else.
        d_.mode_sent_ = false;
    }
    void disconnect() override {}
    bool start_events() override { return true; }
    void stop_events() override {}

    EventWait next_event(std::chrono::steady_clock::duration max_wait, DisplayEvent& out) override {
        std::unique_lock lock(d_.mutex_);
        // A mode change is reported once per connect and before any update.
        if (d_.mode_ && !d_.mode_sent_) {
            d_.mode_sent_ = true;
            out = DisplayEvent{.kind = DisplayEvent::Kind::mode_changed, .mode = *d_.mode_};
            return EventWait::event;
        }
        const auto deadline = SteadyClock::now() + max_wait;
        if (d_.update_owed_ && d_.requested_) {
            // The next picture is due at (last_picture_ + 1) / refresh after start: with
            // last_picture_ 29 at 60 Hz, 0.5 s in.
            const auto ready_at = d_.started_ + std::chrono::duration_cast<SteadyClock::duration>(
                                                    std::chrono::duration<double>((d_.last_picture_ + 1) / d_.refresh_hz_));
            // When the picture falls after this wait's deadline, the code below sleeps the whole
            // wait and reports a timeout.
            if (ready_at <= deadline) {
                // The lock is released while sleeping so that requests and grabs on other threads
                // are not blocked.
                lock.unlock();
                std::this_thread::sleep_until(ready_at);
                lock.lock();
                d_.update_owed_ = false;
                d_.grab_armed_ = true;
                out = DisplayEvent{.kind = DisplayEvent::Kind::update_ready, .buffer_id = *d_.requested_};
                return EventWait::event;
            }
        }
        lock.unlock();
        std::this_thread::sleep_until(deadline);
        return EventWait::timeout;
    }

    void register_buffer(const evdi_manager::BufferDescriptor& buffer) override {
        std::lock_guard lock(d_.mutex_);
        d_.buffers_[buffer.id] = buffer;
    }
    void unregister_buffer(int id) override {
        std::lock_guard lock(d_.mutex_);
        d_.buffers_.erase(id);
    }
    // An unknown buffer id is refused. Unpaced, or with a new picture already due, the grab is
    // armed and the request returns true at once; otherwise the update is owed, delivered later by
    // next_event, and the request returns false.
    bool request_update(int id) override {
        std::lock_guard lock(d_.mutex_);
        if (!d_.buffers_.contains(id)) return false;
        d_.requested_ = id;
        if (!d_.paced_ || d_.pictures_shown(SteadyClock::now()) > d_.last_picture_) return d_.grab_armed_ = true;
        d_.update_owed_ = true;
        return false;
    }
    // Returns 0 unless a grab is armed, and disarms it either way once past that check. A buffer
    // whose size differs from the current mode gets nothing drawn.
    int grab_pixels(evdi_manager::DamageRect* rects, int capacity) override {
        evdi_manager::BufferDescriptor buffer;
        std::uint64_t index = 0;
        {
            std::lock_guard lock(d_.mutex_);
            if (!d_.requested_ || !d_.grab_armed_) return 0;  // the kernel copies only a ready update
            d_.grab_armed_ = false;
            buffer = d_.buffers_.at(*d_.requested_);
            if (!d_.mode_ || buffer.width != d_.mode_->width || buffer.height != d_.mode_->height) return 0;
            // Paced, the index is the picture due now, so a late grab skips pictures; unpaced,
            // every grab gets the next picture.
            index = d_.paced_ ? d_.pictures_shown(SteadyClock::now()) : d_.last_picture_ + 1;
            d_.last_picture_ = index;
        }
        // Drawing runs outside the lock because it copies a whole frame; the descriptor was copied
        // under the lock.
        d_.picture_.draw(index, buffer.memory, static_cast<std::size_t>(buffer.stride));
        {
            std::lock_guard lock(d_.mutex_);
            d_.grab_times_[buffer.memory] = SteadyClock::now();
            ++d_.grabs_;
        }
        // The whole buffer is reported as damaged, and the return is 1 even when no room was given
        // for the rectangle.
        if (capacity > 0) rects[0] = {0, 0, buffer.width, buffer.height};
        return 1;
    }

private:
    BenchDisplay& d_;
};

// The handle holds a reference, so the display must outlive it.
std::unique_ptr<evdi_manager::DisplayHandle> BenchDisplay::open(int) { return std::make_unique<BenchHandle>(*this); }

// C++ allocations of the session's threads over their whole life, to see where they come from.
struct ThreadShares {
    // Each session thread stores its own count when it ends; main prints them after each scenario,
    // so they describe the last session.
    std::atomic<std::uint64_t> capture{0}, encoder{0}, stream{0};
} g_thread_shares;

// ---------------------------------------------------------------------------------------------
// More frames than any scenario delivers (240 a second for a minute).
constexpr std::size_t kMostFramesNoted = 240 * 60;

// The software encoder as the session uses it, noting for every packet which grab it came from
// and how long each encode took.
struct EncodeLog {
    // Guards both vectors, which the encoding thread appends to and run_pipeline reads.
    std::mutex mutex;
    // Room made beforehand, so that the benchmark's own notes do not count as the pipeline's
    // allocations.
    EncodeLog() {
        packet_grabs.reserve(kMostFramesNoted);
        encode_times.reserve(kMostFramesNoted);
    }
    // Only non-empty packets are noted, so entry i belongs to the i-th packet sent to the client.
    std::vector<SteadyClock::time_point> packet_grabs;  // in packet order
    std::vector<SteadyClock::duration> encode_times;
};

class LoggingEncoder final : public transport::wifi::SessionEncoder {
public:
    LoggingEncoder(encoder::Encoder encoder, BenchDisplay& display, EncodeLog& log) : encoder_(std::move(encoder)), display_(display), log_(log) {}
    // The destructor runs on the encoding thread, so this stores that thread's count.
    ~LoggingEncoder() override { g_thread_shares.encoder = this_thread_cpp_allocations(); }  // on the encoding thread
    Result<void> encode_frame(const encoder::BgraPicture& picture, bool key, std::vector<std::uint8_t>& packet) override {
        // Looked up by pixel address before encoding, since the grab time belongs to the buffer
        // the picture was read from.
        const auto grabbed = display_.grabbed_at(picture.pixels.data());
        const auto started = SteadyClock::now();
        auto encoded = encoder_.encode_frame(picture, key, packet);
        // Only the encoder call is timed, not the wait for the log's lock.
        const auto took = SteadyClock::now() - started;
        std::lock_guard lock(log_.mutex);
        log_.encode_times.push_back(took);
        // Every call, failed ones included, adds an encode time; only a successful non-empty
        // packet adds a grab time.
        if (encoded && !packet.empty()) log_.packet_grabs.push_back(grabbed);
        return encoded;
    }
    bool is_software() const override { return true; }
    bool is_hevc() const override { return false; }
    std::string_view name() const override { return encoder_.name(); }

private:
    encoder::Encoder encoder_;
    BenchDisplay& display_;
    EncodeLog& log_;
};

// ---------------------------------------------------------------------------------------------
struct ProcessSample {
    double cpu_seconds = 0;
    std::uint64_t cpp_allocations = 0;
    std::uint64_t c_allocations = 0;

    // User plus system CPU of all threads of this process; a waited-for child such as ffmpeg is
    // not included under RUSAGE_SELF.
    static ProcessSample now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), cpp_allocation_count(), c_allocation_count()};
    }
};

std::size_t resident_kib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm is resident pages; multiplied by the page size and divided by 1024
    // it gives KiB.
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

std::size_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
}
// Writing 5 to clear_refs resets the VmHWM peak, so each scenario's peak starts from what is
// resident at its start.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Index floor(fraction * n), capped at n - 1: for 200 values 0.5 gives 100 and 0.99 gives 198.
    // An empty list gives 0.
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

struct Scenario {
    int width, height;
    bool paced;
    // The session's requested rate, and the display's refresh when paced; the unpaced scenarios
    // ask for 240.
    std::uint32_t fps;
};

struct Outcome {
    double fps = 0, latency_median_ms = 0, latency_p99_ms = 0, cpu_ms_per_frame = 0, encode_ms = 0;
    double cpp_allocations_per_frame = 0, c_allocations_per_frame = 0, grabs_per_frame = 0, display_share = 0;
    std::size_t peak_rss_mib = 0;
};

constexpr std::uint32_t kBitrate = 8'000'000;
constexpr std::uint8_t kQuality = 15;  // "veryfast", tuned for latency

Outcome run_pipeline(const Scenario& scenario, SteadyClock::duration warm_up, SteadyClock::duration duration,
                     const std::filesystem::path& root) {
    // Returns free heap to the system and resets the peak, so a previous scenario does not inflate
    // this one's memory figures.
    malloc_trim(0);
    reset_peak_resident();
    // An unpaced display keeps a 60 Hz refresh that is never used, because it never owes an
    // update.
    BenchDisplay display(scenario.width, scenario.height, scenario.paced, scenario.paced ? scenario.fps : 60.0);
    EncodeLog encode_log;

    transport::wifi::SessionEnvironment environment{
        .load_settings =
            [] {
                config::Config settings;
                settings.encoder_mode = "auto";  // no software cap on the rate: the unpaced run asks for more
                settings.video_codec = "h264";
                settings.bitrate = kBitrate;
                settings.encoder_preset = kQuality;
                return settings;
            },
        .display_backend = [] { return session::DisplayBackend::Unknown; },
        .env_flag = [](const char*) { return false; },
        .run_capture = [&display, root](std::shared_ptr<evdi_manager::FrameHandOver> frames, evdi_manager::StopFlag stop,
                                        std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
            // Every desktop hook is a no-op, so the capture loop runs without a compositor.
            evdi_manager::DesktopLink quiet{.is_gnome = [] { return false; },
                                            .start_display_setup = [](std::uint32_t, std::uint32_t) {},
                                            .prime_output = [](std::uint32_t, std::uint32_t) {},
                                            .start_gnome_safety_delay = [](std::uint32_t, std::uint32_t) {},
                                            .capture_ended = [] {},
                                            .write_first_frame = [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::size_t) {}};
            // The manager uses the bench display, the real clock and the fake dri and sysfs
            // directories main creates under root.
            evdi_manager::EvdiManager manager(
                w, h, evdi_manager::EvdiSystem{&display, &real_clock(), {.dri_dir = root / "dri", .sysfs_evdi = root / "sys"}, quiet});
            auto ended = manager.run_capture_loop(std::move(frames), std::move(stop), fps);
            // Runs on the capture thread after its loop ends, storing that thread's count.
            g_thread_shares.capture = this_thread_cpp_allocations();
            return ended;
        },
        .open_encoder = [&display, &encode_log](const transport::wifi::EncoderRequest& request)
            -> Result<std::unique_ptr<transport::wifi::SessionEncoder>> {
            // The real software encoder, wrapped so that each packet's grab time and each encode
            // time are logged.
            auto opened = encoder::Encoder::init_software_h264(request.width, request.height, request.fps, request.bitrate, request.preset);
            if (!opened) return std::unexpected(opened.error());
            return std::make_unique<LoggingEncoder>(std::move(*opened), display, encode_log);
        },
        .publish_encoder_status = {},
    };

    // The client on loopback: reads every frame and notes when each video packet arrived.
    asio::io_context io;
    // Port 0 lets the system choose a free loopback port, which the client reads from the
    // acceptor.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket server_side(io);
    std::vector<SteadyClock::time_point> arrivals;
    arrivals.reserve(kMostFramesNoted);
    std::mutex arrivals_mutex;
    // Frames arrive with a 4-byte little-endian length: bytes 10 27 00 00 (hex) give 10,000. A
    // length at or above kCongestionHeader is a control message followed by one byte; a length of
    // 0 carries nothing.
    std::thread client([port = acceptor.local_endpoint().port(), &arrivals, &arrivals_mutex] {
        asio::io_context client_io;
        asio::ip::tcp::socket socket(client_io);
        asio::error_code error;
        socket.connect({asio::ip::address_v4::loopback(), port}, error);
        std::vector<std::uint8_t> body;
        while (!error) {
            std::uint8_t header[4];
            asio::read(socket, asio::buffer(header), error);
            if (error) break;
            std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
            if (length >= transport::wifi::protocol::kCongestionHeader) length = 1;  // a control message: one byte follows
            else if (length > 0) {
                body.resize(length);
                asio::read(socket, asio::buffer(body), error);
                if (error) break;
                std::lock_guard lock(arrivals_mutex);
                // Stamped after the whole body has been read, so latency runs until the last byte
                // arrives.
                arrivals.push_back(SteadyClock::now());
                continue;
            }
            // Reached only for control messages; a real one-byte body took the branch above.
            if (length == 1) {
                std::uint8_t command;
                asio::read(socket, asio::buffer(&command, 1), error);
            }
        }
    });
    // Blocks until the client thread connects, so it must come after that thread starts.
    acceptor.accept(server_side);

    auto session = transport::wifi::start_session(scenario.width, scenario.height, scenario.fps, environment);
    if (!session) {
        fmt::print(stderr, "no session\n");
        std::exit(1);
    }
    std::atomic<bool> streaming{true};
    transport::wifi::StreamWriter writer(server_side, 1000, {});
    // Pulls packets into the socket until the session ends the stream or the flag is cleared, then
    // stores the io thread's count.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (streaming.load()) {
                auto step = writer.packet_step(session->packets());
                if (co_await std::move(step) == transport::wifi::StreamStep::end_stream) break;
            }
            g_thread_shares.stream = this_thread_cpp_allocations();
        },
        asio::detached);
    std::thread io_thread([&io] { io.run(); });

    // Warm up, then measure a steady window.
    std::this_thread::sleep_for(warm_up);
    // Counts taken after warm-up mark where the window begins in each log.
    std::size_t arrivals_before = 0, packets_before = 0, encodes_before = 0;
    {
        std::lock_guard lock(arrivals_mutex);
        arrivals_before = arrivals.size();
    }
    {
        std::lock_guard lock(encode_log.mutex);
        packets_before = encode_log.packet_grabs.size();
        encodes_before = encode_log.encode_times.size();
    }
    const std::uint64_t grabs_before = display.grabs();
    const auto start_sample = ProcessSample::now();
    const auto window_start = SteadyClock::now();
    std::this_thread::sleep_for(duration);
    const auto end_sample = ProcessSample::now();
    const auto window = SteadyClock::now() - window_start;
    const std::uint64_t grabs_in_window = display.grabs() - grabs_before;
    std::size_t arrivals_after = 0;
    {
        std::lock_guard lock(arrivals_mutex);
        arrivals_after = arrivals.size();
    }

    // Teardown order: stop the writer loop, destroy the session (ending capture and encoding),
    // stop and join the io thread, then close the server socket so the client's read fails and its
    // thread can be joined.
    streaming = false;
    session.reset();
    io.stop();
    io_thread.join();
    server_side.close();
    client.join();

    Outcome outcome;
    const double seconds = std::chrono::duration<double>(window).count();
    const double frames = static_cast<double>(arrivals_after - arrivals_before);
    outcome.fps = frames / seconds;
    // Per-frame figures divide by at least 1, so a window with no arrivals gives totals rather
    // than a division by zero.
    outcome.cpu_ms_per_frame = (end_sample.cpu_seconds - start_sample.cpu_seconds) * 1000.0 / std::max(frames, 1.0);
    outcome.cpp_allocations_per_frame = static_cast<double>(end_sample.cpp_allocations - start_sample.cpp_allocations) / std::max(frames, 1.0);
    outcome.c_allocations_per_frame = static_cast<double>(end_sample.c_allocations - start_sample.c_allocations) / std::max(frames, 1.0);
    // Above 1 means grabs that never reached the client as packets.
    outcome.grabs_per_frame = static_cast<double>(grabs_in_window) / std::max(frames, 1.0);
    // The peak since reset_peak_resident at the start of this scenario, in MiB.
    outcome.peak_rss_mib = peak_resident_kib() / 1024;
    std::vector<double> latencies;
    double encode_total = 0;
    {
        std::lock_guard lock(encode_log.mutex);
        // Packet i on the wire is the encoder's packet i.
        for (std::size_t i = arrivals_before; i < arrivals_after && i < encode_log.packet_grabs.size(); ++i)
            latencies.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - encode_log.packet_grabs[i]).count());
        for (std::size_t i = encodes_before; i < encode_log.encode_times.size(); ++i)
            encode_total += std::chrono::duration<double, std::milli>(encode_log.encode_times[i]).count();
        // Averages every encode since the window began up to teardown, so encodes after the window
        // are included.
        outcome.encode_ms = encode_total / std::max<double>(1.0, static_cast<double>(encode_log.encode_times.size() - encodes_before));
        (void)packets_before;
    }
    outcome.latency_median_ms = percentile(latencies, 0.5);
    outcome.latency_p99_ms = percentile(latencies, 0.99);
    // Grabs over pictures shown: 700 grabs in 12 s at 60 Hz give 700 / 720, about 97%.
    if (scenario.paced) outcome.display_share = static_cast<double>(grabs_in_window) / (seconds * scenario.fps);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// The ffmpeg command-line tool on the same pictures with the same x264 options, as fast as it
// goes: frames per second and CPU per frame (its own process).
struct CliOutcome {
    double fps = 0, cpu_ms_per_frame = 0;
    bool ran = false;
};

// The child reads raw BGRA frames from the pipe on its stdin and writes H.264 to /dev/null; a
// failed exec exits with 127, which is reported as not run.
CliOutcome run_ffmpeg_cli(int width, int height, int frames, std::uint32_t gop) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const std::string size = fmt::format("{}x{}", width, height);
    const std::string bitrate = std::to_string(kBitrate);
    const std::string gop_text = std::to_string(gop);
    // The same encoder thread count the daemon's software encoder uses.
    const std::string threads = std::to_string(encoder::kSoftwareThreads);
    // Started before fork, so the time includes starting ffmpeg and drawing each picture in this
    // process.
    const auto started = SteadyClock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size.c_str(), "-r",
               "60", "-i", "pipe:0", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", bitrate.c_str(), "-g",
               gop_text.c_str(), "-bf", "0", "-threads", threads.c_str(), "-rc-lookahead", "0", "-pix_fmt", "yuv420p", "-f", "h264",
               "-y", "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent drops the read end so that closing the write end gives ffmpeg end of input.
    close(pipe_fds[0]);
    if (child < 0) {
        close(pipe_fds[1]);
        return {};
    }
    const DesktopPicture& picture = desktop_picture(width, height);
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (int i = 0; i < frames; ++i) {
        picture.draw(static_cast<std::uint64_t>(i), frame.data(), std::size_t(width) * 4);
        std::size_t written = 0;
        // Short pipe writes are retried until the whole frame is written; a failed write abandons
        // that frame.
        while (written < frame.size()) {
            const ssize_t n = write(pipe_fds[1], frame.data() + written, frame.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }
    close(pipe_fds[1]);
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource use, so the CPU figure covers ffmpeg alone.
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // Example: 300 frames in 2.5 s give 120 fps.
    return {frames / seconds, (cpu(usage.ru_utime) + cpu(usage.ru_stime)) * 1000.0 / frames, true};
}

}  // namespace
}  // namespace lumenfold::bench

int main(int argc, char** argv) {
    using namespace lumenfold::bench;
    const bool soak = argc > 1 && std::string_view(argv[1]) == "--soak";
    // A first argument that is not a number reads as 0 and is raised to the 2-second minimum.
    const int seconds = !soak && argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    lumenfold::log::daemon().set_level(spdlog::level::warn);
    av_log_set_level(AV_LOG_ERROR);

    // A per-process directory holding the fake card1 device file and sysfs version file the
    // capture code checks.
    const auto root = std::filesystem::temp_directory_path() / fmt::format("lumenfold-pipeline-bench-{}", getpid());
    std::filesystem::create_directories(root / "dri");
    std::filesystem::create_directories(root / "sys");
    std::ofstream(root / "dri" / "card1").flush();
    std::ofstream(root / "sys" / "version") << "1.14.1\n";

    if (soak) {
        const int cycles = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
        std::size_t after_first = 0, highest = 0;
        for (int i = 0; i < cycles; ++i) {
            // Soak cycles run 0.5 s at 1920x1080 60 Hz with no warm-up, sampling resident memory
            // after each session and printing every 25 cycles.
            run_pipeline({1920, 1080, true, 60}, 0s, 500ms, root);
            const std::size_t now = resident_kib();
            if (i == 0) after_first = now;
            highest = std::max(highest, now);
            if ((i + 1) % 25 == 0) fmt::print("after {} cycles: resident {} MiB\n", i + 1, now / 1024);
        }
        std::this_thread::sleep_for(2s);
        fmt::print("soak: resident after the first session {} MiB, after {} sessions {} MiB (highest {} MiB), 2 s later {} MiB\n",
                   after_first / 1024, cycles, resident_kib() / 1024, highest / 1024, resident_kib() / 1024);
        std::filesystem::remove_all(root);
        return 0;
    }
    fmt::print("pipeline benchmark: {} s per scenario after 2 s of warm-up; allocation counting {}\n", seconds,
               kCountsAllocations ? "on" : "off (sanitized build)");
    // The pipeline runs every scenario; the ffmpeg comparison runs only for the unpaced ones.
    const Scenario scenarios[] = {{1920, 1080, true, 60}, {1920, 1080, true, 30}, {1920, 1080, false, 240}, {2560, 1600, true, 60}, {2560, 1600, false, 240}};
    std::map<int, CliOutcome> cli;
    for (const Scenario& s : scenarios) {
        const Outcome o = run_pipeline(s, 2s, std::chrono::seconds(seconds), root);
        const double interval_ms = 1000.0 / (s.paced ? s.fps : 60.0);
        // Two display intervals plus the mean encode time: at 60 Hz with 8 ms encodes, 2 * 16.7 +
        // 8 = 41.3 ms.
        const double latency_target = 2 * interval_ms + o.encode_ms;
        fmt::print("{}x{} {:8}: {:6.1f} fps | latency median {:6.1f} ms, p99 {:6.1f} ms (target {:5.1f}: {}) | encode {:5.1f} ms | "
                   "CPU {:5.1f} ms/frame | peak RSS {} MiB | allocations/frame C++ {:.2f}, all {:.2f} | grabs/frame {:.2f}",
                   s.width, s.height, s.paced ? fmt::format("{} Hz", s.fps) : "unpaced", o.fps, o.latency_median_ms, o.latency_p99_ms, latency_target,
                   o.latency_p99_ms <= latency_target ? "met" : "NOT met", o.encode_ms, o.cpu_ms_per_frame, o.peak_rss_mib,
                   o.cpp_allocations_per_frame, o.c_allocations_per_frame + o.cpp_allocations_per_frame, o.grabs_per_frame);
        if (s.paced) fmt::print(" | display updates grabbed {:.1f}%", 100.0 * o.display_share);
        // Thread shares stored by this scenario's session threads as they ended.
        fmt::print("\n  C++ allocations over the session by thread: capture {}, encoder {}, stream writer {}\n", g_thread_shares.capture.load(),
                   g_thread_shares.encoder.load(), g_thread_shares.stream.load());
        if (!s.paced) {
            const int frames = s.width == 1920 ? 300 : 200;
            // The GOP passed is the scenario's rate, 240 for the unpaced runs.
            const CliOutcome c = run_ffmpeg_cli(s.width, s.height, frames, s.fps);
            if (!c.ran) {
                fmt::print("  ffmpeg command-line tool: not available\n");
                continue;
            }
            // Pipeline frames per second over ffmpeg's, and CPU per frame of this whole process
            // over ffmpeg's own.
            fmt::print("  ffmpeg CLI same pictures/options: {:6.1f} fps, CPU {:5.1f} ms/frame | pipeline/CLI fps ratio {:.2f} (target 1.10), "
                       "CPU per frame ratio {:.2f}\n",
                       c.fps, c.cpu_ms_per_frame, o.fps / c.fps, o.cpu_ms_per_frame / c.cpu_ms_per_frame);
        }
        std::fflush(stdout);
    }
    std::filesystem::remove_all(root);
    return 0;
}
