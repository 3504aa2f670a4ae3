/*
 * Implements the "update check" and "update" commands for a newer daemon image. The install path
 * first gets a checked manifest and compares versions. fetch_verified_image then downloads into
 * the downloads folder, checks the SHA256 against the manifest, renames the file into the versions
 * folder and tests it. Only after that are the previous and current links moved and the image's
 * own installer run. The state file is written after the links, and the result of
 * restart_after_update_if_running decides whether links and state are swapped back to the old
 * image.
 */
#include "cli/update/update_install.h"

#include <chrono>

#include "cli/update/data_dir.h"
#include "cli/update/download.h"
#include "cli/update/image_files.h"
#include "cli/update/update_endpoints.h"
#include "cli/update/update_manifest.h"
#include "cli/update/update_output.h"
#include "cli/update/update_state.h"
#include "cli/update/url_policy.h"
#include "cli/update/version_compare.h"
#include "common/process/process.h"
#include "common/session/user_files.h"
#include "common/text/text.h"

namespace lumenfold::update {
namespace fs = std::filesystem;

namespace {

// The image's own installer (desktop entry, user service) gets a generous bound.
constexpr auto kImageInstallLimit = std::chrono::minutes(5);

// Used only for failures that happen while the file is still in the downloads folder. At that
// point the links and the versions folder are untouched, so the closing sentence of the message
// holds.
std::unexpected<Error> unchanged_failure(const std::string& reason) {
    return fail("Update failed.\n" + reason + "\nYour current LumenFold installation was not changed.");
}

// The data folder may lie in the desktop user's home: its files are handled with that user's
// rights (see common/session/user_files.h).
void remove_quietly(const fs::path& path) {
    // Errors are dropped on purpose: this only runs on paths that already failed, and the caller
    // reports that first failure instead.
    session::best_effort_as_owner_of_tree(path, [&] {
        std::error_code ignored;
        fs::remove(path, ignored);
    });
}

Result<void> make_image_folders(const fs::path& data_dir) {
    // Both folders are created before downloading, so the later rename has a target. The first
    // error ends the loop, and its bare message is returned.
    return session::as_owner_of_tree(data_dir, [&]() -> Result<void> {
        std::error_code error;
        for (const fs::path& dir : {downloads_dir(data_dir), versions_dir(data_dir)}) {
            fs::create_directories(dir, error);
            if (error) return fail(error.message());
        }
        return {};
    });
}

// Moves the verified download to its place and makes it executable.
Result<void> store_verified_image(const fs::path& temporary, const fs::path& final_path) {
    return session::as_owner_of_tree(final_path, [&]() -> Result<void> {
        std::error_code error;
        // A rename, not a copy, so the versions folder never holds a partly written file under the
        // final name.
        fs::rename(temporary, final_path, error);
        if (error) {
            fs::remove(temporary, error);
            return fail("Could not move verified update: " + error.message());
        }
        // Gives mode 0755 (owner all rights; group and others read and execute), so the image can
        // be run by test_appimage and by process::run later.
        fs::permissions(final_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        error);
        if (error) return fail("Could not make the update executable: " + error.message());
        return {};
    });
}

// Download, verify and store the image under "versions"; the links are not touched yet.
Result<fs::path> fetch_verified_image(const UpdateContext& context, const UpdateManifest& manifest, bool insecure) {
    if (auto made = make_image_folders(context.data_dir); !made) return std::unexpected(made.error());
    // Both paths come from the manifest's filename, which check_update_manifest has limited to a
    // plain name. For example, "lumenfold-2.1" downloads to downloads/lumenfold-2.1.tmp and lands
    // in versions/lumenfold-2.1.
    const fs::path temporary = downloads_dir(context.data_dir) / (manifest.artifact.filename + ".tmp");
    const fs::path final_path = versions_dir(context.data_dir) / manifest.artifact.filename;

    blank_line(context);
    say(context, "Downloading LumenFold daemon...");
    context.out->flush();  // the downloader's progress follows on the terminal
    // On failure the partial .tmp file is removed, so a later attempt starts from nothing.
    if (auto downloaded = download_artifact(manifest.artifact.url, temporary, insecure, context.resolves_to_loopback); !downloaded) {
        remove_quietly(temporary);
        return unchanged_failure("Could not download the new daemon: " + downloaded.error().message);
    }

    say(context, "Verifying SHA256...");
    auto digest = sha256_file(temporary);
    if (!digest) {
        remove_quietly(temporary);
        return unchanged_failure("Could not calculate SHA256: " + digest.error().message);
    }
    // The expected hash is trimmed and lowercased before comparing, so " ABC1…\n" matches "abc1…".
    // The computed digest is compared exactly as sha256_file returns it.
    if (*digest != text::to_lower(text::trim(manifest.artifact.sha256))) {
        remove_quietly(temporary);
        return unchanged_failure("Downloaded file did not match expected SHA256 hash.");
    }

    say(context, "Installing update...");
    // From here on, errors are returned without the "not changed" wrapper. The image may already
    // sit in the versions folder, although no link has moved yet.
    if (auto stored = store_verified_image(temporary, final_path); !stored) return std::unexpected(stored.error());
    // An image that fails test_appimage stops the update before any link is switched.
    if (auto tested = test_appimage(final_path); !tested) return std::unexpected(tested.error());
    return final_path;
}

}  // namespace

Result<void> handle_update_check(const UpdateContext& context) {
    // The source is printed before the fetch, so it appears even when the fetch fails.
    say(context, "Update manifest source: " + update_manifest_url(context.settings.load()));
    auto manifest = fetch_update_manifest(context);
    if (!manifest) return std::unexpected(manifest.error());
    say(context, "Artifact download URL:  " + manifest->artifact.url);
    const std::string installed = current_version(context.data_dir);
    // Only numeric parts are compared. An equal or older manifest version reports the installed
    // version as up to date.
    if (version_is_newer(manifest->version, installed))
        say(context, "There is a new version v" + manifest->version + " available. You can install it with: lumenfold update", style::kGreen);
    else
        say(context, "This version (v" + installed + ") is up to date.", style::kGreen);
    return {};
}

Result<void> handle_update_install(const UpdateContext& context) {
    const UpdateSettings settings = context.settings.load();
    // This flag governs the artifact download. fetch_update_manifest loads the settings again for
    // its own fetch.
    const bool insecure = allow_insecure_update_urls(settings);
    say(context, "Update manifest source: " + update_manifest_url(settings));
    say(context, "Checking for updates...");
    auto manifest = fetch_update_manifest(context);
    if (!manifest) return std::unexpected(manifest.error());

    const std::string installed_version = current_version(context.data_dir);
    say(context, "Artifact download URL:  " + manifest->artifact.url);
    say(context, "Current version:        " + installed_version);
    say(context, "Latest version:         " + manifest->version);
    // Equal versions count as not newer, so the same version is never reinstalled.
    if (!version_is_newer(manifest->version, installed_version)) {
        blank_line(context);
        say(context, "LumenFold is already up to date.", style::kGreen);
        say(context, "Current version: " + installed_version);
        return {};
    }

    auto final_path = fetch_verified_image(context, *manifest, insecure);
    if (!final_path) return std::unexpected(final_path.error());

    // Taken before the current link is replaced, so it still names the image in use; it becomes
    // the previous one.
    const std::optional<fs::path> old_target = installed_current_target(context.data_dir);
    say(context, "Switching active version...");
    if (old_target) {
        // The previous link is moved first, so if this fails the current link is still untouched.
        // With no old target, the previous link stays as it is, and no rollback can happen later.
        if (auto linked = atomic_symlink(*old_target, previous_link_path(context.data_dir)); !linked) return linked;
    }
    // After this switch, the image's own "install --no-start" runs with the tree owner's
    // credentials and a five-minute limit. Its result is discarded, so a failing installer does
    // not stop the update.
    if (auto linked = atomic_symlink(*final_path, current_link_path(context.data_dir)); !linked) return linked;

    (void)process::run({.program = final_path->string(),
                        .args = {"install", "--no-start"},
                        .stdout_mode = process::Stream::inherit,
                        .stderr_mode = process::Stream::inherit,
                        .timeout = kImageInstallLimit,
                        .run_as = session::child_credentials_for_tree(*final_path)});

    // previous is null when there was no old target; updated_at is the switch time in Unix
    // seconds.
    UpdateState state{.version = manifest->version,
                      .current = final_path->string(),
                      .previous = old_target ? std::optional(old_target->string()) : std::nullopt,
                      .updated_at = unix_now_secs()};
    // If writing the state fails, the function returns without restarting, and the links already
    // point to the new image.
    if (auto written = write_update_state(context.data_dir, state); !written)
        return fail("Could not write update state: " + written.error().message);

    // Rollback happens only when the daemon was running, did not come back, and an old image is
    // known. A daemon that was not running yields true, so nothing is rolled back. Errors during
    // the rollback itself are ignored.
    if (!restart_after_update_if_running(context) && old_target) {
        // Links and state agree afterwards: "previous" names the image that failed, as the state says.
        (void)atomic_symlink(*old_target, current_link_path(context.data_dir));
        (void)atomic_symlink(*final_path, previous_link_path(context.data_dir));
        (void)write_update_state(context.data_dir, UpdateState{.version = installed_version,
                                                               .current = old_target->string(),
                                                               .previous = final_path->string(),
                                                               .updated_at = unix_now_secs()});
        say(context, "Rolled back to the previous daemon because restart failed.", style::kYellow);
    }
    return {};
}

bool restart_after_update_if_running(const UpdateContext& context) {
    // A stopped daemon is not started; the user is told to restart it, and this counts as success.
    if (!context.daemon.is_running()) {
        say(context, "Restart LumenFold to use the new version.", style::kYellow);
        return true;
    }
    say(context, "Restarting LumenFold daemon...");
    // Flushed so the messages printed so far reach the terminal before the restart begins.
    context.out->flush();
    context.daemon.restart();
    // Success is judged only by is_running right after restart returns.
    if (!context.daemon.is_running()) {
        say(context, "Update installed, but the daemon did not restart.", style::kRed);
        return false;
    }
    say(context, "LumenFold daemon restarted.", style::kGreen);
    return true;
}

}  // namespace lumenfold::update
