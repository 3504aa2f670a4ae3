#include "daemon/encoder/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/log/log.h"
#include "common/text/text.h"

namespace lumenfold::encoder {
namespace {

// A line longer than this (an encoder dumping its options, a hostile file name) is cut.
constexpr std::size_t kMaxLineBytes = 1024;

spdlog::logger& ffmpeg_logger() {
    static const std::shared_ptr<spdlog::logger> logger = log::target(kFfmpegLogTarget);
    return *logger;
}

// ExpectedFfmpegFailures alive on this thread.
thread_local int expected_failure_scopes = 0;

// FFmpeg may write one line in several calls; the pieces of a thread are joined until a newline.
struct PendingLine {
    std::string text;
    spdlog::level::level_enum level = spdlog::level::info;  // that of the line's first shown piece
    int print_prefix = 1;  // FFmpeg's own flag: the next piece starts a line and gets its "[name @ 0x...]"
};

void emit(PendingLine& line) {
    const std::string clean = text::strip_control_characters(line.text);
    line.text.clear();
    if (!clean.empty()) ffmpeg_logger().log(line.level, "{}", clean);
}

void forward_ffmpeg_log(void* context, int av_level, const char* format, va_list args) {
    thread_local PendingLine line;
    auto level = ffmpeg_log_level(av_level < 0 ? av_level : av_level & 0xff);  // the bits above 0xff are colour hints
    if (expected_failure_scopes > 0 && level != spdlog::level::off) level = std::min(level, spdlog::level::debug);
    const std::size_t format_length = std::strlen(format);
    const bool ends_line = format_length > 0 && format[format_length - 1] == '\n';
    if (level == spdlog::level::off || !ffmpeg_logger().should_log(level)) {
        // Not shown; still keep FFmpeg's line state, and finish a line begun at a shown level.
        line.print_prefix = ends_line ? 1 : 0;
        if (ends_line && !line.text.empty()) emit(line);
        return;
    }
    if (line.text.empty()) line.level = level;
    std::array<char, kMaxLineBytes> piece{};
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, av_level, format, copy, piece.data(), static_cast<int>(piece.size()), &line.print_prefix);
    va_end(copy);
    const std::string_view text(piece.data());
    if (line.text.size() < kMaxLineBytes) line.text.append(text.substr(0, kMaxLineBytes - line.text.size()));
    // A piece cut short by the bound lost its newline; the format still tells where the line ends.
    if (ends_line || (!text.empty() && text.back() == '\n')) emit(line);
}

}  // namespace

spdlog::level::level_enum ffmpeg_log_level(int av_level) {
    if (av_level <= AV_LOG_QUIET) return spdlog::level::off;
    if (av_level <= AV_LOG_FATAL) return spdlog::level::critical;
    if (av_level <= AV_LOG_ERROR) return spdlog::level::err;
    if (av_level <= AV_LOG_WARNING) return spdlog::level::warn;
    if (av_level <= AV_LOG_INFO) return spdlog::level::info;
    if (av_level <= AV_LOG_DEBUG) return spdlog::level::debug;
    return spdlog::level::trace;
}

ExpectedFfmpegFailures::ExpectedFfmpegFailures() { ++expected_failure_scopes; }
ExpectedFfmpegFailures::~ExpectedFfmpegFailures() { --expected_failure_scopes; }

void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&forward_ffmpeg_log); });
}

}  // namespace lumenfold::encoder
