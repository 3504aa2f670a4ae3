// FFmpeg's own log lines through the daemon's log: the "ffmpeg" target, mapped levels, warnings
// and above under the default filter, pieces joined into lines, control characters stripped and
// length bounded.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "daemon/encoder/ffmpeg_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::encoder {
namespace {

using testing::LogLine;

// An FFmpeg object as the library logs for it: its first member names its class.
const AVClass kEncoderClass = {.class_name = "libx264", .item_name = av_default_item_name, .option = nullptr, .version = LIBAVUTIL_VERSION_INT};
struct LoggingObject {
    const AVClass* av_class = &kEncoderClass;
};

std::vector<LogLine> ffmpeg_lines(const testing::LogCapture& capture) {
    std::vector<LogLine> lines;
    for (const auto& line : capture.lines())
        if (line.target == kFfmpegLogTarget) lines.push_back(line);
    return lines;
}

TEST(FfmpegLog, LevelsMapOntoTheLogLevels) {
    const std::vector<std::pair<int, spdlog::level::level_enum>> table = {
        {AV_LOG_QUIET, spdlog::level::off},    {AV_LOG_PANIC, spdlog::level::critical}, {AV_LOG_FATAL, spdlog::level::critical},
        {AV_LOG_ERROR, spdlog::level::err},    {AV_LOG_WARNING, spdlog::level::warn},   {AV_LOG_INFO, spdlog::level::info},
        {AV_LOG_VERBOSE, spdlog::level::debug}, {AV_LOG_DEBUG, spdlog::level::debug},   {AV_LOG_TRACE, spdlog::level::trace}};
    for (const auto& [av_level, expected] : table) EXPECT_EQ(ffmpeg_log_level(av_level), expected) << av_level;
}

TEST(FfmpegLog, WarningsAndAboveReachTheFfmpegTargetAsCleanBoundedLines) {
    testing::ScopedEnv default_filter("SPDLOG_LEVEL", std::nullopt);
    log::init();
    route_ffmpeg_log();
    testing::LogCapture capture;
    LoggingObject encoder;

    av_log(&encoder, AV_LOG_WARNING, "VBV underflow by %d bits\x1b[2J\r\n", 1200);
    av_log(&encoder, AV_LOG_INFO, "frame I:1 Avg QP:20.00 size: 4096\n");  // statistics: below the default filter
    av_log(nullptr, AV_LOG_ERROR, "Device creation failed: ");
    av_log(nullptr, AV_LOG_ERROR, "%d.\n", -22);
    av_log(nullptr, AV_LOG_FATAL, "%s\n", std::string(5000, 'x').c_str());

    const auto lines = ffmpeg_lines(capture);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, "warning");
    EXPECT_TRUE(lines[0].message.starts_with("[libx264 @ 0x")) << lines[0].message;
    EXPECT_TRUE(lines[0].message.ends_with("] VBV underflow by 1200 bits[2J")) << lines[0].message;
    EXPECT_EQ(lines[1].level, "error");
    EXPECT_EQ(lines[1].message, "Device creation failed: -22.");
    EXPECT_EQ(lines[2].level, "critical");
    EXPECT_GE(lines[2].message.size(), 500u);
    EXPECT_LE(lines[2].message.size(), 1024u);
    EXPECT_EQ(lines[2].message.find_first_not_of('x'), std::string::npos);

    {
        // SPDLOG_LEVEL opens the target further.
        testing::ScopedEnv verbose("SPDLOG_LEVEL", "ffmpeg=debug,info");
        log::init();
        av_log(&encoder, AV_LOG_VERBOSE, "using cpu capabilities: MMX2 SSE2Fast\n");
    }
    log::init();  // the default filter again
    ASSERT_EQ(ffmpeg_lines(capture).size(), 4u);
    EXPECT_EQ(ffmpeg_lines(capture)[3].level, "debug");
}

// A hardware probe's expected failures are debug lines, on its own thread only and only while it runs.
TEST(FfmpegLog, ExpectedFailuresAreDebugLinesOnTheProbingThreadOnly) {
    testing::ScopedEnv verbose("SPDLOG_LEVEL", "ffmpeg=debug,info");
    log::init();
    route_ffmpeg_log();
    testing::LogCapture capture;
    {
        const ExpectedFfmpegFailures expected;
        av_log(nullptr, AV_LOG_ERROR, "Failed to initialise VAAPI connection: %d.\n", -1);
        std::thread([] { av_log(nullptr, AV_LOG_ERROR, "another thread's error\n"); }).join();
        {
            const ExpectedFfmpegFailures nested;
        }
        av_log(nullptr, AV_LOG_FATAL, "Cannot load libcuda.so.1\n");
    }
    av_log(nullptr, AV_LOG_ERROR, "a later error\n");
    log::init();

    const auto lines = ffmpeg_lines(capture);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, "debug");
    EXPECT_EQ(lines[1].level, "error");
    EXPECT_EQ(lines[1].message, "another thread's error");
    EXPECT_EQ(lines[2].level, "debug");  // still inside the outer scope after the nested one ended
    EXPECT_EQ(lines[3].level, "error");
}

}  // namespace
}  // namespace lumenfold::encoder
