#pragma once
// Fetching manifests and images with curl (or wget) as child processes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/update/update_context.h"
#include "common/process/process.h"
#include "common/result.h"

namespace lumenfold::update {

// Runs the program to its end, at most for `timeout`. The error is the start failure, the
// time-out, the trimmed standard error of a non-zero exit, or "<program> exited with <status>";
// the result is the trimmed standard output.
Result<std::string> command_output_string(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout = process::kDefaultTimeout);

// The body behind `url`: a file:// path (insecure URLs only), or a download that the URL policy
// allows.
Result<std::string> fetch_url_to_string(std::string_view url, bool insecure_allowed, const LoopbackResolver& resolves_to_loopback);

// Stores the image behind `url` at `destination`. The downloader's progress display goes to the
// terminal, as large images take a while.
Result<void> download_artifact(std::string_view url, const std::filesystem::path& destination, bool insecure_allowed,
                               const LoopbackResolver& resolves_to_loopback);

}  // namespace lumenfold::update
