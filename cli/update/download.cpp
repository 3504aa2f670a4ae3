#include "cli/update/download.h"


#include "cli/update/url_policy.h"
#include "common/files/read_file.h"
#include "common/process/process.h"
#include "common/session/user_files.h"
#include "common/text/text.h"

namespace lumenfold::update {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr auto kManifestFetchLimit = std::chrono::minutes(2);  // a stalled server must not hang the shell
constexpr auto kArtifactDownloadLimit = std::chrono::minutes(30);  // a daemon image over a slow line
constexpr const char* kNoDownloader = "curl or wget is required for updates";

// PATH is searched again on each call, and curl is always tried before wget.
bool have(const char* program) { return process::find_on_path(program).has_value(); }

}  // namespace

Result<std::string> command_output_string(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout) {
    auto finished = process::run({.program = program, .args = args, .timeout = timeout});
    if (!finished) return std::unexpected(finished.error());
    if (finished->timed_out)
        return fail(program + " did not finish within " + std::to_string(timeout.count() / 1000) + " s");
    if (!finished->success()) {
        std::string message = text::trimmed(finished->stderr_text());
        if (message.empty()) {
            // A child killed by a signal is reported in the shell's manner as 128 plus the signal,
            // so SIGKILL (9) becomes 137.
            const int status = finished->exit_code >= 0 ? finished->exit_code : 128 + finished->term_signal;
            message = program + " exited with " + std::to_string(status);
        }
        return fail(message);
    }
    return text::trimmed(finished->stdout_text());
}

Result<std::string> fetch_url_to_string(std::string_view url, bool insecure_allowed, const LoopbackResolver& resolves_to_loopback) {
    if (url.starts_with(kFileScheme)) {
        if (!insecure_allowed) return fail("file:// update manifests require LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS=1");
        const fs::path path(url.substr(kFileScheme.size()));
        auto content = files::read_whole_file(path);
        if (!content) return fail("could not read " + path.string());
        return std::move(*content);
    }
    // The policy check runs before any downloader is looked up, so a refused URL never starts a
    // process.
    if (!update_url_allowed(url, insecure_allowed, resolves_to_loopback)) return fail("update manifest URL must use HTTPS");
    // "--" keeps a URL from ever being read as an option of the downloader.
    if (have("curl")) return command_output_string("curl", {"-fsSL", "--", std::string(url)}, kManifestFetchLimit);
    if (have("wget")) return command_output_string("wget", {"-qO-", "--", std::string(url)}, kManifestFetchLimit);
    return fail(kNoDownloader);
}

Result<void> download_artifact(std::string_view url, const fs::path& destination, bool insecure_allowed,
                               const LoopbackResolver& resolves_to_loopback) {
    if (url.starts_with(kFileScheme)) {
        if (!insecure_allowed) return fail("file:// update artifacts require LUMENFOLD_ALLOW_INSECURE_UPDATE_URLS=1");
        // The copy is read and written with the rights of the destination's owner.
        return session::as_owner_of_tree(destination, [&]() -> Result<void> {
            std::error_code error;
            // overwrite_existing replaces a file left at the destination by an earlier attempt.
            fs::copy_file(fs::path(url.substr(kFileScheme.size())), destination, fs::copy_options::overwrite_existing, error);
            if (error) return fail(error.message());
            return {};
        });
    }
    if (!update_url_allowed(url, insecure_allowed, resolves_to_loopback)) return fail("update artifact URL must use HTTPS");

    // Both streams are inherited so the progress display reaches the terminal; nothing is
    // captured, so a failure can only be reported generically.
    process::Command command{.stdout_mode = process::Stream::inherit, .stderr_mode = process::Stream::inherit};
    if (have("curl")) {
        command.program = "curl";
        // -f makes curl fail on an HTTP error instead of saving the error page, -L follows
        // redirects, and --retry 3 retries transient failures.
        command.args = {"-fL", "--retry", "3", "-o", destination.string(), "--", std::string(url)};
    } else if (have("wget")) {
        command.program = "wget";
        command.args = {"-O", destination.string(), "--", std::string(url)};
    } else {
        return fail(kNoDownloader);
    }
    command.timeout = kArtifactDownloadLimit;
    // The downloader writes into the destination's tree as that tree's owner.
    command.run_as = session::child_credentials_for_tree(destination);
    auto finished = process::run(command);
    if (!finished) return std::unexpected(finished.error());
    // The limit is counted in minutes, so the message reads "30 minutes".
    if (finished->timed_out) return fail(command.program + " did not finish within " + std::to_string(kArtifactDownloadLimit.count()) + " minutes");
    if (!finished->success()) return fail("download command failed");
    return {};
}

}  // namespace lumenfold::update
