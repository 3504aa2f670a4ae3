#pragma once
// FFmpeg's own log lines ("[libx264 @ 0x...] ...") go through the daemon's log, under the target
// "ffmpeg", instead of straight to standard error.
#include <spdlog/common.h>

namespace lumenfold::encoder {

inline constexpr const char* kFfmpegLogTarget = "ffmpeg";

// The log level of an FFmpeg level (AV_LOG_*): panic and fatal are critical, then error, warning,
// info; verbose and debug are debug, trace is trace; quiet logs nothing (off).
spdlog::level::level_enum ffmpeg_log_level(int av_level);

// Installs the forwarding callback (once per process). Lines are assembled from FFmpeg's pieces
// per thread, bounded in length and stripped of control characters.
void route_ffmpeg_log();

// While one lives, FFmpeg's lines from this thread are debug lines at most: a probe whose failure
// is expected (no VA-API driver for a render node) reports its outcome itself, in one line.
class ExpectedFfmpegFailures {
public:
    ExpectedFfmpegFailures();
    ~ExpectedFfmpegFailures();
    ExpectedFfmpegFailures(const ExpectedFfmpegFailures&) = delete;
    ExpectedFfmpegFailures& operator=(const ExpectedFfmpegFailures&) = delete;
};

}  // namespace lumenfold::encoder
