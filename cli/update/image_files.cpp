#include "cli/update/image_files.h"

#include <chrono>

#include "cli/update/download.h"
#include "common/process/process.h"
#include "common/session/user_files.h"
#include "common/text/text.h"

namespace lumenfold::update {
namespace fs = std::filesystem;

namespace {

// A broken image that never answers must not hang the shell.
constexpr auto kVersionProbeLimit = std::chrono::seconds(60);
constexpr auto kChecksumLimit = std::chrono::seconds(60);  // a large image on a slow disk

bool is_sha256_hex(std::string_view digest) {
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Result<std::string> sha256_file(const fs::path& path) {
    Result<std::string> output = fail("sha256sum or shasum is required for updates");
    if (process::find_on_path("sha256sum")) output = command_output_string("sha256sum", {path.string()}, kChecksumLimit);
    else if (process::find_on_path("shasum")) output = command_output_string("shasum", {"-a", "256", path.string()}, kChecksumLimit);
    if (!output) return output;
    const auto words = text::words(*output);
    if (words.empty()) return fail("empty checksum output");
    std::string_view digest = words.front();
    // The tools mark lines whose file name needed escaping with a leading backslash.
    if (digest.starts_with('\\')) digest.remove_prefix(1);
    std::string lower = text::to_lower(digest);
    if (!is_sha256_hex(lower)) return fail("unexpected checksum output: " + std::string(words.front()));
    return lower;
}

Result<void> test_appimage(const fs::path& path) {
    // A program stored in the desktop user's tree runs with that user's rights, never as root.
    auto finished = process::run({.program = path.string(),
                                  .args = {"--version"},
                                  .timeout = kVersionProbeLimit,
                                  .run_as = session::child_credentials_for_tree(path)});
    if (!finished) return fail("Could not execute downloaded AppImage: " + finished.error().message);
    if (finished->timed_out) return fail("Downloaded AppImage failed --version: no answer within 60 s");
    if (!finished->success()) return fail("Downloaded AppImage failed --version: " + text::trimmed(finished->stderr_text()));
    return {};
}

}  // namespace lumenfold::update
