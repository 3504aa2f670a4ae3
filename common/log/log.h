#pragma once
// Log targets. Each target is a named spdlog logger writing one line per event to standard output;
// the SPDLOG_LEVEL variable filters them by name ("lumenfold_daemon=info,evdi=error,ffmpeg=warn,info").
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace lumenfold::log {

inline constexpr const char* kDaemonTarget = "lumenfold_daemon";
inline constexpr const char* kEvdiTarget = "evdi";
// FFmpeg's own lines (target "ffmpeg") are shown from warnings up: its info lines are encoder
// statistics.
inline constexpr const char* kDefaultFilter = "lumenfold_daemon=info,evdi=error,ffmpeg=warn,info";

// The logger of a target, created on first use. All targets write through one shared sink list.
std::shared_ptr<spdlog::logger> target(const std::string& name);

// The daemon's own messages (the target almost all code logs to).
spdlog::logger& daemon();

// Installs the line format and the filter from SPDLOG_LEVEL (or `default_filter` when unset).
void init(const std::string& default_filter = kDefaultFilter);

// Extra outputs beside standard output (tests capture lines with these).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace lumenfold::log
